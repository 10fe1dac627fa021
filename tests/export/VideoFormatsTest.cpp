// The video export's formats, sizes, framing and sound, checked as players see them: ffprobe for the
// streams and containers, and ffmpeg decoding the pictures and the sound.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <numeric>
#include <tuple>
#include <utility>
#include <vector>

#include "../PixelHelpers.h"
#include "../project/ZipEntries.h"
#include "ExportRig.h"
#include "ToneWav.h"
#include "core/Json.h"
#include "export/PngSequence.h"
#include "export/Video.h"

namespace quorvant {
namespace {

using test::ExportRig;

Result<std::uint64_t> exportTo(const ExportInputs& in, const QString& path, const VideoOptions& options, bool shouldWork = true) {
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return Error{"cannot open " + path.toStdString()};
    auto written = exportVideo(in, fd, {}, std::nullopt, options);
    ::close(fd);
    if (!written && shouldWork) ADD_FAILURE() << path.toStdString() << ": " << written.error();
    return written;
}

QByteArray run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    EXPECT_TRUE(p.waitForFinished(120000));
    EXPECT_EQ(p.exitCode(), 0) << program.toStdString() << ": " << p.readAllStandardError().toStdString();
    return p.readAllStandardOutput();
}

// ffprobe's view of every stream and of the container.
Json probe(const QString& path) {
    return Json::parse(run("ffprobe", {"-v", "error", "-count_frames", "-show_entries",
                                       "stream=codec_type,codec_name,width,height,pix_fmt,nb_read_frames,duration,sample_rate,"
                                       "channels:format=format_name,duration",
                                       "-of", "json", path})
                           .toStdString());
}
Json streamOf(const Json& probed, const std::string& type) {
    for (const Json& s : probed["streams"]) {
        if (s["codec_type"] == type) return s;
    }
    return Json();
}

// Frame `n` decoded as RGBA (with the VP9 decoder that keeps the alpha channel when asked).
QImage decodedFrame(const QString& path, int n, int w, int h, bool alpha = false) {
    QStringList args{"-v", "error"};
    if (alpha)
        args << "-c:v"
             << "libvpx-vp9";
    args << "-i" << path << "-vf" << QString("select=eq(n\\,%1)").arg(n) << "-frames:v"
         << "1"
         << "-pix_fmt"
         << "rgba"
         << "-f"
         << "rawvideo"
         << "-";
    const QByteArray raw = run("ffmpeg", args);
    EXPECT_EQ(raw.size(), w * h * 4);
    if (raw.size() != w * h * 4) return {};
    return QImage(reinterpret_cast<const uchar*>(raw.constData()), w, h, QImage::Format_RGBA8888).copy();
}

// A red square that moves right over 48 frames (2 s at 24 fps), the camera on it.
ExportRig movingSquare() {
    ExportRig rig;
    const BoneId b = rig.addBone(0, 0);
    rig.attach(b, test::pngDataUrl(80, 80, Qt::red), 160, 160);
    rig.key(b, 0, -100, 0);
    rig.key(b, 47, 100, 0);
    rig.in.duration = 48;
    rig.in.fps = 24;
    return rig;
}

TEST(VideoFormats, TheSoundIsThePreviewsShiftedByTheOffsetAndAsLongAsTheVideo) {
    QTemporaryDir dir;
    const struct {
        const char* file;
        const char* codec;
        double silence;  // in the track
        int offset;      // frames
        double heard;    // where the tone starts in the video, seconds
    } cases[] = {
        {"late.webm", "opus", 0, 12, 0.5},     // a positive offset starts with silence
        {"early.mp4", "aac", 0.5, -6, 0.25},   // a negative one cuts the track's start
        {"long.webm", "opus", 0.25, 0, 0.25},  // the track is longer than the video: cut
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ExportRig rig = movingSquare();
        rig.in.audioData = Blob(test::toneWavDataUrl(c.silence, c.file == std::string("long.webm") ? 5 : 1));
        rig.in.audioOffsetFrames = c.offset;
        rig.in.audioVolume = 0.8;
        VideoOptions options;
        options.format = videoFormatForPath(c.file, false);
        options.width = 320;
        options.height = 180;
        const QString path = dir.filePath(c.file);
        ASSERT_TRUE(exportTo(rig.in, path, options));
        const Json probed = probe(path);
        const Json audio = streamOf(probed, "audio");
        ASSERT_TRUE(audio.is_object());
        EXPECT_EQ(audio["codec_name"], c.codec);
        EXPECT_EQ(audio["sample_rate"], "48000");
        const std::vector<float> sound = test::decodedSound(path);
        EXPECT_NEAR(double(sound.size()) / 48000, 2.0, 1.0 / 24) << "within a frame of the video's 2 s";
        EXPECT_NEAR(test::onset(sound), c.heard, 0.01);
        float peak = 0;
        for (float v : sound) peak = std::max(peak, std::fabs(v));
        EXPECT_NEAR(peak, 0.5 * 0.8, 0.08) << "at the preview's volume";
    }

    // Without sound when asked, and always in a GIF.
    ExportRig rig = movingSquare();
    rig.in.audioData = Blob(test::toneWavDataUrl(0, 1));
    VideoOptions silent;
    silent.width = 320;
    silent.height = 180;
    silent.audio = false;
    ASSERT_TRUE(exportTo(rig.in, dir.filePath("silent.webm"), silent));
    EXPECT_FALSE(streamOf(probe(dir.filePath("silent.webm")), "audio").is_object());
    VideoOptions gif = silent;
    gif.audio = true;
    gif.format = VideoFormat::Gif;
    ASSERT_TRUE(exportTo(rig.in, dir.filePath("a.gif"), gif));
    EXPECT_FALSE(streamOf(probe(dir.filePath("a.gif")), "audio").is_object());
}

TEST(VideoFormats, EachFormatIsWhatPlayersExpect) {
    QTemporaryDir dir;
    ExportRig rig = movingSquare();

    // MP4: H.264 in yuv420p, its index before its media so that it plays while it downloads.
    VideoOptions mp4;
    mp4.format = VideoFormat::Mp4;
    mp4.width = 640;
    mp4.height = 360;
    ASSERT_TRUE(exportTo(rig.in, dir.filePath("a.mp4"), mp4));
    Json video = streamOf(probe(dir.filePath("a.mp4")), "video");
    EXPECT_EQ(video["codec_name"], "h264");
    EXPECT_EQ(video["pix_fmt"], "yuv420p");
    EXPECT_EQ(video["width"], 640);
    EXPECT_EQ(video["height"], 360);
    EXPECT_EQ(video["nb_read_frames"], "48");
    QFile file(dir.filePath("a.mp4"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_LT(bytes.indexOf("moov"), bytes.indexOf("mdat")) << "faststart";
    EXPECT_EQ(videoOptionsProblem(VideoOptions{VideoFormat::Mp4, 641, 360, false, true}),
              "MP4 and WebM video need an even width and height");

    // GIF: every frame, looping for ever.
    VideoOptions gif;
    gif.format = VideoFormat::Gif;
    gif.width = 200;
    gif.height = 120;
    ASSERT_TRUE(exportTo(rig.in, dir.filePath("a.gif"), gif));
    video = streamOf(probe(dir.filePath("a.gif")), "video");
    EXPECT_EQ(video["codec_name"], "gif");
    EXPECT_EQ(video["nb_read_frames"], "48");
    QFile gifFile(dir.filePath("a.gif"));
    ASSERT_TRUE(gifFile.open(QIODevice::ReadOnly));
    const QByteArray gifBytes = gifFile.readAll();
    const qsizetype netscape = gifBytes.indexOf("NETSCAPE2.0");
    ASSERT_GE(netscape, 0) << "the looping extension";
    EXPECT_EQ(gifBytes.mid(netscape + 11, 4), QByteArray("\x03\x01\x00\x00", 4)) << "a loop count of 0: for ever";
    const QImage gifFrame = decodedFrame(dir.filePath("a.gif"), 24, 200, 120);
    EXPECT_TRUE(test::near(gifFrame, 100, 60, Qt::red, 40)) << "the square in the middle at frame 24";
    {
        // Progress counts the GIF's frames once, though they are drawn twice (palette, then file).
        std::vector<std::pair<int, int>> reports;
        const int fd = ::open(dir.filePath("progress.gif").toLocal8Bit().constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC,
                              0644);
        ASSERT_TRUE(exportVideo(
                        rig.in, fd, [&](int done, int total) { return reports.emplace_back(done, total), true; }, std::nullopt,
                        gif)
                        .ok());
        ::close(fd);
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back(), std::make_pair(48, 48));
        for (std::size_t i = 1; i < reports.size(); ++i) {
            EXPECT_GE(reports[i].first, reports[i - 1].first);
            EXPECT_EQ(reports[i].second, 48);
        }
    }
    // The frames' delays (hundredths of a second) as a player reads them: the animation's speed, the
    // last frame lasting to its end; above 50 fps every second frame, none shorter than two hundredths.
    const auto gifDelays = [&](const QString& path) {
        std::vector<int> delays;
        const QList<QByteArray> lines =
            run("ffprobe", {"-v", "error", "-show_entries", "packet=duration", "-of", "csv=p=0", path}).trimmed().split('\n');
        for (const QByteArray& line : lines) delays.push_back(line.trimmed().toInt());
        return delays;
    };
    for (const auto& [fps, frames, shown] : {std::tuple{24, 48, 48}, std::tuple{60, 48, 24}, std::tuple{120, 48, 16}}) {
        SCOPED_TRACE(fps);
        ExportRig fast = movingSquare();
        fast.in.fps = fps;
        ASSERT_EQ(fast.in.duration, frames);
        ASSERT_TRUE(exportTo(fast.in, dir.filePath("fast.gif"), gif));
        const std::vector<int> delays = gifDelays(dir.filePath("fast.gif"));
        EXPECT_EQ(delays.size(), static_cast<std::size_t>(shown));
        int total = 0;
        for (int d : delays) {
            EXPECT_GE(d, 2);
            total += d;
        }
        EXPECT_EQ(total, std::lround(frames * 100.0 / fps)) << "the loop lasts as long as the animation";
    }
    {
        // Frames 2-4 at 30 fps: a tenth of a second, however the frames' times round.
        ExportRig thirty = movingSquare();
        thirty.in.fps = 30;
        const int fd = ::open(dir.filePath("piece.gif").toLocal8Bit().constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_TRUE(exportVideo(thirty.in, fd, {}, FrameRange{2, 4}, gif).ok());
        ::close(fd);
        const std::vector<int> delays = gifDelays(dir.filePath("piece.gif"));
        EXPECT_EQ(delays.size(), 3u);
        EXPECT_EQ(std::accumulate(delays.begin(), delays.end(), 0), 10);
    }

    // Transparent WebM: VP9 with alpha; the corners see through, the character is opaque.
    VideoOptions clear;
    clear.format = VideoFormat::TransparentWebM;
    clear.width = 320;
    clear.height = 180;
    ASSERT_TRUE(exportTo(rig.in, dir.filePath("clear.webm"), clear));
    EXPECT_EQ(streamOf(probe(dir.filePath("clear.webm")), "video")["codec_name"], "vp9");
    const QImage frame = decodedFrame(dir.filePath("clear.webm"), 24, 320, 180, true);
    ASSERT_FALSE(frame.isNull());
    for (const QPoint corner : {QPoint(2, 2), QPoint(317, 2), QPoint(2, 177), QPoint(317, 177)})
        EXPECT_LT(qAlpha(frame.pixel(corner)), 16) << corner.x() << "," << corner.y();
    EXPECT_GT(qAlpha(frame.pixel(160, 90)), 240);
    EXPECT_GT(qRed(frame.pixel(160, 90)), 200);

    // A clip of one frame is one frame in every format.
    ExportRig one = movingSquare();
    one.in.duration = 1;
    one.in.audioData = Blob(test::toneWavDataUrl(0, 1));
    for (const char* name : {"one.webm", "one.mp4", "one.gif"}) {
        SCOPED_TRACE(name);
        VideoOptions o;
        o.format = videoFormatForPath(name, false);
        o.width = 160;
        o.height = 90;
        ASSERT_TRUE(exportTo(one.in, dir.filePath(name), o));
        EXPECT_EQ(streamOf(probe(dir.filePath(name)), "video")["nb_read_frames"], "1");
    }
}

// An export is reproducible: the same inputs give the same file, byte for byte, in every format, with
// sound and without (a WebM once carried a random segment id, so no two exports of a clip matched).
TEST(VideoFormats, TheSameInputsGiveTheSameFileInEveryFormat) {
    QTemporaryDir dir;
    ExportRig rig = movingSquare();
    rig.in.audioData = Blob(test::toneWavDataUrl(0, 2));
    for (const char* name : {"a.webm", "a.mp4", "a.gif", "clear.webm"}) {
        for (const bool audio : {true, false}) {
            SCOPED_TRACE(std::string(name) + (audio ? " with sound" : " without sound"));
            VideoOptions o;
            o.format = videoFormatForPath(name, std::string(name) == "clear.webm");
            o.width = 160;
            o.height = 90;
            o.audio = audio;
            QByteArray files[2];
            for (QByteArray& bytes : files) {
                ASSERT_TRUE(exportTo(rig.in, dir.filePath(name), o));
                QFile file(dir.filePath(name));
                ASSERT_TRUE(file.open(QIODevice::ReadOnly));
                bytes = file.readAll();
            }
            ASSERT_FALSE(files[0].isEmpty());
            EXPECT_TRUE(files[0] == files[1]);
        }
    }
}

// The pixels where red shows (the square), as an opaque mask.
QRect redBounds(const QImage& image) {
    QRect r;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qAlpha(p) > 128 && qRed(p) > 128 && qGreen(p) < 100) r |= QRect(x, y, 1, 1);
        }
    }
    return r;
}

TEST(VideoFormats, FitFramesTheCharacterAsThePngSequenceDoes) {
    QTemporaryDir dir;
    ExportRig rig = movingSquare();
    rig.in.cameraX = 5000;  // the camera looks elsewhere: only the fit shows the square
    VideoOptions fit;
    fit.format = VideoFormat::Mp4;
    fit.width = 320;
    fit.height = 240;
    fit.fit = true;
    ASSERT_TRUE(exportTo(rig.in, dir.filePath("fit.mp4"), fit));
    ExportInputs sized = rig.in;
    sized.frameWidth = 320;
    sized.frameHeight = 240;
    for (int n : {0, 30, 47}) {
        SCOPED_TRACE(n);
        const auto zip = exportPngSequence(sized, {}, FrameRange{n, n});
        ASSERT_TRUE(zip);
        char name[40];
        std::snprintf(name, sizeof name, "frames/frame_%04d.png", n);
        QImage sequence;
        ASSERT_TRUE(sequence.loadFromData(test::zipEntry(*zip, name).value_or(QByteArray()), "PNG"));
        const QRect want = redBounds(sequence), got = redBounds(decodedFrame(dir.filePath("fit.mp4"), n, 320, 240));
        ASSERT_FALSE(want.isEmpty());
        EXPECT_LE(std::abs(got.left() - want.left()), 2) << got.left() << " vs " << want.left();
        EXPECT_LE(std::abs(got.right() - want.right()), 2) << got.right() << " vs " << want.right();
        EXPECT_LE(std::abs(got.top() - want.top()), 2);
        EXPECT_LE(std::abs(got.bottom() - want.bottom()), 2);
    }
    // Through the camera, the square is not in the picture.
    VideoOptions camera = fit;
    camera.fit = false;
    ASSERT_TRUE(exportTo(rig.in, dir.filePath("camera.mp4"), camera));
    EXPECT_TRUE(redBounds(decodedFrame(dir.filePath("camera.mp4"), 0, 320, 240)).isEmpty());
}

TEST(VideoFormats, ABrokenAudioTrackFailsClearly) {
    QTemporaryDir dir;
    ExportRig rig = movingSquare();
    rig.in.audioData = Blob(encodeDataUrl(QByteArray("RIFF0000WAVEnot really"), "audio/wav"));
    VideoOptions options;
    options.width = 320;
    options.height = 180;
    const auto written = exportTo(rig.in, dir.filePath("broken.webm"), options, false);
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().find("The audio track could not be decoded"), std::string::npos) << written.error();
}

}  // namespace
}  // namespace quorvant
