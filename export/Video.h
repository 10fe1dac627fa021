// The video export: every frame 0 .. duration-1 drawn at 1920 × 1080 over "#0f172a" (and the
// background image, when there is one) under the camera mapping, encoded frame by frame as VP8 at
// 5,000,000 bit/s in a WebM file at the animation's frame rate (frame n at n / fps).
#pragma once

#include <cstdint>
#include <optional>

#include "export/Export.h"

namespace quorvant {

inline constexpr int kVideoWidth = 1920;
inline constexpr int kVideoHeight = 1080;
inline constexpr std::int64_t kVideoBitRate = 5'000'000;

// Writes the WebM file into `fd` (an empty file, from offset 0; it must allow seeking); the answer is
// the file's size. Frames `range` only, when given.
Result<std::uint64_t> exportVideo(const ExportInputs& in, int fd, const ExportProgress& progress = {},
                                  const std::optional<FrameRange>& range = std::nullopt);

// The picture of video frame `n` (for tests and benchmarks): what exportVideo encodes.
QImage videoFrame(const ExportInputs& in, int n);

}  // namespace quorvant
