// Names made unique in order: the repeats numbered, numbered names already given respected, and many
// names (100,000 of one spelling) named in a moment.
#include <gtest/gtest.h>

#include <cctype>
#include <unordered_set>

#include "core/UniqueNames.h"

namespace quorvant {
namespace {

TEST(UniqueNames, NumbersRepeatsAndSkipsNamesAlreadyTaken) {
    UniqueNames names;
    const std::vector<std::pair<std::string, std::string>> asked = {
        {"arm", "arm"},       {"arm", "arm_2"}, {"arm_3", "arm_3"}, {"arm", "arm_4"},
        {"arm_2", "arm_2_2"}, {"", "unnamed"},  {"", "unnamed_2"},
    };
    for (const auto& [wanted, given] : asked) EXPECT_EQ(names.take(wanted), given) << wanted;
}

TEST(UniqueNames, ComparesInTheFormGiven) {
    UniqueNames names([](std::string_view n) {
        std::string lower(n);
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return lower;
    });
    EXPECT_EQ(names.take("Walk"), "Walk");
    EXPECT_EQ(names.take("walk"), "walk_2");
    EXPECT_EQ(names.take("WALK_2"), "WALK_2_2");
    EXPECT_EQ(names.take("WALK"), "WALK_3");
}

// A quadratic namer takes minutes here (and the test times out); a linear one, a fraction of a second.
TEST(UniqueNames, ManyRepeatsOfOneNameAndManyDistinctNames) {
    constexpr int kCount = 100'000;
    UniqueNames names;
    std::unordered_set<std::string> given;
    for (int i = 0; i < kCount; ++i) given.insert(names.take("clip"));
    for (int i = 0; i < kCount; ++i) given.insert(names.take("clip " + std::to_string(i)));
    EXPECT_EQ(given.size(), 2u * kCount);
    EXPECT_TRUE(given.contains("clip_100000"));
    EXPECT_EQ(names.take("clip"), "clip_100001");
}

}  // namespace
}  // namespace quorvant
