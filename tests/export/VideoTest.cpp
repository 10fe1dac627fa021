/*
 * Checks the exporters end to end, the video exporter most closely. An ExportRig gathers bones,
 * keys and pictures into the export inputs; the tests then either draw single frames with
 * videoFrame and sample pixels, or write a real WebM through exportTo and read it back with probe.
 * The later tests feed the same inputs to the other exporters and compare their error messages,
 * for a broken image and for a cancelled run. The probing tests need ffprobe on the PATH, and
 * files go into temporary folders that vanish with the test.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <random>

#include "../PixelHelpers.h"
#include "ExportRig.h"
#include "core/Json.h"
#include "export/DragonBones.h"
#include "export/Lottie.h"
#include "export/PngSequence.h"
#include "export/SpriteSheet.h"
#include "export/Video.h"

namespace quorvant {
namespace {

using test::ExportRig;
using test::near;

// The colour expected wherever neither a picture nor a background covers the 1920 × 1080 surface.
const QColor kFill("#0f172a");

// Runs the video export into a new file in `dir`.
Result<std::uint64_t> exportTo(const ExportInputs& in, const QString& path, const ExportProgress& progress = {}) {
    // The exporter writes to a descriptor that the caller opens and closes. O_TRUNC drops what an
    // earlier file of that name held, so the size on disk can be compared with the byte count
    // returned.
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return Error{"cannot open " + path.toStdString()};
    // The result is kept in a variable so that the descriptor is closed after a failed export as
    // well as a successful one.
    auto written = exportVideo(in, fd, progress);
    ::close(fd);
    return written;
}

// ffprobe's view of the first video stream and the container.
Json probe(const QString& path) {
    QProcess p;
    // With -count_frames ffprobe decodes the whole stream, so nb_read_frames is a real count and
    // not a figure taken from the container's header. The time limit below leaves room for that
    // decoding.
    p.start("ffprobe",
            {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
             "stream=codec_name,width,height,r_frame_rate,nb_read_frames:format=format_name,duration,size", "-of", "json", path});
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return Json::parse(p.readAllStandardOutput().toStdString());
}

// A picture of random pixels: content the encoder cannot make small, so it spends its bit rate.
std::string noiseDataUrl(int side) {
    QImage image(side, side, QImage::Format_ARGB32);
    // A fixed seed gives the same picture, and so a comparable file size, on each run.
    std::mt19937 random(7);
    for (int y = 0; y < side; ++y) {
        // The top byte makes each pixel opaque; only the low 24 bits, the colour, are random.
        for (int x = 0; x < side; ++x) image.setPixel(x, y, 0xff000000u | (random() & 0xffffffu));
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return encodeDataUrl(png, "image/png");
}

TEST(VideoExport, FramesAreDrawnOverTheFillUnderTheCameraMapping) {
    ExportRig rig;
    const BoneId b = rig.addBone(50, 0);
    rig.attach(b, test::pngDataUrl(200, 100, Qt::red), 200, 100);
    rig.key(b, 0, 50, 0);
    rig.key(b, 30, 150, 0);
    rig.in.duration = 60;
    rig.in.cameraX = 50;
    rig.in.cameraZoom = 2;

    // Frame 0: the 200 × 100 px picture (half size, twice the zoom) centred on the camera point.
    QImage picture = videoFrame(rig.in, 0);
    ASSERT_EQ(picture.size(), QSize(1920, 1080));
    EXPECT_TRUE(near(picture, 0, 0, kFill));
    EXPECT_TRUE(near(picture, 1919, 1079, kFill));
    // The picture covers 200 × 100 px on screen, reaching 100 px sideways and 50 px up and down
    // from (960, 540). Offsets of 95 and 45 therefore fall just inside it, 105 and 55 just
    // outside.
    EXPECT_TRUE(near(picture, 960 + 95, 540 + 45, Qt::red));
    EXPECT_TRUE(near(picture, 960 - 95, 540 - 45, Qt::red));
    EXPECT_TRUE(near(picture, 960 + 105, 540, kFill));
    EXPECT_TRUE(near(picture, 960, 540 + 55, kFill));
    // After the last key the picture holds its pose (x 150: 200 px further right).
    const QImage last = videoFrame(rig.in, 59);
    EXPECT_EQ(last, videoFrame(rig.in, 30));
    // The bone has moved 100 units from the camera's x of 50, and zoom 2 turns that into 200 px:
    // 960 + 200 = 1160, the middle of the picture.
    EXPECT_TRUE(near(last, 1160, 540, Qt::red));

    // A background covers the whole surface: a 2:1 picture scaled by 21.6, centred, red meeting blue
    // in the middle.
    rig.in.backgroundImage = Blob(test::twoColourDataUrl(100, 50, Qt::blue, Qt::yellow));
    picture = videoFrame(rig.in, 0);
    EXPECT_TRUE(near(picture, 0, 0, Qt::blue));
    EXPECT_TRUE(near(picture, 0, 1079, Qt::blue));
    // Height decides the scale: 1080 / 50 = 21.6, which makes the background 2160 px wide and cuts
    // 120 px off each side. Its halves meet at x 960 although the camera stands at 50, so the
    // camera does not move it. Row 10 lies well clear of the red picture, which starts at row 490.
    EXPECT_TRUE(near(picture, 950, 10, Qt::blue));
    EXPECT_TRUE(near(picture, 970, 10, Qt::yellow));
    EXPECT_TRUE(near(picture, 1919, 1079, Qt::yellow));
    EXPECT_TRUE(near(picture, 960, 540, Qt::red));
}

TEST(VideoExport, TheFileHoldsExactlyDurationFramesOfVp8AtTheFrameRate) {
    QTemporaryDir dir;
    ExportRig rig;
    const BoneId b = rig.addBone(0, 0);
    rig.attach(b, test::pngDataUrl(100, 100, Qt::green), 100, 100);
    rig.key(b, 0, 0, 0);
    rig.key(b, 10, 300, 0, 90);  // the last key well before the end
    rig.in.duration = 30;
    rig.in.fps = 25;
    const QString path = dir.filePath("walk.webm");
    const auto size = exportTo(rig.in, path);
    ASSERT_TRUE(size) << size.error();
    EXPECT_EQ(QFileInfo(path).size(), static_cast<qint64>(*size));

    const Json info = probe(path);
    const Json& stream = info["streams"][0];
    EXPECT_EQ(stream["codec_name"], "vp8");
    EXPECT_EQ(stream["width"], 1920);
    EXPECT_EQ(stream["height"], 1080);
    EXPECT_EQ(stream["r_frame_rate"], "25/1");
    // ffprobe prints the frame count and the duration as JSON strings but width and height as
    // numbers, hence the quotes here and the atof below.
    EXPECT_EQ(stream["nb_read_frames"], "30");
    EXPECT_NE(info["format"]["format_name"].get<std::string>().find("webm"), std::string::npos);
    // 30 frames at 25 per second last 1.2 s; the tolerance is a little more than one frame of 0.04
    // s.
    EXPECT_NEAR(std::atof(info["format"]["duration"].get<std::string>().c_str()), 30 / 25.0, 0.05);
}

TEST(VideoExport, TheEncoderSpendsFiveMegabitsPerSecond) {
    // Busy content for three seconds: a large noise picture turning and crossing the screen.
    QTemporaryDir dir;
    ExportRig rig;
    const BoneId b = rig.addBone(-400, 0);
    rig.attach(b, noiseDataUrl(512), 1200, 1200);
    rig.key(b, 0, -400, 0, 0);
    // The second key sits on the last frame, 71 of 0 to 71, so the picture keeps moving to the end
    // and no still stretch lowers the bit rate.
    rig.key(b, 71, 400, 100, 180);
    rig.in.duration = 72;
    rig.in.fps = 24;
    const QString path = dir.filePath("busy.webm");
    const auto size = exportTo(rig.in, path);
    ASSERT_TRUE(size) << size.error();
    const Json info = probe(path);
    EXPECT_EQ(info["streams"][0]["nb_read_frames"], "72");
    const double seconds = std::atof(info["format"]["duration"].get<std::string>().c_str());
    // Uses the size of the whole file, container included. Over 3 s the limits below allow about
    // 1.5 to 2.25 MB.
    const double bitRate = static_cast<double>(*size) * 8 / seconds;
    EXPECT_GT(bitRate, 4'000'000);
    EXPECT_LT(bitRate, 6'000'000);
}

TEST(ExportFailures, ABrokenImageStopsEachExportWithItsMessage) {
    const std::string broken = "data:image/png;base64,AAAAAAAA";
    ExportRig rig;
    rig.attach(rig.addBone(0, 0), test::pngDataUrl(10, 10, Qt::red), 10, 10, "body");
    // The sound picture is attached first under another name, so the video's message must name the
    // attachment that failed, not simply the first one.
    rig.attach(rig.addBone(20, 0), broken, 10, 10, "arm");
    rig.in.duration = 3;
    rig.in.frameWidth = rig.in.frameHeight = 64;
    QTemporaryDir dir;

    const auto sheet = exportSpriteSheet(rig.in);
    ASSERT_FALSE(sheet);
    EXPECT_EQ(sheet.error(), "Failed to preload image for sprite sheet export");
    const auto sequence = exportPngSequence(rig.in);
    ASSERT_FALSE(sequence);
    EXPECT_EQ(sequence.error(), "Failed to preload image for PNG sequence export");
    auto video = exportTo(rig.in, dir.filePath("a.webm"));
    ASSERT_FALSE(video);
    EXPECT_EQ(video.error(), "Failed to load attachment image: arm");

    // A broken background: the PNG sequence fails only when it draws it; the video always does.
    rig.in.attachments.pop_back();
    rig.in.backgroundImage = Blob(broken);
    EXPECT_TRUE(exportPngSequence(rig.in));
    rig.in.includeBackground = true;
    const auto withBackground = exportPngSequence(rig.in);
    ASSERT_FALSE(withBackground);
    EXPECT_EQ(withBackground.error(), "Failed to preload image for PNG sequence export");
    video = exportTo(rig.in, dir.filePath("b.webm"));
    ASSERT_FALSE(video);
    EXPECT_EQ(video.error(), "Failed to load background image");
    // Shows that the folder is absent beforehand, so the same check after the export speaks about
    // the export alone.
    EXPECT_FALSE(QDir(dir.filePath("out")).exists());
    EXPECT_FALSE(exportPngSequenceToFolder(rig.in, dir.filePath("out").toStdString()));
    EXPECT_FALSE(QDir(dir.filePath("out")).exists()) << "a failed export leaves no folder behind";
}

TEST(ExportFailures, AProgressCallbackThatAnswersFalseStopsEveryExport) {
    ExportRig rig;
    rig.attach(rig.addBone(0, 0), test::pngDataUrl(10, 10, Qt::red), 10, 10);
    rig.in.duration = 40;
    rig.in.frameWidth = rig.in.frameHeight = 64;
    std::atomic<int> calls{0};
    // Answers false once three frames are reported done, and checks that each exporter counts
    // against the clip's full 40 frames. The counter is shared by all five exports below.
    const ExportProgress stopAtThree = [&](int done, int total) {
        ++calls;
        EXPECT_EQ(total, 40);
        return done < 3;
    };
    QTemporaryDir dir;
    const auto sheet = exportSpriteSheet(rig.in, stopAtThree);
    ASSERT_FALSE(sheet);
    EXPECT_EQ(sheet.error(), kExportCancelled);
    const auto sequence = exportPngSequence(rig.in, stopAtThree);
    ASSERT_FALSE(sequence);
    EXPECT_EQ(sequence.error(), kExportCancelled);
    const auto video = exportTo(rig.in, dir.filePath("a.webm"), stopAtThree);
    ASSERT_FALSE(video);
    EXPECT_EQ(video.error(), kExportCancelled);
    const auto lottie = exportLottie({{"clip", "clip", rig.in}}, LottieOptions{}, stopAtThree);
    ASSERT_FALSE(lottie);
    EXPECT_EQ(lottie.error(), kExportCancelled);
    const auto skeleton = buildDragonBones({{"clip", "clip", rig.in}}, "clip", stopAtThree);
    ASSERT_FALSE(skeleton);
    EXPECT_EQ(skeleton.error(), kExportCancelled);
    // Five exports run to the end with one call per frame would make 200 calls.
    EXPECT_LT(calls.load(), 5 * 40) << "the exports stopped early";

    // Stopped while frames are written into a folder: the files and folders it made go again; a file
    // that was there before stays.
    QDir(dir.path()).mkdir("out");
    int seen = 0;
    // The first four calls answer true and the fifth false, so the export is stopped part-way and
    // not at its first report.
    auto status = exportPngSequenceToFolder(rig.in, dir.filePath("out").toStdString(), [&](int, int) { return ++seen < 5; });
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), kExportCancelled);
    // Hidden entries are listed too, so a leftover dot file would also fail the check.
    EXPECT_TRUE(QDir(dir.filePath("out")).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    // Neither "new" nor "out" exists yet, so the export has two levels of folder to create, and
    // the check is on the outer one.
    status = exportPngSequenceToFolder(rig.in, dir.filePath("new/out").toStdString(), [&](int, int) { return false; });
    ASSERT_FALSE(status);
    EXPECT_FALSE(QDir(dir.filePath("new")).exists()) << "nor the folders it made";
}

}  // namespace
}  // namespace quorvant
