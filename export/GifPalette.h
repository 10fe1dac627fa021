// A GIF's colours: the palette that serves all its frames best, collected from every frame
// (libavfilter's palettegen), and the frames mapped onto it with dithering (paletteuse).
#pragma once

#include "core/Result.h"
#include "media/FfmpegOwners.h"

struct AVFilterContext;
struct AVFilterGraph;

namespace quorvant {

struct FilterGraphDeleter {
    void operator()(AVFilterGraph* g) const;
};
using FilterGraphPtr = std::unique_ptr<AVFilterGraph, FilterGraphDeleter>;

// The 256 colours that serve all the GIF's frames best, from every frame (BGRA).
class GifPalette {
public:
    Status open(int width, int height, int fps);
    // Pushed through at once: the palette filter counts the frame's colours and lets it go, so no more
    // than one frame is held however long the animation.
    bool add(AVFrame* frame);
    Result<FramePtr> finish();

private:
    FilterGraphPtr graph_;
    AVFilterContext* source_ = nullptr;
    AVFilterContext* sink_ = nullptr;
};

// Maps BGRA frames onto the palette (with dithering) for the GIF encoder.
class GifMapper {
public:
    Status open(int width, int height, int fps, const AVFrame* palette);
    // The frame in palette colours; null until the filter gives one (and at the end).
    FramePtr map(AVFrame* frame);
    FramePtr next();

private:
    FilterGraphPtr graph_;
    AVFilterContext* source_ = nullptr;
    AVFilterContext* paletteSource_ = nullptr;
    AVFilterContext* sink_ = nullptr;
};

}  // namespace quorvant
