/*
 * Checks decodeAudio against sound files that the ffmpeg program writes on the spot, so ffmpeg
 * must be on the PATH. The rising volume gives the samples a known shape, which must still show in
 * the normalised peaks from computePeaks. Bytes that are no sound file must come back as a
 * failure.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>

#include "timeline/AudioDecode.h"
#include "timeline/TimelineDrawing.h"

namespace quorvant {
namespace {

// A file made by the ffmpeg program: `seconds` of a 440 Hz tone whose volume rises linearly.
QByteArray makeAudio(const QTemporaryDir& dir, const QString& name, double seconds) {
    const QString path = dir.filePath(name);
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                            QString("sine=frequency=440:sample_rate=44100:duration=%1").arg(seconds), "-af",
                            QString("volume='t/%1':eval=frame").arg(seconds), "-ac", "2", path});
    // Only EXPECT works here: gtest's ASSERT macros return without a value, which a function
    // returning a QByteArray cannot do.
    EXPECT_TRUE(ffmpeg.waitForFinished(30000));
    EXPECT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

TEST(AudioDecode, LengthAndPeaksOfRealFiles) {
    QTemporaryDir dir;
    for (const char* name : {"tone.wav", "tone.mp3", "tone.ogg"}) {
        const auto audio = decodeAudio(makeAudio(dir, name, 2.0));
        ASSERT_TRUE(audio) << name << ": " << audio.error();
        EXPECT_NEAR(audio->durationSeconds, 2.0, 0.06) << name;  // encoders may pad a frame
        const auto peaks = computePeaks(audio->firstChannel, kWaveformPeaks);
        ASSERT_EQ(peaks.size(), 240u) << name;
        EXPECT_DOUBLE_EQ(*std::max_element(peaks.begin(), peaks.end()), 1.0) << name;
        // Bucket 5 of 240 lies about 2% into the tone and bucket 200 about 83%, so a linear rise
        // gives peaks near 0.02 and 0.83; the limits leave room for lossy encoders.
        EXPECT_LT(peaks[5], 0.2) << name << ": quiet at the start";
        EXPECT_GT(peaks[200], 0.7) << name << ": loud near the end";
    }
}

TEST(AudioDecode, RefusesWhatIsNotAudio) {
    EXPECT_FALSE(decodeAudio(QByteArray()));
    EXPECT_FALSE(decodeAudio(QByteArray("definitely not an audio file, just text")));
}

}  // namespace
}  // namespace quorvant
