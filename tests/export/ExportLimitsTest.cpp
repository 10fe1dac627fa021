// Every export within the same limits, checked before any work: a key far out or at the largest frame
// number, a frame rate of a billion, a clip longer than any the editor makes. Each was an overflow
// (stopping the sanitizer build) or a render that ran until killed; each is now refused in words.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <climits>

#include "ExportRig.h"
#include "export/ClipExports.h"
#include "export/DragonBones.h"
#include "export/Lottie.h"
#include "export/PngSequence.h"
#include "export/SpriteSheet.h"
#include "export/Video.h"

namespace quorvant {
namespace {

using test::ExportRig;

// A one-bone rig with a picture, 10 frames at 24 fps, keyed at frame 0 and at `lastKey`.
ExportInputs rig(std::optional<int> lastKey = std::nullopt, int fps = 24) {
    ExportRig r;
    const BoneId bone = r.addBone(0, 0);
    r.attach(bone, test::pngDataUrl(8, 8, Qt::red), 8, 8);
    r.key(bone, 0, 0, 0);
    if (lastKey) r.key(bone, *lastKey, 40, 0, 90);
    r.in.duration = 10;
    r.in.fps = fps;
    r.in.frameWidth = r.in.frameHeight = 64;
    return r.in;
}

struct Outcome {
    std::string what;
    std::optional<std::string> error;
};
template <class Made>
std::optional<std::string> errorOf(const Made& made) {
    if (made) return std::nullopt;
    return made.error();
}

// Every export of `clips`: those that take one clip export the first, when there is one alone.
std::vector<Outcome> exportEverything(const std::vector<ClipExport>& clips, const QString& dir) {
    std::vector<Outcome> out;
    if (clips.size() == 1) {
        const ExportInputs& in = clips.front().inputs;
        const auto video = [&](VideoFormat format, bool fit) {
            const QString path = dir + "/video";
            const int fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            VideoOptions options;
            options.format = format;
            options.width = options.height = 64;
            options.fit = fit;
            const auto written = exportVideo(in, fd, {}, std::nullopt, options);
            ::close(fd);
            return errorOf(written);
        };
        out.push_back({"sprite sheet", errorOf(exportSpriteSheet(in))});
        out.push_back({"PNG sequence", errorOf(exportPngSequence(in))});
        out.push_back({"PNG folder", errorOf(exportPngSequenceToFolder(in, (dir + "/png").toStdString()))});
        out.push_back({"fitted WebM", video(VideoFormat::WebM, true)});
        out.push_back({"fitted MP4", video(VideoFormat::Mp4, true)});
        out.push_back({"fitted GIF", video(VideoFormat::Gif, true)});
    }
    out.push_back({"Lottie", errorOf(exportLottie(clips, LottieOptions{64, 64, "limits"}))});
    out.push_back({"DragonBones", errorOf(buildDragonBones(clips, "limits"))});
    BufferSink sink(0);
    out.push_back({"every clip's sprite sheets", errorOf(exportClipsArchive(clips, ClipExportKind::SpriteSheet, sink))});
    out.push_back({"every clip's PNG folders", errorOf(exportClipsToFolder(clips, (dir + "/clips").toStdString()))});
    return out;
}

TEST(ExportLimits, FramesAndRatesBeyondTheLimitsAreRefusedInWordsByEveryExport) {
    const std::string farKey =
        "The clip is too long to export: 1000000000 frames, at most 100000 (its last key is at frame 999999999)";
    const struct {
        const char* what;
        std::vector<ClipExport> clips;
        std::string error;
    } cases[] = {
        {"a key at the largest frame number",
         {{"walk", "walk", rig(INT_MAX)}},
         "The clip is too long to export: 2147483648 frames, at most 100000 (its last key is at frame 2147483647)"},
        {"a key at frame 999,999,999", {{"walk", "walk", rig(999'999'999)}}, farKey},
        {"a rate of 2^30",
         {{"walk", "walk", rig(std::nullopt, 1 << 30)}},
         "The clip plays at 1073741824 frames a second; an export takes at most 1000"},
        {"the largest rate",
         {{"walk", "walk", rig(std::nullopt, INT_MAX)}},
         "The clip plays at 2147483647 frames a second; an export takes at most 1000"},
        // Clips together: the sums overflowed, then every frame up to the keys was posed or rendered.
        {"two clips keyed at the largest frame number",
         {{"walk", "walk", rig(INT_MAX)}, {"run", "run", rig(INT_MAX)}},
         "The clips are too long to export: 4294967296 frames together, at most 100000"},
        {"two clips of 60,000 frames",
         {{"walk", "walk", rig(59'999)}, {"run", "run", rig(59'999)}},
         "The clips are too long to export: 120000 frames together, at most 100000"},
        {"a second clip at 2^30 frames a second",
         {{"walk", "walk", rig()}, {"run", "run", rig(std::nullopt, 1 << 30)}},
         "The clip \"run\" plays at 1073741824 frames a second; an export takes at most 1000"},
    };
    for (const auto& c : cases) {
        QTemporaryDir dir;
        for (const Outcome& o : exportEverything(c.clips, dir.path()))
            EXPECT_EQ(o.error.value_or("exported"), c.error) << c.what << ", " << o.what;
        EXPECT_FALSE(QFileInfo::exists(dir.filePath("png")) || QFileInfo::exists(dir.filePath("clips")))
            << c.what << ": a refused folder export made its folder";
    }

    // A video shows the clip's duration: a key far out only counts when the picture is fitted over it.
    const ExportInputs far = rig(999'999'999);
    EXPECT_TRUE(checkVideoExport(far, VideoOptions{}));
    VideoOptions fitted;
    fitted.fit = true;
    EXPECT_EQ(checkVideoExport(far, fitted).error(), farKey);
    // A clip longer than any the editor makes (a file's lengths are read within 1..100,000).
    ExportInputs longest = rig();
    longest.duration = INT_MAX;
    EXPECT_EQ(checkVideoExport(longest, VideoOptions{}).error(),
              "The clip is too long to export: 2147483647 frames, at most 100000");
}

TEST(ExportLimits, TheLimitsThemselvesAreExported) {
    EXPECT_TRUE(checkFrameExport(rig(99'999)));
    EXPECT_FALSE(checkFrameExport(rig(100'000)));
    EXPECT_TRUE(checkFrameExport(rig(std::nullopt, kMaxExportFps)));
    EXPECT_FALSE(checkFrameExport(rig(std::nullopt, kMaxExportFps + 1)));
    // Keys before the clip's start count no frames.
    EXPECT_TRUE(checkFrameExport(rig(INT_MIN)));
    EXPECT_TRUE(checkClipsExport({{"walk", "walk", rig(49'999)}, {"run", "run", rig(49'999)}}));

    // At the highest rate every format encodes: a GIF shows every 20th frame, an MP4 keys every 2,000.
    QTemporaryDir dir;
    for (const VideoFormat format : {VideoFormat::Mp4, VideoFormat::Gif, VideoFormat::WebM}) {
        ExportInputs in = rig(std::nullopt, kMaxExportFps);
        in.duration = 40;
        const QString path = dir.filePath("fast");
        const int fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        VideoOptions options;
        options.format = format;
        options.width = options.height = 64;
        const auto written = exportVideo(in, fd, {}, std::nullopt, options);
        ::close(fd);
        ASSERT_TRUE(written) << written.error();
        QProcess probe;
        probe.start("ffprobe",
                    {"-v", "error", "-count_frames", "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", path});
        ASSERT_TRUE(probe.waitForFinished(60000));
        EXPECT_EQ(probe.readAllStandardOutput().trimmed(), format == VideoFormat::Gif ? "2" : "40");
    }
}

}  // namespace
}  // namespace quorvant
