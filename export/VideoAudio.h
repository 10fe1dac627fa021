// The sound a video carries: the clip's preview audio as the preview plays it (its volume, shifted by
// the audio offset: a positive offset starts with silence, a negative one cuts the track's start),
// decoded and resampled to 48 kHz stereo, cut or padded with silence to exactly the frames exported.
#pragma once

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

// The audio of video frames firstFrame .. firstFrame + frameCount - 1 at `fps`: frame n starts at
// n / fps seconds, and the track's sample at time t plays at t + offsetFrames / fps. Fails with a clear
// message when the track cannot be decoded ("The audio track could not be decoded: …"). The track is
// decoded from its start only as far as the range needs; damaged packets are skipped, as players do.
Result<VideoAudio> videoAudio(const Blob& audioData, double volume, int offsetFrames, int fps, int firstFrame, int frameCount);

}  // namespace quorvant
