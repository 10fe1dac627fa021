// The encoding side of the video export: the container written into the export's file, the video
// encoder as each format sets it (VP8, VP9 with alpha, H.264, GIF through its palette), and the clip's
// sound encoded beside the pictures, every packet timed from the render's first frame so that the
// parts of a split render join into the single export.
#pragma once

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <cstdint>
#include <memory>

#include "export/Export.h"
#include "export/Video.h"

struct AVCodecContext;
struct AVFrame;
struct AVStream;

namespace quorvant {

// What one render encodes: the frames `range` of a video of `wholeFrames` frames at `fps`, every
// `step`-th of them shown (`shown` in all), drawn by `drawers` threads beside the encoder.
struct VideoRender {
    VideoOptions options;
    int fps = 24;
    FrameRange range;
    int wholeFrames = 1;
    int step = 1;
    int shown = 1;
    int drawers = 1;
};

// The threads that draw a video's frames beside its encoder: one for every three CPUs the export may
// run on (as the encoders count them), from 1 to 6.
int videoDrawingThreads();

class VideoEncoder {
public:
    // Opens the encoders and the clip's sound (when the render carries it: a broken track fails here,
    // before anything is written) and writes the container's header into `fd` (an empty file, from
    // offset 0, that allows seeking and reading back).
    static Result<std::unique_ptr<VideoEncoder>> open(const ExportInputs& in, int fd, const VideoRender& render);
    ~VideoEncoder();
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    // The frames the encoder takes: YUV 4:2:0 (with alpha for a transparent WebM), BGRA for a GIF.
    AVPixelFormat pictureFormat() const;
    // A GIF's colours, from every frame: set before the first picture.
    Status usePalette(const AVFrame& palette);
    // The render's next picture (its time set: frame n of the render at n), and the sound up to the
    // start of the picture after it.
    Status add(AVFrame* picture);
    // What the encoders still hold, the sound to the render's end and the container's index: the
    // file's size.
    Result<std::uint64_t> finish();

private:
    struct Streams;
    explicit VideoEncoder(std::unique_ptr<Streams> streams);
    Status encodePicture(AVFrame* picture);
    Status sendSound(long long upTo, bool last);
    Status drain(AVCodecContext* from, AVStream* to);
    Error writeFailure(int err) const;

    std::unique_ptr<Streams> s_;
};

}  // namespace quorvant
