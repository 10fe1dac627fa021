// The JSON object type keeps member order and finds members through an index once an object is
// large: both must agree with a plain ordered list whatever is done to the object.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/Json.h"

namespace quorvant {
namespace {

// The same operations on a Json object and on a list of pairs, compared member by member.
void expectSame(const Json& object, const std::vector<std::pair<std::string, int>>& model, const std::string& when) {
    ASSERT_EQ(object.size(), model.size()) << when;
    std::size_t i = 0;
    for (const auto& [key, value] : object.items()) {
        ASSERT_EQ(key, model[i].first) << when << " at " << i;
        ASSERT_EQ(value.get<int>(), model[i].second) << when << " at " << i;
        ++i;
    }
    for (const auto& [key, value] : model) {
        ASSERT_TRUE(object.contains(key)) << when << ": " << key;
        ASSERT_EQ(object.at(key).get<int>(), value) << when << ": " << key;
        ASSERT_EQ(object.find(key).key(), key) << when;
    }
    ASSERT_FALSE(object.contains("absent")) << when;
}

TEST(JsonObject, AgreesWithAnOrderedListThroughGrowthErasuresAndCopies) {
    std::mt19937 random(7);
    Json object = Json::object();
    std::vector<std::pair<std::string, int>> model;
    auto set = [&](const std::string& key, int value) {
        object[key] = value;
        for (auto& member : model) {
            if (member.first == key) {
                member.second = value;
                return;
            }
        }
        model.emplace_back(key, value);
    };
    auto erase = [&](const std::string& key) {
        object.erase(key);
        std::erase_if(model, [&](const auto& member) { return member.first == key; });
    };
    // Across the size at which the index starts, and well past it, with overwrites and erasures.
    for (int round = 0; round < 2000; ++round) {
        const std::string key = "k" + std::to_string(random() % 300);
        if (random() % 5 == 0) erase(key);
        else set(key, round);
        if (round % 97 == 0) expectSame(object, model, "round " + std::to_string(round));
    }
    expectSame(object, model, "at the end");

    Json copy = object;  // a copy finds its members too
    expectSame(copy, model, "copy");
    Json moved = std::move(copy);
    expectSame(moved, model, "moved");
    moved["late"] = 1;
    EXPECT_EQ(moved.at("late"), 1);
    EXPECT_FALSE(object.contains("late"));

    // Read back from its text: the same order, and a repeated key keeps its first place, last value.
    const Json parsed = Json::parse(object.dump());
    expectSame(parsed, model, "parsed");
    const Json repeated = Json::parse(R"({"a":1,"b":2,"a":3})");
    EXPECT_EQ(repeated.dump(), R"({"a":3,"b":2})");

    object.clear();
    EXPECT_TRUE(object.empty());
    object["x"] = 1;
    EXPECT_EQ(object.dump(), R"({"x":1})");
}

// The other ways in and out of an object, on one large enough to be indexed: each leaves every member
// findable by any kind of name.
TEST(JsonObject, EveryWayToChangeAnObjectKeepsItsMembersFindable) {
    Json object = Json::object();
    std::vector<std::pair<std::string, int>> model;
    for (int i = 0; i < 40; ++i) {
        object.emplace("m" + std::to_string(i), i);
        model.emplace_back("m" + std::to_string(i), i);
    }
    expectSame(object, model, "emplace");
    EXPECT_FALSE(object.emplace("m3", 99).second) << "an existing name is not added again";

    object.erase(object.find("m5"));
    model.erase(model.begin() + 5);
    expectSame(object, model, "erase(iterator)");
    object.erase(object.find("m10"), object.find("m20"));
    model.erase(model.begin() + 9, model.begin() + 19);
    expectSame(object, model, "erase(first, last)");

    object.update(Json{{"m0", -1}, {"fresh", 7}});
    model[0].second = -1;
    model.emplace_back("fresh", 7);
    expectSame(object, model, "update");
    const Json more = {{"x1", 1}, {"x2", 2}};
    object.insert(more.begin(), more.end());
    model.emplace_back("x1", 1);
    model.emplace_back("x2", 2);
    expectSame(object, model, "insert(range)");

    const std::string_view view = "x2";
    const char* pointer = "x1";
    EXPECT_EQ(object.at(view), 2);
    EXPECT_EQ(object[pointer], 1);
    EXPECT_TRUE(object.contains(std::string("fresh")));

    // Down below the indexed size and up again.
    while (model.size() > 5) {
        object.erase(model.back().first);
        model.pop_back();
    }
    expectSame(object, model, "shrunk");
    for (int i = 0; i < 30; ++i) {
        object["again" + std::to_string(i)] = i;
        model.emplace_back("again" + std::to_string(i), i);
    }
    expectSame(object, model, "grown again");

    // Built from a list with a repeated name: one member, in the first place.
    const Json listed = {{"a", 1}, {"b", 2}, {"a", 3}};
    EXPECT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed.begin().key(), "a");
}

TEST(JsonObject, ALargeObjectKeepsItsOrderAndDumpsAsItCame) {
    std::string text = "{";
    for (int i = 0; i < 5000; ++i) text += (i ? ",\"" : "\"") + std::to_string(4999 - i) + "\":" + std::to_string(i);
    text += "}";
    const Json parsed = Json::parse(text);
    EXPECT_EQ(parsed.dump(), text);
    EXPECT_EQ(parsed.at("0"), 4999);
    EXPECT_EQ(parsed.at("4999"), 0);
    EXPECT_EQ(parsed.begin().key(), "4999");
}

}  // namespace
}  // namespace quorvant
