// Folder names for clips exported together: safe on every file system, and one per clip.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>
#include <QTextBoundaryFinder>

#include <unordered_set>

#include "export/ClipExports.h"
#include "export/Limits.h"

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

std::string repeated(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// Whether `prefix` of `whole` ends between two characters as a reader sees them.
bool endsAtCharacter(const std::string& whole, const std::string& prefix) {
    const QString text = QString::fromStdString(whole);
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
    characters.setPosition(QString::fromStdString(prefix).size());
    return whole.starts_with(prefix) && characters.isAtBoundary();
}

// Names of at most 200 characters can be far longer than the 255 bytes a file system takes for a name:
// each is cut to it between characters, and names that are one once cut are numbered within it too.
TEST(ClipFolderNames, FitAFileNameCutBetweenCharactersAndStayOnePerClip) {
    const std::string walk = "\u6b69";                 // CJK: 3 bytes
    const std::string e = "\u00e9";                    // 2 bytes composed
    const std::string thumb = "\U0001f44d\U0001f3fd";  // an emoji with a skin tone: 8 bytes
    const std::string flag = "\U0001f1ef\U0001f1f5";   // two regional indicators: 8 bytes
    const std::string underlined = "a\u0332\u0332";    // a letter under two marks: 5 bytes
    const std::vector<std::string> clips = {
        repeated(walk, 86),        repeated(walk, 86) + "x",      repeated(e, 200),
        repeated("e\u0301", 200),  repeated(thumb, 40),           repeated(flag, 40),
        repeated(underlined, 100), "a" + repeated("\u0301", 199),  // one character: composed, a 2-byte letter under 198 marks of
                                                                   // 2 bytes
    };
    const std::vector<std::string> folders = clipFolderNames(clips);
    ASSERT_EQ(folders.size(), clips.size());
    std::unordered_set<std::string> distinct;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_LE(folders[i].size(), kMaxFileNameBytes);
        EXPECT_GT(folders[i].size(), kMaxFileNameBytes - 8) << "cut no shorter than a character needs";
        EXPECT_EQ(QString::fromStdString(folders[i]).toStdString(), folders[i]) << "whole UTF-8";
        distinct.insert(QString::fromStdString(folders[i]).toCaseFolded().toStdString());
    }
    EXPECT_EQ(distinct.size(), clips.size());
    EXPECT_EQ(folders[0], repeated(walk, 85));
    EXPECT_EQ(folders[1], repeated(walk, 84) + "_2") << "one with the first once cut: numbered within the limit";
    EXPECT_EQ(folders[2], repeated(e, 127));
    EXPECT_EQ(folders[3], repeated(e, 126) + "_2") << "the same name decomposed";
    EXPECT_EQ(folders[4], repeated(thumb, 31)) << "no skin tone cut from its emoji";
    EXPECT_EQ(folders[5], repeated(flag, 31)) << "no flag cut in half";
    EXPECT_EQ(folders[6], repeated(underlined, 51)) << "no mark cut from its letter";
    EXPECT_TRUE(endsAtCharacter(clips[6], folders[6]));
    EXPECT_EQ(folders[7], "\u00e1" + repeated("\u0301", 126)) << "one character longer than a name: cut between its code points";
}

// A PNG sequence of every clip into a folder, one subfolder per clip named as above: the export of clips
// named in 86 CJK characters or 200 accented letters failed as a whole ("Could not create the folder").
TEST(ClipExports, ClipsWithLongNamesExportIntoAFolder) {
    ExportInputs in;
    in.duration = 2;
    in.frameWidth = in.frameHeight = 64;
    const std::vector<std::string> names = {repeated("\u6b69", 86), repeated("\u00e9", 200),
                                            repeated("\U0001f44d\U0001f3fd", 40)};
    const std::vector<std::string> folders = clipFolderNames(names);
    std::vector<ClipExport> clips;
    for (std::size_t i = 0; i < names.size(); ++i) clips.push_back({names[i], folders[i], in});
    QTemporaryDir dir;
    const Status written = exportClipsToFolder(clips, dir.path().toStdString());
    ASSERT_TRUE(written) << written.error();
    for (const std::string& folder : folders)
        EXPECT_TRUE(QFileInfo::exists(dir.filePath(QString::fromStdString(folder) + "/frames/frame_0001.png"))) << folder;
}

}  // namespace
}  // namespace quorvant
