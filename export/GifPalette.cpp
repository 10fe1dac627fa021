/*
 * Runs two libavfilter graphs in turn: GifPalette reduces all the BGRA frames to a single palette
 * frame, and GifMapper takes BGRA frames again and returns them in that palette's colours. The
 * frames therefore go through twice, and finish() has to deliver the palette before
 * GifMapper::open() can run. In both classes open() must succeed before any other call, because
 * the others use the raw filter pointers it sets; the graph owns those filters.
 */
#include "export/GifPalette.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
}

#include <cstdio>
#include <string>

#include "media/FfmpegError.h"

namespace quorvant {

namespace {

// The filter source's description of the frames it is given.
std::string bufferArgs(int width, int height, int format, int fps) {
    char args[160];
    // A time base of 1/fps makes a frame's timestamp its frame number: at 24 fps, timestamp 36 is
    // 1.5 seconds.
    std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=1/%d:pixel_aspect=1/1", width, height, format, fps);
    return args;
}

}  // namespace

// Frees the graph's filters with it, so the source and sink pointers die here too.
void FilterGraphDeleter::operator()(AVFilterGraph* g) const { avfilter_graph_free(&g); }

Status GifPalette::open(int width, int height, int fps) {
    graph_.reset(avfilter_graph_alloc());
    if (!graph_) return Error{"Video encoding failed: out of memory"};
    const std::string args = bufferArgs(width, height, AV_PIX_FMT_BGRA, fps);
    AVFilterContext* palette = nullptr;
    // The chain stops at the first failure; configuring comes last because it checks the finished
    // links.
    if (avfilter_graph_create_filter(&source_, avfilter_get_by_name("buffer"), "in", args.c_str(), nullptr, graph_.get()) < 0 ||
        avfilter_graph_create_filter(&palette, avfilter_get_by_name("palettegen"), "palette", "stats_mode=full", nullptr,
                                     graph_.get()) < 0 ||
        avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph_.get()) < 0 ||
        avfilter_link(source_, 0, palette, 0) < 0 || avfilter_link(palette, 0, sink_, 0) < 0 ||
        avfilter_graph_config(graph_.get(), nullptr) < 0)
        return Error{"Video encoding failed: the GIF palette filter is not available"};
    return ok();
}

bool GifPalette::add(AVFrame* frame) {
    // KEEP_REF leaves the caller its own reference to the frame.
    return av_buffersrc_add_frame_flags(source_, frame, AV_BUFFERSRC_FLAG_KEEP_REF | AV_BUFFERSRC_FLAG_PUSH) >= 0;
}

Result<FramePtr> GifPalette::finish() {
    // A null frame marks the end of the input; palettegen gives out its palette only then.
    if (const int err = av_buffersrc_add_frame(source_, nullptr); err < 0)
        return Error{"Video encoding failed: " + ffmpegError(err)};
    FramePtr palette(av_frame_alloc());
    if (const int err = av_buffersink_get_frame(sink_, palette.get()); err < 0)
        return Error{"Video encoding failed: " + ffmpegError(err)};
    return palette;
}

Status GifMapper::open(int width, int height, int fps, const AVFrame* palette) {
    graph_.reset(avfilter_graph_alloc());
    if (!graph_) return Error{"Video encoding failed: out of memory"};
    const std::string args = bufferArgs(width, height, AV_PIX_FMT_BGRA, fps);
    const std::string paletteArgs = bufferArgs(palette->width, palette->height, palette->format, fps);
    AVFilterContext* use = nullptr;
    // paletteuse takes the pictures on input 0 and the palette on input 1.
    if (avfilter_graph_create_filter(&source_, avfilter_get_by_name("buffer"), "in", args.c_str(), nullptr, graph_.get()) < 0 ||
        avfilter_graph_create_filter(&paletteSource_, avfilter_get_by_name("buffer"), "palette", paletteArgs.c_str(), nullptr,
                                     graph_.get()) < 0 ||
        avfilter_graph_create_filter(&use, avfilter_get_by_name("paletteuse"), "use", "dither=sierra2_4a", nullptr,
                                     graph_.get()) < 0 ||
        avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph_.get()) < 0 ||
        avfilter_link(source_, 0, use, 0) < 0 || avfilter_link(paletteSource_, 0, use, 1) < 0 ||
        avfilter_link(use, 0, sink_, 0) < 0 || avfilter_graph_config(graph_.get(), nullptr) < 0)
        return Error{"Video encoding failed: the GIF palette filter is not available"};
    // Adding a frame without KEEP_REF takes over its reference, so a clone is handed in and the
    // caller's palette stays intact. The null after it ends the palette input, so the filter does
    // not wait for another one.
    FramePtr copy(av_frame_clone(palette));
    if (!copy || av_buffersrc_add_frame(paletteSource_, copy.get()) < 0 || av_buffersrc_add_frame(paletteSource_, nullptr) < 0)
        return Error{"Video encoding failed: the GIF palette could not be used"};
    return ok();
}

FramePtr GifMapper::map(AVFrame* frame) {
    // A null `frame` ends the input; next() then fetches what is left until it returns null.
    if (av_buffersrc_add_frame_flags(source_, frame, frame ? AV_BUFFERSRC_FLAG_KEEP_REF : 0) < 0) return nullptr;
    return next();
}

FramePtr GifMapper::next() {
    FramePtr out(av_frame_alloc());
    if (av_buffersink_get_frame(sink_, out.get()) < 0) return nullptr;
    return out;
}

}  // namespace quorvant
