// Folder names for clips exported together: safe on every file system, and one per clip.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quorvant
