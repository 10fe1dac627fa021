/*
 * Exercises the generic state holder that the tests instantiate with a one-number state. A set
 * builds a new state object, makes it current and then calls the listeners with the next and the
 * previous state. Holds delay the calls but not the change, and they nest. A subscription lives as
 * long as its handle, and the tests cover handles dropped early, during a notification or after
 * the store is gone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Store.h"

namespace quorvant {
namespace {

struct Counter {
    int value = 0;
};

TEST(Store, ListenersHearNextAndPreviousInSubscriptionOrder) {
    Store<Counter> store;
    std::vector<std::string> calls;
    auto a = store.subscribe([&](const Counter& next, const Counter& prev) {
        calls.push_back("a:" + std::to_string(prev.value) + "->" + std::to_string(next.value));
    });
    auto b = store.subscribe([&](const Counter& next, const Counter&) { calls.push_back("b:" + std::to_string(next.value)); });
    store.set([](Counter& c) { c.value = 5; });
    EXPECT_EQ(calls, (std::vector<std::string>{"a:0->5", "b:5"}));
}

TEST(Store, HeldChangesAreHeardOnceWhenTheLastHoldEnds) {
    Store<Counter> store;
    std::vector<std::string> calls;
    auto sub = store.subscribe([&](const Counter& next, const Counter& prev) {
        calls.push_back(std::to_string(prev.value) + "->" + std::to_string(next.value));
    });
    store.hold();
    store.hold();
    store.set([](Counter& c) { c.value = 1; });
    store.set([](Counter& c) { c.value = 2; });
    EXPECT_EQ(store.state().value, 2) << "changes take effect at once";
    // Two holds are open, so the first release only lowers the count. The second one publishes
    // both changes as one step from 0, the value before the first held change, to 2; the listener
    // does not hear of 1.
    store.release();
    EXPECT_TRUE(calls.empty()) << "an outer hold still holds";
    store.release();
    EXPECT_EQ(calls, (std::vector<std::string>{"0->2"}));
    // A hold with no change says nothing; an unmatched release does no harm.
    store.hold();
    store.release();
    // One release too many must not push the count below zero, or a later hold would be cancelled
    // out. The next set is heard at once.
    store.release();
    store.set([](Counter& c) { c.value = 3; });
    EXPECT_EQ(calls, (std::vector<std::string>{"0->2", "2->3"}));
}

TEST(Store, PublishedStateObjectsAreNeverChanged) {
    Store<Counter> store;
    // Keeps the old state object alive. The set has to put a new object in its place, since anyone
    // holding the old one relies on it staying as it was.
    auto before = store.shared();
    store.set([](Counter& c) { c.value = 1; });
    EXPECT_EQ(before->value, 0);
    EXPECT_NE(before.get(), store.shared().get());
}

TEST(Store, SubscriptionHandleUnsubscribesWhenDestroyedOrReset) {
    Store<Counter> store;
    int heard = 0;
    {
        // The handle ends with this block, so the second set finds no listener.
        auto sub = store.subscribe([&](const Counter&, const Counter&) { ++heard; });
        store.set([](Counter& c) { c.value = 1; });
    }
    store.set([](Counter& c) { c.value = 2; });
    EXPECT_EQ(heard, 1);

    auto sub = store.subscribe([&](const Counter&, const Counter&) { ++heard; });
    sub.reset();
    store.set([](Counter& c) { c.value = 3; });
    EXPECT_EQ(heard, 1);
}

TEST(Store, HandleMayOutliveTheStore) {
    Subscription sub;
    {
        Store<Counter> store;
        sub = store.subscribe([](const Counter&, const Counter&) {});
    }
    sub.reset();  // must not touch the destroyed store
}

TEST(Store, ListenerUnsubscribedDuringNotificationIsNotCalledAfterwards) {
    Store<Counter> store;
    Subscription second;
    int secondHeard = 0;
    // Captures the second handle by reference, because it is filled only on the next line.
    // Listeners run in subscription order, so the second is removed while its turn is still to
    // come in the same notification.
    auto first = store.subscribe([&](const Counter&, const Counter&) { second.reset(); });
    second = store.subscribe([&](const Counter&, const Counter&) { ++secondHeard; });
    store.set([](Counter& c) { c.value = 1; });
    EXPECT_EQ(secondHeard, 0);
}

TEST(Store, NestedPublishKeepsArgumentsValid) {
    Store<Counter> store;
    std::vector<int> seen;
    auto sub = store.subscribe([&](const Counter& next, const Counter& prev) {
        seen.push_back(prev.value);
        seen.push_back(next.value);
        // The condition stops the recursion. The outer call records 0 and 1, then the inner set
        // calls this listener again with 1 and 2 before the outer call returns.
        if (next.value == 1) store.set([](Counter& c) { c.value = 2; });
    });
    store.set([](Counter& c) { c.value = 1; });
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 1, 2}));
    EXPECT_EQ(store.state().value, 2);
}

}  // namespace
}  // namespace quorvant
