/*
 * Checks the 48 kHz stereo sound made for a video from an audio track, a volume, an offset in
 * frames and a range of frames. The tracks are WAV files built in memory from a cosine whose level
 * is known at each sample, then passed on as data URLs. The tests compare the result with the
 * computed tone, with a split version of itself and with the same sound read piecewise from a
 * stream. Positions are counted in samples per channel, and each one takes two floats, left then
 * right, so indexes into the buffers are doubled. Broken files come from the same WAV writer with
 * false header fields or from cut and random bytes.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/Json.h"
#include "export/VideoAudio.h"
#include "render/DataUrl.h"

namespace quorvant {
namespace {

// Differs from the 48 kHz of the output, so the default track has to be resampled.
constexpr int kSourceRate = 44'100;
constexpr double kToneSeconds = 0.5;
constexpr double kFrequency = 440;
constexpr double kAmplitude = 0.5;  // of full scale: 16384 in 16 bits, exactly 0.5 as a float
// Only the beginning of the message; the last test also expects a reason after it.
const std::string kDecodeFailure = "The audio track could not be decoded: ";

// A 16-bit PCM WAV file, its header written field by field so that tests can also make broken ones.
struct Wav {
    int rate = kSourceRate;
    int channels = 1;
    std::vector<qint16> samples;      // interleaved
    std::optional<quint32> dataSize;  // what the header claims, when not the size of `samples`
};

QByteArray wavBytes(const Wav& wav) {
    QByteArray out;
    const auto put16 = [&](quint16 v) {
        char b[2];
        qToLittleEndian(v, b);
        out.append(b, 2);
    };
    const auto put32 = [&](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        out.append(b, 4);
    };
    const auto pcmBytes = static_cast<quint32>(wav.samples.size() * 2);
    // The claimed size goes into the header while the samples written stay as they are, so the two
    // can disagree. Without a claim, 4410 samples give 8820 bytes of data and a RIFF size of 8856.
    const quint32 claimed = wav.dataSize.value_or(pcmBytes);
    out.append("RIFF");
    // Unsigned, so a claim of 0xfffffff0 wraps round to a RIFF size of 20.
    put32(36 + claimed);
    out.append("WAVEfmt ");
    put32(16);
    put16(1);  // PCM
    put16(static_cast<quint16>(wav.channels));
    put32(static_cast<quint32>(wav.rate));
    // Bytes per second, worked out unsigned: the 2 GHz case gives 4,000,000,000, too much for an
    // int but within 32 bits.
    put32(static_cast<quint32>(wav.rate) * static_cast<quint32>(wav.channels) * 2);
    put16(static_cast<quint16>(wav.channels * 2));
    put16(16);
    out.append("data");
    put32(claimed);
    // The cast keeps the bits of negative samples, which is the two's complement that PCM uses.
    for (qint16 s : wav.samples) put16(static_cast<quint16>(s));
    return out;
}

// A cosine, so that the tone is at full strength from its first sample and its start is a clear step.
std::vector<qint16> tone(double seconds, int rate = kSourceRate, double frequency = kFrequency) {
    // Half a second at 44,100 Hz is 22,050 samples.
    std::vector<qint16> out(static_cast<std::size_t>(std::llround(seconds * rate)));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] =
            static_cast<qint16>(std::lround(kAmplitude * 32768 * std::cos(2 * std::numbers::pi * frequency * double(i) / rate)));
    return out;
}

Blob audio(const QByteArray& bytes) { return Blob(encodeDataUrl(bytes, "audio/wav")); }
// The tone lasts half a second at any rate, so after resampling its length does not depend on
// `rate`.
Blob toneTrack(int rate = kSourceRate) { return audio(wavBytes({rate, 1, tone(kToneSeconds, rate)})); }

// `i` counts samples per channel: its left value is at 2i and its right one at 2i + 1.
float left(const VideoAudio& a, long long i) { return a.samples[static_cast<std::size_t>(i) * 2]; }
float right(const VideoAudio& a, long long i) { return a.samples[static_cast<std::size_t>(i) * 2 + 1]; }

// The loudest value on either side, and 0 when there are no samples.
float peak(const VideoAudio& a) {
    float p = 0;
    for (float s : a.samples) p = std::max(p, std::fabs(s));
    return p;
}

// A failure is recorded and an empty sound returned, so the calling test runs on with nothing to
// compare.
VideoAudio made(const Result<VideoAudio>& r) {
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? r.value() : VideoAudio{};
}

// Each frame start is rounded by itself and the count is the difference, so rounding errors do not
// add up over a clip. At 7 fps frame 3 starts at 20571.43 and frame 4 at 27428.57, rounded to
// 20571 and 27429: 6858 samples. Frame 0 alone has 6857.
TEST(VideoAudio, SampleCountIsWhereTheNextFrameStartsMinusWhereTheFirstStarts) {
    struct Case {
        int fps, offset, first, count;
        long long samples;
    };
    // At 7 fps frames start 6857.14… samples apart, so their lengths differ by one now and then.
    // clang-format off
    const Case cases[] = {
        {24, 0, 0, 12, 24'000}, {30, 0, 0, 15, 24'000}, {30, 3, 7, 1, 1'600}, {24, -4, 5, 0, 0},
        {7, 0, 0, 1, 6'857},    {7, 0, 3, 1, 6'858},    {7, 2, 3, 5, 34'286}, {24, 0, 100, 48, 96'000},
    };
    // clang-format on
    const Blob track = toneTrack();
    // The offset moves the sound but not the count, and frames past the end of the track still get
    // their full length, filled with silence.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fps << " fps, frames " << c.first << " + " << c.count);
        const VideoAudio a = made(videoAudio(track, 1.0, c.offset, c.fps, c.first, c.count));
        EXPECT_EQ(a.frames(), c.samples);
        EXPECT_EQ(a.samples.size(), static_cast<std::size_t>(c.samples) * 2);
    }
}

// A video rendered in parts must sound the same as one made in a single pass, so the parts may
// neither repeat nor drop a sample where they meet, nor resample it differently.
TEST(VideoAudio, SplitRenderJoinsIntoTheWholeSampleForSample) {
    struct Case {
        int rate, fps, offset, frames, split;
    };
    // clang-format off
    const Case cases[] = {
        {44'100, 24, 0, 18, 7}, {44'100, 30, 4, 20, 11}, {44'100, 7, -1, 5, 2}, {44'100, 24, -5, 14, 6},
        {22'050, 25, 2, 16, 9}, {48'000, 30, 0, 15, 8},  {8'000, 60, -3, 30, 17},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.fps << " fps, offset " << c.offset << ", split at " << c.split);
        const Blob track = toneTrack(c.rate);
        const VideoAudio whole = made(videoAudio(track, 0.8, c.offset, c.fps, 0, c.frames));
        const VideoAudio head = made(videoAudio(track, 0.8, c.offset, c.fps, 0, c.split));
        // The tail begins at the frame where the head stopped. At 7 fps, split at frame 2, that is
        // sample 13714.29, and both calls have to settle on 13714.
        const VideoAudio tail = made(videoAudio(track, 0.8, c.offset, c.fps, c.split, c.frames - c.split));
        // Both parts carry some of the tone, so the comparison is of sound, not of silence.
        ASSERT_GT(peak(head), 0.3f);
        // The tone should peak at 0.8 × 0.5 = 0.4, so 0.3 leaves some room.
        ASSERT_GT(peak(tail), 0.3f);
        std::vector<float> joined = head.samples;
        joined.insert(joined.end(), tail.samples.begin(), tail.samples.end());
        ASSERT_EQ(joined.size(), whole.samples.size());
        // Exact equality with no tolerance: even a tiny step at the join counts as a failure.
        EXPECT_TRUE(joined == whole.samples);
    }
}

TEST(VideoAudio, AStreamReadInPiecesGivesTheWholeAndStartsAnywhereOnTheTimeline) {
    // Read in uneven pieces (the encoder's 960 and 1024, odd sizes), the stream is the sound made
    // whole, with silence past its end; it may start before frame 0 (a part's warm-up), where the
    // track's shifted start still lies.
    const Blob track = toneTrack(44'100);
    // Thirty frames at 24 fps are 60,000 samples, and the offset of 3 frames puts the start of the
    // track at sample 6000.
    const VideoAudio whole = made(videoAudio(track, 0.8, 3, 24, 0, 30));
    for (const long long piece : {1LL, 960LL, 1024LL, 4097LL}) {
        SCOPED_TRACE(piece);
        // Opened anew for each piece size, since reading moves the stream forward.
        auto stream = VideoAudioStream::open(track, 0.8, 3, 24, 0, whole.frames());
        ASSERT_TRUE(stream.ok()) << stream.error();
        // Has room for 100 samples past the end and starts out as -1, which is neither silence nor
        // a level this tone reaches, so a value left unwritten is noticed.
        std::vector<float> read(static_cast<std::size_t>(whole.frames() + 100) * 2, -1.0f);
        for (long long at = 0; at < whole.frames() + 100; at += piece) {
            // The last piece is whatever remains: with pieces of 4097, fourteen full ones cover
            // 57,358 of the 60,100 samples and 2742 are left.
            const long long count = std::min(piece, whole.frames() + 100 - at);
            ASSERT_TRUE((*stream)->read(read.data() + at * 2, count).ok());
        }
        EXPECT_TRUE(std::equal(whole.samples.begin(), whole.samples.end(), read.begin()));
        EXPECT_TRUE(std::all_of(read.begin() + static_cast<std::ptrdiff_t>(whole.samples.size()), read.end(),
                                [](float v) { return v == 0.0f; }));
    }
    // From 1,000 samples before frame 0: those 1,000 are silent, the rest is the whole's.
    auto early = VideoAudioStream::open(track, 0.8, 3, 24, -1000, 24'000);
    ASSERT_TRUE(early.ok());
    // The stream was opened from sample -1000 up to 24,000, which is 25,000 samples of two floats.
    std::vector<float> head(25'000 * 2);
    ASSERT_TRUE((*early)->read(head.data(), 25'000).ok());
    EXPECT_TRUE(std::all_of(head.begin(), head.begin() + 2000, [](float v) { return v == 0.0f; }));
    // Float 2000 is sample 0 of the timeline, so from here on the values must equal the start of
    // the whole, the track's entry at sample 6000 included.
    EXPECT_TRUE(std::equal(head.begin() + 2000, head.end(), whole.samples.begin()));
}

// Every sample against the tone it should be: the track's sample k at output sample k + offset × 48000
// / fps, silence before the track starts and after it ends. The tone is at a crest at both ends of the
// track, so resampling (which mirrors the track at its ends) keeps it true right up to them.
TEST(VideoAudio, TrackPlaysShiftedByTheOffsetWithSilenceAroundIt) {
    struct Case {
        const char* what;
        int fps, offset, first, count;
    };
    const Case cases[] = {
        {"from the start", 24, 0, 0, 12},
        {"late: silence first, silence after its end", 24, 6, 0, 24},
        {"early: its start cut", 30, -6, 0, 12},
        {"early, a part that crosses its end", 30, -6, 5, 10},
        {"late, a part wholly before it", 25, 10, 2, 5},
        {"a part wholly after it", 60, 0, 40, 20},
    };
    const Blob track = toneTrack();
    // The length of the track at the output rate: 24,000 samples.
    const long long trackSamples = std::llround(kToneSeconds * 48'000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The whole-number divisions below are only exact when the frame rate divides 48,000; a
        // case at 7 fps would put the expected tone in the wrong place.
        ASSERT_EQ(48'000 % c.fps, 0) << "frames start on whole samples";
        const VideoAudio a = made(videoAudio(track, 1.0, c.offset, c.fps, c.first, c.count));
        const long long firstSample = c.first * (48'000 / c.fps);
        const long long shift = c.offset * (48'000 / c.fps);
        int wrong = 0;
        for (long long i = 0; i < a.frames() && wrong < 5; ++i) {
            // For the early part that crosses the end, firstSample is 5 × 1600 = 8000 and shift is
            // -6 × 1600 = -9600. So k starts at 17,600 and the track runs out after 6400 of the
            // 16,000 samples.
            const long long k = firstSample + i - shift;  // the track's sample
            const double want = k < 0 || k >= trackSamples
                                    ? 0
                                    : kAmplitude * std::cos(2 * std::numbers::pi * kFrequency * double(k) / 48'000);
            const float l = left(a, i);
            // Outside the track the value must be exactly zero; inside it a small error from
            // resampling is allowed. The comma keeps the count in the same statement as the
            // failure, and the loop stops after five of them so that a shifted track does not
            // flood the log.
            if (k < 0 || k >= trackSamples ? l != 0.0f : std::fabs(l - want) > 1e-3)
                ADD_FAILURE() << "track sample " << k << ": " << l << " instead of " << want, ++wrong;
        }
    }
}

TEST(VideoAudio, ToneStartsWithinOneSampleOfTheOffset) {
    struct Case {
        int rate, fps, offset;
    };
    const Case cases[] = {{44'100, 24, 3}, {44'100, 30, 1}, {44'100, 7, 2}, {22'050, 60, 5}, {48'000, 25, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.fps << " fps, offset " << c.offset);
        // Six frames more than the offset, so that the start of the tone lies inside the range.
        const VideoAudio a = made(videoAudio(toneTrack(c.rate), 1.0, c.offset, c.fps, 0, c.offset + 6));
        // Kept as a fraction: at 7 fps an offset of 2 is 13714.29, and a first sound at 13714 or
        // 13715 is within one sample of it.
        const double start = c.offset * 48'000.0 / c.fps;
        long long first = -1;
        // The cosine starts at full strength, so half the amplitude is passed right at its start.
        // If no sound is found, `first` stays -1 and the distance check fails.
        for (long long i = 0; i < a.frames() && first < 0; ++i) {
            if (std::fabs(left(a, i)) > kAmplitude / 2) first = i;
        }
        EXPECT_LE(std::fabs(double(first) - start), 1.0) << "first sound at sample " << first;
        // Stops one sample short of the start, the same leeway as above, and asserts so that only
        // the first wrong sample is reported.
        for (long long i = 0; i + 1 < static_cast<long long>(start); ++i) ASSERT_EQ(left(a, i), 0.0f) << "at sample " << i;
    }
}

// The volume is a plain factor on the amplitude: 0.35 gives a peak of 0.175, and 0 gives silence,
// not an error.
TEST(VideoAudio, VolumeScalesThePeak) {
    const Blob track = toneTrack();
    for (double volume : {1.0, 0.8, 0.35, 0.0}) {
        SCOPED_TRACE(volume);
        const VideoAudio a = made(videoAudio(track, volume, 0, 24, 0, 12));
        EXPECT_NEAR(peak(a), volume * kAmplitude, 0.005);
    }
}

TEST(VideoAudio, MonoPlaysUnchangedOnBothSidesAndStereoKeepsItsSides) {
    const VideoAudio mono = made(videoAudio(toneTrack(), 1.0, 0, 30, 0, 15));
    // Exact equality, as both sides come from the same source sample.
    for (long long i = 0; i < mono.frames(); ++i) ASSERT_EQ(left(mono, i), right(mono, i)) << "at sample " << i;
    // Mono keeps its full level on each side and is not turned down for being played on two.
    EXPECT_NEAR(peak(mono), kAmplitude, 0.005);

    // The tone on the left only, then on the right only.
    std::vector<qint16> stereo;
    const std::vector<qint16> t = tone(0.2);
    for (qint16 s : t) stereo.insert(stereo.end(), {s, 0});
    for (qint16 s : t) stereo.insert(stereo.end(), {0, s});
    // Twelve frames at 30 fps last 0.4 s, both halves of the track; the tone changes sides at 0.2
    // s, output sample 9600.
    const VideoAudio a = made(videoAudio(audio(wavBytes({kSourceRate, 2, stereo})), 1.0, 0, 30, 0, 12));
    float leftFirst = 0, rightFirst = 0, leftThen = 0, rightThen = 0;
    for (long long i = 0; i < a.frames(); ++i) {
        // Leaves out 200 samples on each side of the change, where resampling may smear one half
        // into the other.
        const bool first = i<9'600 - 200, then = i> 9'600 + 200;
        if (first)
            leftFirst = std::max(leftFirst, std::fabs(left(a, i))), rightFirst = std::max(rightFirst, std::fabs(right(a, i)));
        if (then) leftThen = std::max(leftThen, std::fabs(left(a, i))), rightThen = std::max(rightThen, std::fabs(right(a, i)));
    }
    EXPECT_NEAR(leftFirst, kAmplitude, 0.005);
    EXPECT_LT(rightFirst, 1e-3);
    EXPECT_LT(leftThen, 1e-3);
    EXPECT_NEAR(rightThen, kAmplitude, 0.005);
}

TEST(VideoAudio, BrokenOrHostileFilesFailWithTheReasonOrPlayWhatTheyHold) {
    // With no track data at all the call fails; it does not return silence.
    EXPECT_FALSE(videoAudio(Blob(), 1.0, 0, 24, 0, 12).ok());

    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(11);
    QByteArray noise(4096, '\0');
    for (char& b : noise) b = static_cast<char>(random());
    const QByteArray whole = wavBytes({kSourceRate, 1, tone(0.1)});
    // Claims 4,294,967,280 bytes, over 13 hours of sound, but holds 8820. What is there must still
    // play.
    Wav claimsHours{kSourceRate, 1, tone(0.1), 0xfffffff0u};
    Wav noChannels{kSourceRate, 0, tone(0.1)};
    Wav noRate{0, 1, tone(0.1)};
    Wav absurdRate{2'000'000'000, 1, tone(0.1)};
    // Each sample lasts a whole second at this rate, so the one second asked for uses only the
    // very start of the track.
    Wav oneHertz{1, 1, tone(0.1)};
    Wav empty{kSourceRate, 1, {}};

    struct Case {
        const char* what;
        Blob data;
        bool plays;
    };
    // Cutting an odd 1001 bytes off the end leaves half a 16-bit sample behind; the whole samples
    // before it still play.
    const Case cases[] = {
        {"random bytes", audio(noise), false},
        {"text", Blob(encodeDataUrl(std::string_view("definitely not an audio file"), "audio/wav")), false},
        {"no data URL", Blob(std::string("just some words")), false},
        {"cut inside the header", audio(whole.left(30)), false},
        {"no samples", audio(wavBytes(empty)), false},
        {"no channels", audio(wavBytes(noChannels)), false},
        {"a rate of 0 Hz", audio(wavBytes(noRate)), false},
        {"a rate of 2 GHz", audio(wavBytes(absurdRate)), false},
        {"cut inside a sample", audio(whole.left(whole.size() - 1001)), true},
        {"claims hours of samples", audio(wavBytes(claimsHours)), true},
        {"a rate of 1 Hz", audio(wavBytes(oneHertz)), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = videoAudio(c.data, 1.0, 0, 24, 0, 24);
        // Asserted because the branches below read either the sound or the error.
        ASSERT_EQ(result.ok(), c.plays) << (result.ok() ? "" : result.error());
        if (result.ok()) {
            // One second of video gets 48,000 samples, however short the track that plays in it.
            EXPECT_EQ(result->frames(), 48'000);
            EXPECT_NEAR(peak(*result), kAmplitude, 0.01);
        } else {
            // rfind with position 0 only matches at the very start, so this checks that the
            // message begins with the prefix.
            EXPECT_EQ(result.error().rfind(kDecodeFailure, 0), 0u) << result.error();
            // Something has to follow the prefix, so that the message gives a reason.
            EXPECT_GT(result.error().size(), kDecodeFailure.size());
        }
    }
}

}  // namespace
}  // namespace quorvant
