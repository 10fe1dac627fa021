// The sound a video carries: the clip's preview audio as the preview plays it (its volume, shifted by
// the audio offset: a positive offset starts with silence, a negative one cuts the track's start),
// decoded and resampled to 48 kHz stereo, cut or padded with silence to exactly the frames exported.
#pragma once

#include <memory>
#include <vector>

#include "core/Json.h"
#include "core/Result.h"

namespace quorvant {

inline constexpr int kVideoAudioRate = 48'000;
inline constexpr int kVideoAudioChannels = 2;

struct VideoAudio {
    // Interleaved left/right samples: S(firstFrame + frameCount) - S(firstFrame) per channel, where
    // S(n) = round(n * 48000 / fps) is where frame n starts, so that the parts of a split render add up
    // to the samples of the whole.
    std::vector<float> samples;
    long long frames() const { return static_cast<long long>(samples.size()) / kVideoAudioChannels; }
};

// Where video frame n starts on the sound's timeline, in samples: S(n) = round(n * 48000 / fps).
long long videoAudioFrameStart(long long n, int fps);

// The sound of a stretch of the video's timeline, made as it is read: only what the next read needs is
// decoded and held, so a long clip's sound never sits in memory whole.
class VideoAudioStream {
public:
    // Samples `from` .. `to` - 1 of the timeline (sample j plays at j / 48000 s from frame 0; it may lie
    // before frame 0), with the track shifted by `offsetFrames`. The track's start is decoded at once, so
    // that a broken track fails here with its reason ("The audio track could not be decoded: …").
    static Result<std::unique_ptr<VideoAudioStream>> open(const Blob& audioData, double volume, int offsetFrames, int fps,
                                                          long long from, long long to);
    ~VideoAudioStream();
    VideoAudioStream(const VideoAudioStream&) = delete;
    VideoAudioStream& operator=(const VideoAudioStream&) = delete;

    long long length() const;  // to - from
    // The next `count` samples (interleaved left/right) into `out`: silence before the track begins and
    // after it ends, and zeros past `to`.
    Status read(float* out, long long count);

private:
    struct State;
    explicit VideoAudioStream(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The audio of video frames firstFrame .. firstFrame + frameCount - 1 at `fps`, whole: frame n starts
// at n / fps seconds, and the track's sample at time t plays at t + offsetFrames / fps. Fails with a
// clear message when the track cannot be decoded ("The audio track could not be decoded: …"). The track
// is decoded from its start only as far as the range needs; damaged packets are skipped, as players do.
Result<VideoAudio> videoAudio(const Blob& audioData, double volume, int offsetFrames, int fps, int firstFrame, int frameCount);

}  // namespace quorvant
