// Observable store: one immutable state object, replaced wholesale on every change.
// Listeners hear (next, previous) synchronously, in subscription order, only when a new object is published.
#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace quorvant {

// Unsubscribes its listener when destroyed or reset. Safe to outlive the store.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            reset();
            cancel_ = std::exchange(other.cancel_, nullptr);
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }

    void reset() {
        if (cancel_) std::exchange(cancel_, nullptr)();
    }

private:
    std::function<void()> cancel_;
};

template <class State>
class Store {
public:
    using Listener = std::function<void(const State& next, const State& previous)>;

    Store() : state_(std::make_shared<const State>()) {}
    explicit Store(State initial) : state_(std::make_shared<const State>(std::move(initial))) {}
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
    virtual ~Store() = default;

    const State& state() const { return *state_; }
    // The current state object itself; it never changes once published (bones' world caches aside).
    std::shared_ptr<const State> shared() const { return state_; }

    // Publishes a copy of the current state changed by `change`.
    template <class Fn>
    void set(Fn&& change) {
        State next = *state_;
        change(next);
        replace(std::move(next));
    }

    // Publishes `next` as the new state object.
    void replace(State next) {
        keepRules(next, *state_);
        publish(std::make_shared<const State>(std::move(next)));
    }
    // Publishes an object published before (an undo step's), unless it is the current one.
    void restore(std::shared_ptr<const State> earlier) {
        if (earlier && earlier != state_) publish(std::move(earlier));
    }

    Subscription subscribe(Listener listener) {
        auto entry = std::make_shared<Entry>(Entry{std::move(listener), true});
        listeners_->push_back(entry);
        std::weak_ptr<std::vector<std::shared_ptr<Entry>>> weakList = listeners_;
        return Subscription([weakList, entry] {
            entry->active = false;
            if (auto list = weakList.lock()) {
                std::erase(*list, entry);
            }
        });
    }

    // While held (holds nest), every change takes effect at once but listeners hear of them only when
    // the last hold ends: once, with the state then and the state before the first change. Many
    // changes in a row (an agent's batch) then cost the views one refresh instead of one each.
    void hold() { ++holds_; }
    void release() {
        if (holds_ == 0 || --holds_ > 0 || !heldFrom_) return;
        std::shared_ptr<const State> previous = std::exchange(heldFrom_, nullptr);
        if (previous != state_) notify(previous);
    }

protected:
    // A store whose fields depend on one another mends `next` here, whoever made it (an operation, a raw
    // change, undo). Objects published before (`restore`) kept the rules when they were made.
    virtual void keepRules(State& /*next*/, const State& /*previous*/) const {}

    void publish(std::shared_ptr<const State> next) {
        std::shared_ptr<const State> previous = std::exchange(state_, std::move(next));
        if (holds_ > 0) {
            if (!heldFrom_) heldFrom_ = std::move(previous);
            return;
        }
        notify(std::move(previous));
    }

private:
    void notify(std::shared_ptr<const State> previous) {
        // Keep both objects alive and iterate over a copy: a listener may publish again,
        // subscribe or unsubscribe while we notify.
        std::shared_ptr<const State> current = state_;
        const auto listeners = *listeners_;
        for (const auto& entry : listeners) {
            if (entry->active) entry->listener(*current, *previous);
        }
    }

    struct Entry {
        Listener listener;
        bool active;
    };

    std::shared_ptr<const State> state_;
    int holds_ = 0;
    std::shared_ptr<const State> heldFrom_;  // the state before the first change while held
    std::shared_ptr<std::vector<std::shared_ptr<Entry>>> listeners_ = std::make_shared<std::vector<std::shared_ptr<Entry>>>();
};

}  // namespace quorvant
