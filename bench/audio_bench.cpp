// Timeline timing: the waveform decode of a five-minute MP3 (samples and the 240 peaks) and the
// playback clock at 120 fps.
#include <benchmark/benchmark.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdlib>

#include "timeline/AudioDecode.h"
#include "timeline/TimelineDrawing.h"

namespace {

using namespace quorvant;

// Has ffmpeg synthesize a 330 Hz stereo tone, so no audio file has to ship with the benchmark. The
// directory is static and lives until the process exits; a repeated call encodes again and
// overwrites the file (-y).
QByteArray fiveMinuteMp3() {
    static QTemporaryDir dir;
    const QString path = dir.filePath("five-minutes.mp3");
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=330:sample_rate=44100:duration=300", "-ac",
                            "2", "-b:a", "192k", path});
    // The wait also returns false when ffmpeg could not be started, so a machine without it aborts
    // here instead of timing an empty file.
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
    // 300 s at 192 kbit/s is 7.2 million bytes, so this shows about 6.9.
    state.counters["file_MB"] = mp3.size() / (1024.0 * 1024.0);
}
BENCHMARK(BM_WaveformDecode_FiveMinuteMp3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Playback at 120 fps of a 1,000-bone rig keyed every 10 frames, for 10 s of wall time, posing the
// bones on every tick: ticks missed and the worst lateness against the wall clock.
#include <QCoreApplication>
#include <QElapsedTimer>

#include "core/Document.h"
#include "timeline/PlaybackClock.h"

namespace {

void BM_Playback120Fps_1000Bones_10s(benchmark::State& state) {
    for (auto _ : state) {
        Document doc;
        for (int i = 0; i < 1000; ++i) {
            Bone b;
            b.name = "bone_" + std::to_string(i);
            // Chains of ten: bones 0, 10, 20 and so on are roots, and bone 11 hangs under bone 10.
            // Parents and keys both take the loop index as the bone's id.
            if (i % 10) b.parentId = i - 1;
            b.x = 10;
            doc.skeleton.addBone(b);
        }
        // insertKeyframe is given no frame, so the current frame must be set first. Frames 0 to
        // 120 in tens make 13 keys a bone, 13,000 in all.
        for (int frame = 0; frame <= 120; frame += 10) {
            doc.animation.setFrame(frame);
            for (int i = 0; i < 1000; ++i) {
                LocalPose p;
                p.x = 10 + frame % 7;
                p.rotation = frame;
                doc.animation.insertKeyframe(i, p);
            }
        }
        doc.editor.setMode("animate");
        doc.animation.setFps(120);
        // The keying loop left the document at frame 120.
        doc.animation.setFrame(0);
        PlaybackClock clock(doc);
        doc.animation.play();
        QElapsedTimer wall;
        wall.start();
        while (wall.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        doc.animation.stop();
        state.counters["ticks"] = static_cast<double>(clock.stats().ticks);
        state.counters["missed"] = static_cast<double>(clock.stats().missed);
        state.counters["worst_late_ms"] = clock.stats().worstLatenessMs;
    }
}
// One iteration already lasts ten seconds, and the counters are assigned rather than summed, so
// they describe a single run.
BENCHMARK(BM_Playback120Fps_1000Bones_10s)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
