// Decodes a preview audio file held in memory with FFmpeg: its length in seconds and the samples of
// its first channel, from which the timeline's waveform peaks are computed.
#pragma once

#include <QByteArray>

#include <vector>

#include "core/Result.h"

namespace quorvant {

struct DecodedAudio {
    double durationSeconds = 0;
    int sampleRate = 0;
    std::vector<float> firstChannel;
};

Result<DecodedAudio> decodeAudio(const QByteArray& fileBytes);

}  // namespace quorvant
