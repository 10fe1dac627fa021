// Exports whose size their input decides: the runtime exports refused in words past their byte budget
// (frames × bones and images), before any frame is posed; and an allocation that fails anywhere in any
// export, on any of its threads, ends it with an error and leaves no file behind.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <atomic>
#include <new>

#include "ExportRig.h"
#include "export/ClipExports.h"
#include "export/DragonBones.h"
#include "export/Lottie.h"
#include "export/PngSequence.h"
#include "export/SpriteSheet.h"
#include "export/Video.h"
#include "host/ProjectFileCommands.h"
#include "project/ZipArchive.h"

namespace quorvant {
namespace {

using test::ExportRig;

// 2,000 bones and a key at frame 49,999: 100 million posed bones, some 6 GB.
ExportInputs manyBonesOverManyFrames() {
    ExportRig r;
    // Each bone after the first hangs from the one before it, a chain 2,000 deep. addBone numbers
    // bones from the size of the list, so i is the bone's own id.
    for (int i = 0; i < 2000; ++i) r.addBone(i, 0, i ? std::optional<BoneId>(i - 1) : std::nullopt);
    r.key(0, 0, 0, 0);
    // The last key sets the length: frames 0 to 49,999 make 50,000, under the 100,000 an export
    // takes, so the frame limit lets this rig through and the byte budget has to refuse it.
    r.key(0, 49'999, 100, 0, 90);
    return r.in;
}

TEST(ExportMemory, AnExportPastItsByteBudgetIsRefusedInWordsBeforeAnyFrameIsPosed) {
    const std::vector<ClipExport> clips{{"walk", "walk", manyBonesOverManyFrames()}};
    int posed = 0;
    // The comma operator counts the call and still returns true, so a pose loop that started would
    // show up in the count.
    const ExportProgress counting = [&](int, int) { return ++posed, true; };
    const auto lottie = exportLottie(clips, LottieOptions{}, counting);
    ASSERT_FALSE(lottie);
    const auto dragonBones = buildDragonBones(clips, "many", counting);
    ASSERT_FALSE(dragonBones);
    for (const std::string& error : {lottie.error(), dragonBones.error()}) {
        // Both exporters must give the same words. The figures agree with 1,024 bytes for a bone
        // in a frame: 50,000 × 2,000 × 1,024 bytes is about 95 GiB, and 2 GiB holds 1,048 such
        // frames of 2,000 bones but not 1,049.
        EXPECT_EQ(
            error,
            "The clips are too long to export as a skeleton: 50000 frames of 2000 bones and images could take up to 95 GiB, "
            "more than the 2 GiB an export may use (at most 1048 frames of them fit)");
    }
    EXPECT_EQ(posed, 0) << "refused before any frame was posed";

    // Within the budget, the same rig over fewer frames exports.
    ExportInputs shorter = clips.front().inputs;
    ExportRig r;
    r.in = shorter;
    // Without this the key at frame 49,999 would stay beside the new ones and keep the clip at
    // 50,000 frames. With its last key at 99 it has 100, well under the 1,048 that fit.
    r.in.keyframes.clear();
    r.key(0, 0, 0, 0);
    r.key(0, 99, 100, 0, 90);
    EXPECT_TRUE(exportLottie({{"walk", "walk", r.in}}, LottieOptions{}));
}

// Every export's edge, each told by its progress (which runs on the export's own threads for the
// frame exports) that an allocation failed at its second frame.
TEST(ExportMemory, AnAllocationThatFailsEndsEveryExportWithAnErrorAndLeavesNoFile) {
    ExportRig r;
    const BoneId b = r.addBone(0, 0);
    r.attach(b, test::pngDataUrl(8, 8, Qt::red), 8, 8);
    r.key(b, 0, 0, 0);
    r.key(b, 23, 40, 0);
    r.in.duration = 24;
    r.in.frameWidth = r.in.frameHeight = 64;
    const std::vector<ClipExport> clips{{"walk", "walk", r.in}, {"wave", "wave", r.in}};
    std::atomic<int> calls{0};
    // Exactly one call gets the value 2, even when threads call at once, since the counter is
    // atomic. Later calls return true again, so the one failure has to be enough to end the
    // export.
    const ExportProgress failing = [&](int, int) -> bool {
        if (++calls == 2) throw std::bad_alloc();
        return true;
    };
    QTemporaryDir dir;
    const std::string file = dir.filePath("out.bin").toStdString();
    // Neither made nor frames-here exists yet, so a folder export that fails has both levels to
    // clear away.
    const std::string folder = dir.filePath("made/frames-here").toStdString();
    VideoOptions video;
    video.width = video.height = 64;
    const struct {
        const char* what;
        std::function<Status()> run;
    } exports[] = {
        {"png",
         [&] {
             return host::replaceFileDurably(file, [&](int fd) -> Result<std::uint64_t> {
                 FileSink sink(fd);
                 if (Status s = exportPngSequence(r.in, sink, failing); !s) return Error{s.error()};
                 return sink.bytesWritten();
             });
         }},
        {"png in memory",
         [&]() -> Status {
             if (auto zip = exportPngSequence(r.in, failing); !zip) return Error{zip.error()};
             return ok();
         }},
        {"png folder", [&] { return exportPngSequenceToFolder(r.in, folder, failing); }},
        {"sprite sheet",
         [&] {
             return host::replaceFileDurably(file, [&](int fd) -> Result<std::uint64_t> {
                 FileSink sink(fd);
                 if (Status s = exportSpriteSheet(r.in, sink, failing); !s) return Error{s.error()};
                 return sink.bytesWritten();
             });
         }},
        {"every clip's png",
         [&] {
             return host::replaceFileDurably(file, [&](int fd) -> Result<std::uint64_t> {
                 FileSink sink(fd);
                 if (Status s = exportClipsArchive(clips, ClipExportKind::PngSequence, sink, failing); !s)
                     return Error{s.error()};
                 return sink.bytesWritten();
             });
         }},
        {"every clip's png folder", [&] { return exportClipsToFolder(clips, folder, failing); }},
        {"video",
         [&] {
             return host::replaceFileDurably(file, [&](int fd) { return exportVideo(r.in, fd, failing, std::nullopt, video); });
         }},
        {"lottie",
         [&] {
             return host::replaceFileDurably(file, [&](int fd) { return exportLottie(clips, LottieOptions{}, fd, failing); });
         }},
        {"dragonbones",
         [&]() -> Status {
             if (auto files = buildDragonBones(clips, "walk", failing); !files) return Error{files.error()};
             return ok();
         }},
    };
    for (const auto& e : exports) {
        SCOPED_TRACE(e.what);
        // The runs share this counter. Left at its old value it would be past 2, and the next
        // export would meet no failure.
        calls = 0;
        const Status status = e.run();
        ASSERT_FALSE(status);
        // An ends-with test: the phrase is 17 characters, so in a message of 20 it must be found
        // at 3. Whatever the exporter puts before it is left open.
        EXPECT_EQ(status.error().find("ran out of memory"), status.error().size() - std::string("ran out of memory").size())
            << status.error();
        // The runs share one directory, so it is listed after each of them. Hidden brings in
        // dot-named temporary files, and AllEntries brings in folders such as made.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList())
            << "nothing left";
    }
}

}  // namespace
}  // namespace quorvant
