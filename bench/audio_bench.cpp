// Waveform decode of a five-minute MP3: decoding to samples and the 240 peaks.
#include <benchmark/benchmark.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdlib>

#include "timeline/AudioDecode.h"
#include "timeline/TimelineDrawing.h"

namespace {

using namespace quorvant;

QByteArray fiveMinuteMp3() {
    static QTemporaryDir dir;
    const QString path = dir.filePath("five-minutes.mp3");
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=330:sample_rate=44100:duration=300",
                            "-ac", "2", "-b:a", "192k", path});
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0) std::abort();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) std::abort();
    return file.readAll();
}

void BM_WaveformDecode_FiveMinuteMp3(benchmark::State& state) {
    const QByteArray mp3 = fiveMinuteMp3();
    for (auto _ : state) {
        auto audio = decodeAudio(mp3);
        if (!audio) state.SkipWithError(audio.error().c_str());
        benchmark::DoNotOptimize(computePeaks(audio->firstChannel, kWaveformPeaks));
    }
    state.counters["file_MB"] = mp3.size() / (1024.0 * 1024.0);
}
BENCHMARK(BM_WaveformDecode_FiveMinuteMp3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
