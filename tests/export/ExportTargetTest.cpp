// The one check of an export's target that the menu, the command line and agents share: the format
// by the extension, the project never written over, and no file replaced or folder made unasked.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "export/ExportTarget.h"

namespace quorvant {
namespace {

class ExportTargetTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::string path(const QString& name) const { return dir.filePath(name).toStdString(); }
    void touch(const QString& name) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
};

TEST_F(ExportTargetTest, TheExtensionNamesTheFormatAndOthersAreRefusedInWords) {
    ASSERT_TRUE(QDir(dir.path()).mkdir("existing"));
    const struct {
        ExportKind kind;
        const char* name;
        bool folders;                        // the caller writes folders
        std::optional<VideoFormat> format;   // for an accepted video
        bool folder;                         // accepted as a folder
        const char* error;                   // part of the refusal; null when accepted
    } cases[] = {
        {ExportKind::Video, "wave.webm", false, VideoFormat::WebM, false, nullptr},
        {ExportKind::Video, "wave.MP4", false, VideoFormat::Mp4, false, nullptr},
        {ExportKind::Video, "wave.gif", false, VideoFormat::Gif, false, nullptr},
        {ExportKind::Video, "bob.qvp", false, {}, false, ".qvp is a Quorvant project; a video is written as .webm, .mp4 or .gif"},
        {ExportKind::Video, "x.avi", false, {}, false, ".avi is a video format Quorvant does not write"},
        {ExportKind::Video, "x.png", false, {}, false, ".png is an image"},
        {ExportKind::Video, "x.zip", false, {}, false, ".zip is a ZIP archive"},
        {ExportKind::Video, "x.xyz", false, {}, false, "no export writes .xyz files"},
        {ExportKind::Video, "out", false, {}, false, "the name has no extension; a video is written as .webm, .mp4 or .gif"},
        {ExportKind::Lottie, "a.json", false, {}, false, nullptr},
        {ExportKind::Lottie, "a.zip", false, {}, false, "a Lottie animation is written as a .json file"},
        {ExportKind::Lottie, "a.qvp", false, {}, false, ".qvp is a Quorvant project"},
        {ExportKind::SpriteSheet, "s.zip", false, {}, false, nullptr},
        {ExportKind::SpriteSheet, "s.png", false, {}, false, ".png is an image; a sprite sheet is written as a .zip archive"},
        {ExportKind::SpriteSheet, "s/", true, {}, false, "it names a folder"},
        {ExportKind::PngSequence, "f.zip", true, {}, false, nullptr},
        {ExportKind::PngSequence, "frames/", true, {}, true, nullptr},
        {ExportKind::PngSequence, "frames", true, {}, true, nullptr},
        {ExportKind::PngSequence, "frames", false, {}, false, "the name has no extension; a PNG sequence is written as a .zip archive"},
        {ExportKind::PngSequence, "existing", false, {}, false, "it names a folder"},
        {ExportKind::PngSequence, "f.webm", true, {}, false, "a PNG sequence is written as a .zip archive or into a folder"},
        {ExportKind::DragonBones, "hero.zip", true, {}, false, nullptr},
        {ExportKind::DragonBones, "hero", true, {}, true, nullptr},
        {ExportKind::DragonBones, "hero.qvp", true, {}, false, ".qvp is a Quorvant project"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExportTargetRules rules;
        rules.foldersAllowed = c.folders;
        const auto target = checkExportTarget(c.kind, path(c.name), rules);
        if (c.error) {
            ASSERT_FALSE(target);
            EXPECT_NE(target.error().find(c.error), std::string::npos) << target.error();
            EXPECT_NE(target.error().find(path(c.name)), std::string::npos) << "the refusal names the target: " << target.error();
            continue;
        }
        ASSERT_TRUE(target) << target.error();
        EXPECT_EQ(target->folder, c.folder);
        EXPECT_EQ(target->videoFormat, c.format);
    }
}

TEST_F(ExportTargetTest, NeverTheProjectUnderAnyNameNorAFolderHoldingIt) {
    ASSERT_TRUE(QDir(dir.path()).mkpath("work/sub"));
    touch("work/hero.qvp");
    touch("work/legacy.json");
    ASSERT_TRUE(QFile::link(dir.filePath("work/legacy.json"), dir.filePath("link.json")));
    ExportTargetRules rules;
    rules.foldersAllowed = true;
    rules.keep = {{path("work/hero.qvp"), "the open project"}, {path("work/legacy.json"), "the input project"}};
    const struct {
        ExportKind kind;
        const char* name;
        const char* error;  // null when accepted
    } cases[] = {
        {ExportKind::Lottie, "work/hero.qvp", "it is the open project"},
        {ExportKind::Lottie, "work/legacy.json", "it is the input project"},
        {ExportKind::Lottie, "work/sub/../legacy.json", "it is the input project"},
        {ExportKind::Lottie, "link.json", "it is the input project"},
        {ExportKind::Lottie, "work/other.json", nullptr},
        {ExportKind::PngSequence, "work/", "the folder holds the open project"},
        {ExportKind::PngSequence, "work", "the folder holds the open project"},
        {ExportKind::PngSequence, ".", "the folder holds the open project"},
        {ExportKind::PngSequence, "work/sub/", nullptr},
        {ExportKind::DragonBones, "work/sub/..", "the folder holds the open project"},
        {ExportKind::DragonBones, "elsewhere", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto target = checkExportTarget(c.kind, path(c.name), rules);
        if (!c.error) {
            EXPECT_TRUE(target) << target.error();
            continue;
        }
        ASSERT_FALSE(target);
        EXPECT_NE(target.error().find(c.error), std::string::npos) << target.error();
    }
}

TEST_F(ExportTargetTest, WhenAskedNoFileIsReplacedAndNoFolderMadeUnasked) {
    touch("old.zip");
    ASSERT_TRUE(QDir(dir.path()).mkpath("hero"));
    ASSERT_TRUE(QDir(dir.path()).mkpath("empty"));
    touch("hero/hero_ske.json");
    ExportTargetRules rules;
    rules.foldersAllowed = true;
    rules.overwrite = false;
    rules.folderFiles = {"hero_ske.json", "hero_tex.json", "hero_tex.png"};
    rules.overwriteHint = "pass overwrite: true to replace it";
    rules.createFoldersHint = "pass createFolders: true to make it";

    auto target = checkExportTarget(ExportKind::SpriteSheet, path("old.zip"), rules);
    ASSERT_FALSE(target);
    EXPECT_EQ(target.error(), "\u201c" + path("old.zip") + "\u201d already exists: pass overwrite: true to replace it");
    target = checkExportTarget(ExportKind::DragonBones, path("hero"), rules);
    ASSERT_FALSE(target);
    EXPECT_EQ(target.error(), "\u201c" + path("hero/hero_ske.json") + "\u201d already exists: pass overwrite: true to replace it");
    EXPECT_TRUE(checkExportTarget(ExportKind::DragonBones, path("empty"), rules)) << "a folder without the export's files";
    rules.overwrite = true;
    EXPECT_TRUE(checkExportTarget(ExportKind::SpriteSheet, path("old.zip"), rules));

    // A missing folder is said plainly, and made only when asked.
    target = checkExportTarget(ExportKind::Lottie, path("new/deeper/a.json"), rules);
    ASSERT_FALSE(target);
    EXPECT_EQ(target.error(), "The folder \u201c" + path("new/deeper") + "\u201d does not exist: pass createFolders: true to make it");
    EXPECT_FALSE(QFile::exists(dir.filePath("new")));
    target = checkExportTarget(ExportKind::DragonBones, path("made/hero/"), rules);
    ASSERT_FALSE(target);
    EXPECT_NE(target.error().find(path("made") + "\u201d does not exist"), std::string::npos) << target.error();
    rules.createFolders = true;
    EXPECT_TRUE(checkExportTarget(ExportKind::Lottie, path("new/deeper/a.json"), rules));
    EXPECT_TRUE(QDir(dir.filePath("new/deeper")).exists());
    EXPECT_FALSE(QFile::exists(dir.filePath("new/deeper/a.json"))) << "the check writes no file";
    EXPECT_TRUE(checkExportTarget(ExportKind::DragonBones, path("made/hero/"), rules));
    EXPECT_TRUE(QDir(dir.filePath("made")).exists());
    EXPECT_FALSE(QDir(dir.filePath("made/hero")).exists()) << "the export makes its own folder";
}

}  // namespace
}  // namespace quorvant
