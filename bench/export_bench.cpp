// Export speed on the 12-bone benchmark rig (bench/rig; 120 frames at 1024 × 1024, 24 fps), each
// beside its floor measured in the same run:
//   - PNG sequence and sprite sheet, and PNG encoding alone of the same frames with the same settings
//     on every core;
//   - the 1080p video, and the ffmpeg program encoding the same raw frames with the same VP8 settings.
//   - MP4 1080p with a 5-second sound beside the ffmpeg program encoding the same raw frames and sound
//     with the same settings; GIF at 512 × 512; WebM with and without sound;
//   - the runtime exports (Lottie, DragonBones) of the same frames, with their sizes beside the PNG
//     sequence's and the sprite sheet's.
// bench/run.sh makes the rig and passes its path in QUORVANT_BENCH_RIG.
#include <benchmark/benchmark.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

extern "C" {
#include <libswscale/swscale.h>
}

#include "core/Document.h"
#include "export/DragonBones.h"
#include "export/Export.h"
#include "export/Lottie.h"
#include "export/PngSequence.h"
#include "export/SpriteSheet.h"
#include "export/Video.h"
#include "project/FileAccess.h"
#include "project/ProjectFlows.h"
#include "render/DataUrl.h"

namespace {

using namespace quorvant;

constexpr int kFrames = 120;  // frames 0..119: the rig's last key (120) closes the loop
// Shared by the three exports, so that their frame rates cover the same frames as the encode-only
// runs.
const FrameRange kRange{0, kFrames - 1};

const ExportInputs& rig() {
    // Runs once, on the first call, and all benchmarks share the result. They call rig() ahead of
    // their timed loops, so loading the project is not measured. Without a rig none of them can
    // run, hence the exit.
    static const ExportInputs inputs = [] {
        const char* path = std::getenv("QUORVANT_BENCH_RIG");
        if (!path) {
            std::fprintf(stderr, "QUORVANT_BENCH_RIG is not set: run bench/run.sh\n");
            std::exit(2);
        }
        NoDialogs dialogs;
        FileAccess files(dialogs);
        Document doc;
        ProjectFlows flows(doc, files, nullptr);
        if (auto opened = flows.openPath(path); !opened) {
            std::fprintf(stderr, "cannot open the rig: %s\n", opened.error().c_str());
            std::exit(2);
        }
        // The returned inputs outlive doc, which is destroyed when this lambda ends, so they must
        // not refer back into it.
        ExportInputs in = exportInputsFrom(doc);
        in.frameWidth = in.frameHeight = 1024;
        // Done here so that loading the images does not fall into the first export's time.
        preloadImages(in);
        return in;
    }();
    return inputs;
}

void framesPerSecond(benchmark::State& state) {
    // kIsRate divides the count by the measured time: one pass of 120 frames in 4 s shows as 30
    // frames/s.
    state.counters["frames/s"] = benchmark::Counter(double(kFrames) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_PngSequence(benchmark::State& state) {
    const ExportInputs& in = rig();
    for (auto _ : state) {
        auto zip = exportPngSequence(in, {}, kRange);
        if (!zip) state.SkipWithError(zip.error().c_str());
        else state.counters["KB"] = double(zip->size()) / 1024;
        benchmark::DoNotOptimize(zip);
    }
    framesPerSecond(state);
}

void BM_SpriteSheet(benchmark::State& state) {
    const ExportInputs& in = rig();
    for (auto _ : state) {
        auto zip = exportSpriteSheet(in, {}, kRange);
        if (!zip) state.SkipWithError(zip.error().c_str());
        else state.counters["KB"] = double(zip->size()) / 1024;
        benchmark::DoNotOptimize(zip);
    }
    framesPerSecond(state);
}

// The skeleton as Lottie (all frames, every clip of the rig), with its size beside the PNG sequence's.
void BM_Lottie(benchmark::State& state) {
    const ExportInputs& in = rig();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto json = exportLottie({{"animation", "animation", in}}, LottieOptions{1024, 1024, "rig"});
        if (!json) state.SkipWithError(json.error().c_str());
        else bytes = json->size();
        benchmark::DoNotOptimize(json);
    }
    state.counters["KB"] = double(bytes) / 1024;
}

// The skeleton as DragonBones data (skeleton, atlas and its texture), in one ZIP as the editor saves it.
void BM_DragonBones(benchmark::State& state) {
    const ExportInputs& in = rig();
    QTemporaryDir dir;
    const std::string path = dir.filePath("rig.zip").toStdString();
    for (auto _ : state) {
        const auto files = buildDragonBones({{"animation", "animation", in}}, "rig");
        if (!files) {
            state.SkipWithError(files.error().c_str());
            break;
        }
        if (const Status written = writeDragonBones(*files, path); !written) state.SkipWithError(written.error().c_str());
    }
    state.counters["KB"] = double(QFile(QString::fromStdString(path)).size()) / 1024;
}

// The PNG sequence's frames, drawn once, then only encoded, with the export's settings, on every core.
void BM_PngEncodeOnly(benchmark::State& state) {
    const ExportInputs& in = rig();
    std::vector<QImage> frames;
    const Framing framing = framingOf(fitToFrame(in, static_cast<int>(exportFrameCount(in)), in.frameWidth, in.frameHeight));
    for (int n = 0; n < kFrames; ++n) {
        QImage surface(in.frameWidth, in.frameHeight, QImage::Format_ARGB32_Premultiplied);
        renderFrame(surface, rigOf(in), n, framing);
        frames.push_back(std::move(surface));
    }
    const int threads = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    for (auto _ : state) {
        std::atomic<int> next{0};
        std::atomic<qint64> bytes{0};
        const auto encode = [&] {
            for (int n = next++; n < kFrames; n = next++) bytes += encodePng(frames[static_cast<std::size_t>(n)])->size();
        };
        std::vector<std::thread> pool;
        for (int i = 1; i < threads; ++i) pool.emplace_back(encode);
        encode();
        for (auto& t : pool) t.join();
        benchmark::DoNotOptimize(bytes.load());
    }
    framesPerSecond(state);
}

void BM_Video(benchmark::State& state) {
    ExportInputs in = rig();
    QTemporaryDir dir;
    const QByteArray path = dir.filePath("rig.webm").toLocal8Bit();
    for (auto _ : state) {
        // O_TRUNC empties the file for each pass. The descriptor stays ours and is closed once the
        // export has returned.
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        auto written = exportVideo(in, fd, {}, kRange);
        ::close(fd);
        if (!written) state.SkipWithError(written.error().c_str());
    }
    framesPerSecond(state);
}

// The 120 video frames as raw YUV 4:2:0 at 1080p (what the export hands its encoder), for the ffmpeg
// program to encode.
void writeRawFrames(const ExportInputs& in, const QString& raw) {
    QFile out(raw);
    out.open(QIODevice::WriteOnly);
    SwsContext* convert = sws_getContext(kVideoWidth, kVideoHeight, AV_PIX_FMT_BGRA, kVideoWidth, kVideoHeight,
                                         AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    QByteArray yuv(kVideoWidth * kVideoHeight * 3 / 2, '\0');
    auto* y = reinterpret_cast<uint8_t*>(yuv.data());
    uint8_t* planes[3] = {y, y + kVideoWidth * kVideoHeight, y + kVideoWidth * kVideoHeight * 5 / 4};
    const int strides[3] = {kVideoWidth, kVideoWidth / 2, kVideoWidth / 2};
    for (int n = 0; n < kFrames; ++n) {
        const QImage frame = videoFrame(in, n);
        const uint8_t* source[1] = {frame.constBits()};
        const int sourceStride[1] = {static_cast<int>(frame.bytesPerLine())};
        sws_scale(convert, source, sourceStride, 0, kVideoHeight, planes, strides);
        out.write(yuv);
    }
    sws_freeContext(convert);
}

// Times the ffmpeg program encoding the rig's 120 frames, given as raw YUV 4:2:0 at 1080p and
// `fps` (what the export hands its encoder), with `encoding` (its codec options, other inputs and
// output).
void timeFfmpeg(benchmark::State& state, int fps, const std::function<QStringList(const QString& folder)>& encoding) {
    QTemporaryDir dir;
    const QString raw = dir.filePath("frames.yuv");
    writeRawFrames(rig(), raw);
    const QStringList args = QStringList{"-v",      "error", "-y",        "-f", "rawvideo",           "-pix_fmt",
                                         "yuv420p", "-s",    "1920x1080", "-r", QString::number(fps), "-i",
                                         raw} +
                             encoding(dir.path());
    for (auto _ : state) {
        QProcess ffmpeg;
        ffmpeg.start("ffmpeg", args);
        if (!ffmpeg.waitForFinished(600000) || ffmpeg.exitCode() != 0)
            state.SkipWithError(("ffmpeg failed: " + ffmpeg.readAllStandardError().toStdString()).c_str());
    }
    framesPerSecond(state);
}

// The ffmpeg program encoding the same frames with the same VP8 settings, on its own threads.
void BM_FfmpegEncodeOnly(benchmark::State& state) {
    timeFfmpeg(state, rig().fps, [](const QString& folder) {
        return QStringList{"-c:v",
                           "libvpx",
                           "-b:v",
                           "5M",
                           "-minrate",
                           "5M",
                           "-maxrate",
                           "5M",
                           "-bufsize",
                           "5M",
                           "-qmin",
                           "0",
                           "-qmax",
                           "63",
                           "-deadline",
                           "realtime",
                           "-cpu-used",
                           "-4",
                           "-undershoot-pct",
                           "0",
                           "-f",
                           "webm",
                           folder + "/ffmpeg.webm"};
    });
}

// A 5-second tone made by the ffmpeg program, as the clip's preview audio.
const QString& toneFile() {
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString file = dir.filePath("tone.wav");
        QProcess ffmpeg;
        ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=5:sample_rate=48000",
                                "-ac", "2", file});
        ffmpeg.waitForFinished(60000);
        return file;
    }();
    return path;
}
ExportInputs rigWithSound() {
    ExportInputs in = rig();
    QFile wav(toneFile());
    wav.open(QIODevice::ReadOnly);
    in.audioData = Blob(encodeDataUrl(wav.readAll(), "audio/wav"));
    in.audioVolume = 1;
    return in;
}

// The export in one format, size and sound (args: format, width, height, with sound).
void BM_VideoFormat(benchmark::State& state) {
    const auto format = static_cast<VideoFormat>(state.range(0));
    VideoOptions options{format, static_cast<int>(state.range(1)), static_cast<int>(state.range(2)), false, state.range(3) != 0};
    const ExportInputs in = options.audio ? rigWithSound() : rig();
    const char* names[] = {"webm", "mp4", "gif", "webm"};
    QTemporaryDir dir;
    const QByteArray path = dir.filePath(QString("rig.") + names[state.range(0)]).toLocal8Bit();
    for (auto _ : state) {
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        auto written = exportVideo(in, fd, {}, kRange, options);
        ::close(fd);
        if (!written) state.SkipWithError(written.error().c_str());
    }
    framesPerSecond(state);
}

// The ffmpeg program encoding the same frames and the same tone into an MP4 with the export's
// settings (x264 veryfast at its bit rate without a rate cap, AAC, faststart).
void BM_FfmpegMp4EncodeOnly(benchmark::State& state) {
    const int fps = rig().fps;
    timeFfmpeg(state, fps, [fps](const QString& folder) {
        const QString rate = QString::number(static_cast<long long>(1920.0 * 1080 * fps * 0.1));
        return QStringList{"-i",         toneFile(), "-c:v",      "libx264",   "-preset",    "veryfast",
                           "-profile:v", "high",     "-b:v",      rate,        "-g",         QString::number(fps * 2),
                           "-c:a",       "aac",      "-b:a",      "192k",      "-ar",        "48000",
                           "-ac",        "2",        "-shortest", "-movflags", "+faststart", folder + "/ffmpeg.mp4"};
    });
}

BENCHMARK(BM_PngSequence)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Lottie)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_DragonBones)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_PngEncodeOnly)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SpriteSheet)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Video)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
// MP4 1080p with sound beside ffmpeg alone; GIF 512 × 512; WebM 1080p with and without sound.
BENCHMARK(BM_VideoFormat)
    ->Args({1, 1920, 1080, 1})
    ->Args({2, 512, 512, 0})
    ->Args({0, 1920, 1080, 1})
    ->Args({0, 1920, 1080, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_FfmpegMp4EncodeOnly)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_FfmpegEncodeOnly)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
