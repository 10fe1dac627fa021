// Export speed on the 12-bone benchmark rig (bench/rig; 120 frames at 1024 × 1024, 24 fps), each
// beside its floor measured in the same run:
//   - PNG sequence and sprite sheet, and PNG encoding alone of the same frames with the same settings
//     on every core;
//   - the 1080p video, and the ffmpeg program encoding the same raw frames with the same VP8 settings.
//   - the runtime exports (Lottie, DragonBones) of the same frames, with their sizes beside the PNG
//     sequence's and the sprite sheet's.
// bench/run.sh makes the rig and passes its path in QUORVANT_BENCH_RIG.
#include <benchmark/benchmark.h>

#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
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
#include "viewport/PoolPainting.h"

namespace {

using namespace quorvant;

constexpr int kFrames = 120;  // frames 0..119: the rig's last key (120) closes the loop
const FrameRange kRange{0, kFrames - 1};

const ExportInputs& rig() {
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
        ExportInputs in = exportInputsFrom(doc);
        in.frameWidth = in.frameHeight = 1024;
        preloadImages(in);
        return in;
    }();
    return inputs;
}

void framesPerSecond(benchmark::State& state) {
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
    const FrameMapping mapping = fitToFrame(in, exportFrameCount(in), in.frameWidth, in.frameHeight);
    for (int n = 0; n < kFrames; ++n) {
        QImage surface(in.frameWidth, in.frameHeight, QImage::Format_ARGB32_Premultiplied);
        surface.fill(Qt::transparent);
        QPainter painter(&surface);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        drawAttachments(painter, in, samplePose(in.bones, in.keyframes, n), mapping);
        painter.end();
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
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        auto written = exportVideo(in, fd, {}, kRange);
        ::close(fd);
        if (!written) state.SkipWithError(written.error().c_str());
    }
    framesPerSecond(state);
}

// The same 120 video frames as raw YUV 4:2:0 (what the export hands its encoder), encoded by the
// ffmpeg program with the same VP8 settings, one thread.
void BM_FfmpegEncodeOnly(benchmark::State& state) {
    const ExportInputs& in = rig();
    QTemporaryDir dir;
    const QString raw = dir.filePath("frames.yuv");
    {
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
    const QStringList args = {"-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "1920x1080",
                              "-r", QString::number(in.fps), "-i", raw, "-c:v", "libvpx", "-b:v", "5M",
                              "-minrate", "5M", "-maxrate", "5M", "-bufsize", "5M", "-qmin", "0", "-qmax", "63",
                              "-deadline", "realtime", "-cpu-used", "8", "-undershoot-pct", "0", "-threads", "1",
                              "-f", "webm", dir.filePath("ffmpeg.webm")};
    for (auto _ : state) {
        QProcess ffmpeg;
        ffmpeg.start("ffmpeg", args);
        if (!ffmpeg.waitForFinished(600000) || ffmpeg.exitCode() != 0)
            state.SkipWithError(("ffmpeg failed: " + ffmpeg.readAllStandardError().toStdString()).c_str());
    }
    framesPerSecond(state);
}

BENCHMARK(BM_PngSequence)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Lottie)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_DragonBones)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_PngEncodeOnly)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SpriteSheet)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Video)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_FfmpegEncodeOnly)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
