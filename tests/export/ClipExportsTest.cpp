// Folder names for clips exported together: safe on every file system, and one per clip.
#include <gtest/gtest.h>

#include <QString>

#include <unordered_set>

#include "export/ClipExports.h"

namespace quorvant {
namespace {

TEST(ClipFolderNames, AreSafeAndOnePerClip) {
    const struct {
        std::vector<std::string> clips;
        std::vector<std::string> folders;
    } cases[] = {
        {{"walk", "run"}, {"walk", "run"}},
        {{"walk", "Walk", "WALK"}, {"walk", "Walk_2", "WALK_3"}},
        {{"../up", "a/b\\c", ".hidden", "", "  "}, {"_._up", "a_b_c", "_hidden", "clip", "clip_2"}},
        {{"tab\there", "q?*:<>|\""}, {"tab_here", "q_______"}},
        // "cafe" with an accent, composed and decomposed: one folder name, so two folders.
        {{"caf\u00e9", "cafe\u0301"}, {"caf\u00e9", "caf\u00e9_2"}},
    };
    for (const auto& c : cases) EXPECT_EQ(clipFolderNames(c.clips), c.folders) << c.clips.front();
}

// 100,000 clips, each checked against every earlier one, took minutes (the test timed out); the names
// stay one per clip, without case, after the safe spelling.
TEST(ClipFolderNames, OfManyClipsAreOnePerClip) {
    std::vector<std::string> clips;
    for (int i = 0; i < 50'000; ++i) clips.push_back("Walk " + std::to_string(i));
    for (int i = 0; i < 50'000; ++i) clips.push_back(i % 2 ? "run/" : "RUN:");
    const std::vector<std::string> folders = clipFolderNames(clips);
    ASSERT_EQ(folders.size(), clips.size());
    std::unordered_set<std::string> lowered;
    for (const std::string& f : folders) lowered.insert(QString::fromStdString(f).toLower().toStdString());
    EXPECT_EQ(lowered.size(), clips.size());
    EXPECT_EQ(folders[49'999], "Walk 49999");
    EXPECT_EQ(folders[50'000], "RUN_");
    EXPECT_EQ(folders[50'001], "run__2");
    EXPECT_EQ(folders.back(), "run__50000");
}

}  // namespace
}  // namespace quorvant
