// The video export: every frame 0 .. duration-1 drawn over "#0f172a" (and the background image, when
// there is one) under the camera mapping, or fitted as the PNG sequence frames it, at 1920 × 1080 or a
// chosen size, encoded frame by frame at the animation's frame rate (frame n at n / fps) as VP8 WebM
// (5,000,000 bit/s), H.264 MP4, a looping GIF, or VP9 WebM with an alpha channel and no fill; with the
// clip's preview audio (Opus in WebM, AAC in MP4) when it has one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "export/Export.h"

namespace quorvant {

inline constexpr int kVideoWidth = 1920;
inline constexpr int kVideoHeight = 1080;
inline constexpr std::int64_t kVideoBitRate = 5'000'000;

enum class VideoFormat { WebM, Mp4, Gif, TransparentWebM };

struct VideoOptions {
    VideoFormat format = VideoFormat::WebM;
    int width = kVideoWidth;
    int height = kVideoHeight;
    bool fit = false;   // framed as the PNG sequence frames it, instead of through the camera
    bool audio = true;  // the clip's preview audio, when it has one (never in a GIF)
};

// The format a file name asks for: ".mp4" MP4, ".gif" GIF, anything else WebM (with alpha when
// `transparent`).
VideoFormat videoFormatForPath(const std::string& path, bool transparent);
// Why these options cannot be encoded ("H.264 needs even sizes", …), or nothing.
std::optional<std::string> videoOptionsProblem(const VideoOptions& options);

// Whether the video of `in` is within every export's limits: its frames (the clip's duration, and fitted
// the frames its fit spans, up to the last key) and its rate. Ok, or the refusal in words.
Status checkVideoExport(const ExportInputs& in, const VideoOptions& options);

// Writes the video into `fd` (an empty file, from offset 0; it must allow seeking and reading back);
// the answer is the file's size. Frames `range` only, when given.
Result<std::uint64_t> exportVideo(const ExportInputs& in, int fd, const ExportProgress& progress = {},
                                  const std::optional<FrameRange>& range = std::nullopt, const VideoOptions& options = {});

// The picture of video frame `n` (for tests and benchmarks): what exportVideo encodes.
QImage videoFrame(const ExportInputs& in, int n, const VideoOptions& options = {});

}  // namespace quorvant
