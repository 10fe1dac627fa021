// The one check of an export's target that the menu, the command line and agents share: the format
// by the extension, the project never written over, and no file replaced or folder made unasked.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "export/ExportTarget.h"

namespace quorvant {
namespace {

// Each test runs on its own fixture object, so it starts with an empty temporary directory that is
// deleted when the test ends.
class ExportTargetTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // filePath only joins the names: a trailing slash or a .. stays in the result, so the check
    // under test sees the target as the tables spell it.
    std::string path(const QString& name) const { return dir.filePath(name).toStdString(); }
    // The parent folder must exist, since opening a QFile makes no directories. A failed ASSERT
    // here leaves only this helper; the calling test goes on.
    void touch(const QString& name) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
};

TEST_F(ExportTargetTest, TheExtensionNamesTheFormatAndOthersAreRefusedInWords) {
    // A real folder under a bare name: existing has no slash and no extension and is refused as a
    // folder, where the missing name frames is refused for having no extension.
    ASSERT_TRUE(QDir(dir.path()).mkdir("existing"));
    const struct {
        ExportKind kind;
        const char* name;
        bool folders;                       // the caller writes folders
        std::optional<VideoFormat> format;  // for an accepted video
        bool folder;                        // accepted as a folder
        const char* error;                  // part of the refusal; null when accepted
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
        {ExportKind::PngSequence,
         "frames",
         false,
         {},
         false,
         "the name has no extension; a PNG sequence is written as a .zip archive"},
        {ExportKind::PngSequence, "existing", false, {}, false, "it names a folder"},
        {ExportKind::PngSequence, "f.webm", true, {}, false, "a PNG sequence is written as a .zip archive or into a folder"},
        {ExportKind::DragonBones, "hero.zip", true, {}, false, nullptr},
        {ExportKind::DragonBones, "hero", true, {}, true, nullptr},
        {ExportKind::DragonBones, "hero.qvp", true, {}, false, ".qvp is a Quorvant project"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExportTargetRules rules;
        // Each case starts from fresh rules and sets just this one, so the same name can go either
        // way: frames is a folder where folders are allowed and a name without an extension where
        // they are not.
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
        // Kinds other than video carry {} in the table, so this also checks that they come back
        // with no video format.
        EXPECT_EQ(target->videoFormat, c.format);
    }
}

// A folder export may go into the project's folder (or one holding it further down): it is refused
// only where a file it writes, or a folder it makes, is the project.
TEST_F(ExportTargetTest, NeverTheProjectUnderAnyNameNorAFileOrFolderAFolderExportWrites) {
    // work/sub has to be real for the path work/sub/../legacy.json to lead through it on disk to
    // the input project.
    ASSERT_TRUE(QDir(dir.path()).mkpath("work/sub"));
    ASSERT_TRUE(QDir(dir.path()).mkpath("legacy"));
    touch("work/hero.qvp");
    touch("work/legacy.json");
    // Two projects whose names clash with an export's own files: png-sequence.json with the PNG
    // sequence's, hero_ske.json with those of a DragonBones export named hero. Under the name
    // other the same folder is accepted.
    touch("legacy/png-sequence.json");
    touch("legacy/hero_ske.json");
    // QFile::link takes the existing file first and the new link second. Writing to link.json
    // would reach legacy.json, so names cannot be compared as text: the check has to find the file
    // behind them.
    ASSERT_TRUE(QFile::link(dir.filePath("work/legacy.json"), dir.filePath("link.json")));
    const std::vector<KeptFile> work = {{path("work/hero.qvp"), "the open project"},
                                        {path("work/legacy.json"), "the input project"}};
    // Given clip names, the list takes in a folder for each: a clip called hero.qvp would need
    // work/hero.qvp, the project itself, and is refused, while a clip called work exported to .
    // only meets the folder that holds the project.
    const std::vector<std::string> frames = pngSequenceFolderFiles();
    const struct {
        ExportKind kind;
        const char* name;
        std::vector<KeptFile> keep;
        std::vector<std::string> folderFiles;  // what the folder export writes
        const char* error;                     // null when accepted
    } cases[] = {
        {ExportKind::Lottie, "work/hero.qvp", work, {}, "it is the open project"},
        {ExportKind::Lottie, "work/legacy.json", work, {}, "it is the input project"},
        {ExportKind::Lottie, "work/sub/../legacy.json", work, {}, "it is the input project"},
        {ExportKind::Lottie, "link.json", work, {}, "it is the input project"},
        {ExportKind::Lottie, "work/other.json", work, {}, nullptr},
        {ExportKind::PngSequence, "work/hero.qvp/", work, frames, "it is the open project"},
        // The folder holds the projects, but no file the export writes is one of them.
        {ExportKind::PngSequence, "work/", work, frames, nullptr},
        {ExportKind::PngSequence, "work", work, frames, nullptr},
        {ExportKind::PngSequence, ".", work, frames, nullptr},
        {ExportKind::PngSequence, "work/sub/", work, frames, nullptr},
        {ExportKind::DragonBones, "work/sub/..", work, dragonBonesFolderFiles("hero"), nullptr},
        {ExportKind::DragonBones, "elsewhere", work, dragonBonesFolderFiles("hero"), nullptr},
        // A legacy project under the name of a file the export writes, or a clip folder named as the project.
        {ExportKind::PngSequence,
         "legacy",
         {{path("legacy/png-sequence.json"), "the input project"}},
         frames,
         "it would write over the input project, \u201c"},
        {ExportKind::DragonBones,
         "legacy/",
         {{path("legacy/hero_ske.json"), "the input project"}},
         dragonBonesFolderFiles("hero"),
         "it would write over the input project"},
        {ExportKind::DragonBones,
         "legacy/",
         {{path("legacy/hero_ske.json"), "the input project"}},
         dragonBonesFolderFiles("other"),
         nullptr},
        {ExportKind::PngSequence, "work", work, pngSequenceFolderFiles({"walk", "hero.qvp"}),
         "it would write over the open project"},
        {ExportKind::PngSequence, ".", work, pngSequenceFolderFiles({"walk", "work"}), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExportTargetRules rules;
        // Every case allows folders, so a refusal comes from the kept projects and not from the
        // kind of target.
        rules.foldersAllowed = true;
        rules.keep = c.keep;
        rules.folderFiles = c.folderFiles;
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
    // One set of rules is carried through the whole test and changed step by step, so each check
    // depends on the assignments above it and the blocks cannot be reordered freely.
    ExportTargetRules rules;
    rules.foldersAllowed = true;
    rules.overwrite = false;
    rules.folderFiles = {"hero_ske.json", "hero_tex.json", "hero_tex.png"};
    // The hints are the caller's own wording for how to allow the step; the check puts them after
    // the colon of its refusal, as the exact messages below show.
    rules.overwriteHint = "pass overwrite: true to replace it";
    rules.createFoldersHint = "pass createFolders: true to make it";

    auto target = checkExportTarget(ExportKind::SpriteSheet, path("old.zip"), rules);
    ASSERT_FALSE(target);
    EXPECT_EQ(target.error(), "\u201c" + path("old.zip") + "\u201d already exists: pass overwrite: true to replace it");
    target = checkExportTarget(ExportKind::DragonBones, path("hero"), rules);
    ASSERT_FALSE(target);
    // The folder may exist; the file in it is what blocks the export, so the refusal names
    // hero_ske.json by its full path. The other two listed files are absent: one is enough.
    EXPECT_EQ(target.error(),
              "\u201c" + path("hero/hero_ske.json") + "\u201d already exists: pass overwrite: true to replace it");
    EXPECT_TRUE(checkExportTarget(ExportKind::DragonBones, path("empty"), rules)) << "a folder without the export's files";
    // Replacing stays allowed from here until the last block, so the refusals in between are about
    // missing folders alone.
    rules.overwrite = true;
    EXPECT_TRUE(checkExportTarget(ExportKind::SpriteSheet, path("old.zip"), rules));

    // A missing folder is said plainly, and made only when asked.
    target = checkExportTarget(ExportKind::Lottie, path("new/deeper/a.json"), rules);
    ASSERT_FALSE(target);
    // Both new and new/deeper are missing; the message names the folder the file would go in, not
    // the topmost one missing.
    EXPECT_EQ(target.error(),
              "The folder \u201c" + path("new/deeper") + "\u201d does not exist: pass createFolders: true to make it");
    EXPECT_FALSE(QFile::exists(dir.filePath("new")));
    target = checkExportTarget(ExportKind::DragonBones, path("made/hero/"), rules);
    ASSERT_FALSE(target);
    // The closing quote right after made matters: it shows that the folder named is made and not
    // made/hero, which is the export's to create.
    EXPECT_NE(target.error().find(path("made") + "\u201d does not exist"), std::string::npos) << target.error();
    // Asked for, the folder is made only when the export is about to write, and goes again if it fails.
    rules.createFolders = true;
    target = checkExportTarget(ExportKind::Lottie, path("new/deeper/a.json"), rules);
    ASSERT_TRUE(target) << target.error();
    EXPECT_EQ(target->missingFolder, path("new/deeper"));
    EXPECT_FALSE(QFile::exists(dir.filePath("new"))) << "the check makes nothing";
    auto made = makeTargetFolders(*target);
    ASSERT_TRUE(made) << made.error();
    // The deepest folder comes first. removeMadeFolders is handed this list, and a folder is empty
    // only after those inside it have gone.
    EXPECT_EQ(*made, (std::vector<std::string>{path("new/deeper"), path("new")}));
    EXPECT_TRUE(QDir(dir.filePath("new/deeper")).exists());
    removeMadeFolders(*made);
    EXPECT_FALSE(QFile::exists(dir.filePath("new")));
    // A folder that holds something by then stays.
    made = makeTargetFolders(*target);
    ASSERT_TRUE(made);
    // The file sits in new, not in new/deeper, so the empty deeper one goes and the parent stays.
    touch("new/kept.txt");
    removeMadeFolders(*made);
    EXPECT_FALSE(QFile::exists(dir.filePath("new/deeper")));
    EXPECT_TRUE(QFile::exists(dir.filePath("new/kept.txt")));

    target = checkExportTarget(ExportKind::DragonBones, path("made/hero/"), rules);
    ASSERT_TRUE(target) << target.error();
    EXPECT_EQ(target->missingFolder, path("made"));
    EXPECT_FALSE(QDir(dir.filePath("made")).exists());
    ASSERT_TRUE(makeTargetFolders(*target));
    EXPECT_TRUE(QDir(dir.filePath("made")).exists());
    EXPECT_FALSE(QDir(dir.filePath("made/hero")).exists()) << "the export makes its own folder";
    EXPECT_TRUE(makeTargetFolders(ExportTarget{})->empty()) << "nothing missing, nothing made";

    // Frames named by a pattern count as the export's files too.
    ASSERT_TRUE(QDir(dir.path()).mkpath("seq/frames"));
    // Only the second frame is there, so a check that looked for the first frame alone would miss
    // it.
    touch("seq/frames/frame_0002.png");
    // These names replace the DragonBones list set at the start, and overwriting is switched off
    // again next; the hint from the start still applies.
    rules.folderFiles = pngSequenceFolderFiles();
    rules.overwrite = false;
    target = checkExportTarget(ExportKind::PngSequence, path("seq"), rules);
    ASSERT_FALSE(target);
    EXPECT_EQ(target.error(),
              "\u201c" + path("seq/frames/frame_0002.png") + "\u201d already exists: pass overwrite: true to replace it");
}

}  // namespace
}  // namespace quorvant
