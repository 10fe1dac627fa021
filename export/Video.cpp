#include "export/Video.h"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/QuotedName.h"
#include "export/GifPalette.h"
#include "export/VideoEncoder.h"
#include "media/FfmpegOwners.h"
#include "render/ImageCache.h"

namespace quorvant {

namespace {

const QColor kFill("#0f172a");
// The most frames a second a GIF shows (delays of two hundredths of a second).
constexpr int kGifMostFps = 50;

// Hands rendered frames from the drawing threads to the encoding thread in the video's order, while
// the drawing runs a few frames ahead.
class FrameQueue {
public:
    FrameQueue(int depth, int producers) : depth_(depth), producers_(producers) {}

    // Frame `index` of the video (0, 1, 2, …), waiting while it is too far ahead of the one the encoder
    // takes next. False when the queue was closed (the other side stopped).
    bool push(int index, FramePtr frame) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return index < next_ + depth_ || closed_; });
        if (closed_) return false;
        frames_.emplace(index, std::move(frame));
        changed_.notify_all();
        return true;
    }
    // The next frame in order; null at the end (every producer done) or once closed.
    FramePtr pop() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return frames_.count(next_) || closed_ || ended_ == producers_; });
        const auto found = frames_.find(next_);
        if (closed_ || found == frames_.end()) return nullptr;
        FramePtr frame = std::move(found->second);
        frames_.erase(found);
        ++next_;
        changed_.notify_all();
        return frame;
    }
    // A producer has given all its frames.
    void end() {
        std::lock_guard lock(mutex_);
        ++ended_;
        changed_.notify_all();
    }
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        frames_.clear();
        changed_.notify_all();
    }

private:
    const int depth_;
    const int producers_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<int, FramePtr> frames_;
    int next_ = 0;
    int ended_ = 0;
    bool closed_ = false;
};

// How the frames are drawn: the surface size, the mapping, the background and whether anything is
// drawn under the character.
struct FramePlan {
    int width = kVideoWidth;
    int height = kVideoHeight;
    FrameMapping mapping;
    std::optional<QImage> background;
    bool transparent = false;
};

FrameMapping mappingFor(const ExportInputs& in, const VideoOptions& options) {
    // Fitted, the frame is the PNG sequence's at the same size: its fit over its frames.
    return options.fit ? fitToFrame(in, static_cast<int>(exportFrameCount(in)), options.width, options.height)
                       : cameraMapping(in, options.width, options.height);
}

void drawVideoFrame(QImage& surface, const ExportInputs& in, const FramePlan& plan, int n) {
    Framing framing = framingOf(plan.mapping);
    if (!plan.transparent) {
        framing.fill = QBrush(kFill);
        if (plan.background) framing.background = &*plan.background;
    }
    renderFrame(surface, rigOf(in), n, framing);
}

FramePtr bgraFrame(const QImage& surface, int pts) {
    FramePtr frame(av_frame_alloc());
    frame->format = AV_PIX_FMT_BGRA;
    frame->width = surface.width();
    frame->height = surface.height();
    if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
    // Premultiplied pixels as straight ones: over the opaque fill they are the same.
    for (int y = 0; y < surface.height(); ++y)
        std::memcpy(frame->data[0] + y * frame->linesize[0], surface.constScanLine(y),
                    static_cast<std::size_t>(surface.width()) * 4);
    frame->pts = pts;
    return frame;
}

// The picture the encoder takes for a drawn frame: converted to its format (YUV, with alpha for a
// transparent WebM), or BGRA for the GIF's palette; null when it could not be made.
FramePtr encoderFrame(const QImage& surface, const FramePlan& plan, AVPixelFormat format, SwsContext* convert, int pts) {
    if (format == AV_PIX_FMT_BGRA) return bgraFrame(surface, pts);
    // The encoder takes straight colour; the drawing is premultiplied (which, over the opaque fill, is
    // the same).
    const QImage straight = plan.transparent ? surface.convertToFormat(QImage::Format_ARGB32) : QImage();
    const QImage& picture = plan.transparent ? straight : surface;
    FramePtr frame(av_frame_alloc());
    frame->format = format;
    frame->width = surface.width();
    frame->height = surface.height();
    if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
    const uint8_t* source[1] = {picture.constBits()};
    const int sourceStride[1] = {static_cast<int>(picture.bytesPerLine())};
    sws_scale(convert, source, sourceStride, 0, surface.height(), frame->data, frame->linesize);
    frame->pts = pts;  // frame n at n / fps
    return frame;
}

// How the render's frames are drawn, once everything they show has loaded.
Result<FramePlan> planFrames(const ExportInputs& in, const VideoOptions& options) {
    const int width = options.width, height = options.height;
    if (QImage(width, height, QImage::Format_ARGB32_Premultiplied).isNull()) return Error{"Could not get canvas context"};
    FramePlan plan{width, height, mappingFor(in, options), std::nullopt, options.format == VideoFormat::TransparentWebM};
    if (!in.backgroundImage.isEmpty()) {
        plan.background = ImageCache::instance().loadNow(in.backgroundImage);
        if (!plan.background) return Error{"Failed to load background image"};
    }
    if (const auto broken = preloadImages(in)) return Error{"Failed to load attachment image: " + terminalSafe((*broken)->name)};
    return plan;
}

// A GIF's palette comes from every frame: they are drawn once for it (the first half of the progress),
// then again for the file.
Status collectGifPalette(const ExportInputs& in, const FramePlan& plan, const VideoRender& render, VideoEncoder& encoder,
                         const ExportProgress& progress) {
    GifPalette collect;
    if (const Status opened = collect.open(plan.width, plan.height, render.fps); !opened) return opened;
    QImage surface(plan.width, plan.height, QImage::Format_ARGB32_Premultiplied);
    for (int n = render.range.first, done = 0; n <= render.range.last; n += render.step) {
        drawVideoFrame(surface, in, plan, n);
        FramePtr frame = bgraFrame(surface, n - render.range.first);
        if (!frame || !collect.add(frame.get())) return Error{"Video encoding failed: a frame could not be drawn"};
        // Both passes count as the one run over the frames (half of each frame in each pass).
        if (progress && !progress(++done / 2, render.shown)) return Error{kExportCancelled};
    }
    auto palette = collect.finish();
    if (!palette) return Error{palette.error()};
    return encoder.usePalette(**palette);
}

// A few threads draw and convert the render's frames (each its own share: every `drawers`-th one)
// and hand them over in order through a queue; the encoder is the slower side for most formats, so a
// few suffice (videoDrawingThreads). However the encoding ends (an exception too), they stop and are joined first.
class FrameDrawing {
public:
    FrameDrawing(const ExportInputs& in, const FramePlan& plan, const VideoRender& render, AVPixelFormat format)
        : in_(in), plan_(plan), render_(render), format_(format), drawers_(render.drawers), queue_(4 + 2 * drawers_, drawers_) {}
    ~FrameDrawing() { join(); }

    Status start() {
        for (int share = 0; share < drawers_; ++share) {
            try {
                threads_.emplace_back([this, share] { draw(share); });
            } catch (const std::system_error&) {
                return Error{"Video encoding failed: no thread could be started to draw the frames"};
            }
        }
        return ok();
    }
    // The next frame in order; null at the end, or when a frame could not be made.
    FramePtr next() { return queue_.pop(); }
    // Stops the drawing; an exception a drawing thread met (an allocation that failed) is raised again.
    void finish() {
        join();
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    void draw(int share) {
        const int width = plan_.width, height = plan_.height;
        QImage surface(width, height, QImage::Format_ARGB32_Premultiplied);
        const bool converted = format_ != AV_PIX_FMT_BGRA;
        SwsContext* convert = converted ? sws_getContext(width, height, AV_PIX_FMT_BGRA, width, height, format_, SWS_BILINEAR,
                                                         nullptr, nullptr, nullptr)
                                        : nullptr;
        bool failed = converted && !convert;
        try {
            for (int k = share; k < render_.shown && !stopped_ && !failed; k += drawers_) {
                const int n = render_.range.first + k * render_.step;
                drawVideoFrame(surface, in_, plan_, n);
                FramePtr frame = encoderFrame(surface, plan_, format_, convert, n - render_.range.first);
                failed = !frame;
                if (failed || !queue_.push(k, std::move(frame))) break;
            }
        } catch (...) {
            failed = true;
            std::lock_guard lock(failureLock_);
            if (!failure_) failure_ = std::current_exception();
        }
        sws_freeContext(convert);
        // A frame that could not be made stops everything: the encoder would wait for it for ever.
        if (failed) queue_.close();
        queue_.end();
    }
    void join() {
        stopped_ = true;
        queue_.close();
        for (std::thread& t : threads_) {
            if (t.joinable()) t.join();
        }
    }

    const ExportInputs& in_;
    const FramePlan& plan_;
    const VideoRender& render_;
    const AVPixelFormat format_;
    const int drawers_;
    FrameQueue queue_;
    std::atomic<bool> stopped_{false};
    std::mutex failureLock_;
    std::exception_ptr failure_;
    std::vector<std::thread> threads_;
};

}  // namespace

VideoFormat videoFormatForPath(const std::string& path, bool transparent) {
    const QString suffix = QFileInfo(QString::fromStdString(path)).suffix().toLower();
    if (suffix == "mp4") return VideoFormat::Mp4;
    if (suffix == "gif") return VideoFormat::Gif;
    return transparent ? VideoFormat::TransparentWebM : VideoFormat::WebM;
}

std::optional<std::string> videoOptionsProblem(const VideoOptions& options) {
    if (options.width < kMinVideoSide || options.height < kMinVideoSide || options.width > kMaxFrameSide ||
        options.height > kMaxFrameSide)
        return "The video size must be " + std::to_string(kMinVideoSide) + " to " + std::to_string(kMaxFrameSide) +
               " pixels a side";
    if ((options.format == VideoFormat::Mp4 || options.format == VideoFormat::WebM ||
         options.format == VideoFormat::TransparentWebM) &&
        (options.width % 2 || options.height % 2))
        return "MP4 and WebM video need an even width and height";
    return std::nullopt;
}

QImage videoFrame(const ExportInputs& in, int n, const VideoOptions& options) {
    preloadImages(in);
    FramePlan plan{options.width, options.height, mappingFor(in, options), std::nullopt,
                   options.format == VideoFormat::TransparentWebM};
    if (!in.backgroundImage.isEmpty()) plan.background = ImageCache::instance().loadNow(in.backgroundImage);
    QImage surface(options.width, options.height, QImage::Format_ARGB32_Premultiplied);
    drawVideoFrame(surface, in, plan, n);
    return surface;
}

static Result<std::uint64_t> encodeVideo(const ExportInputs& in, int fd, const ExportProgress& progress,
                                         const std::optional<FrameRange>& wanted, const VideoOptions& options) {
    if (const auto problem = videoOptionsProblem(options)) return Error{*problem};
    if (Status fits = checkVideoExport(in, options); !fits) return Error{fits.error()};
    const auto range = exportRange(std::max(1, in.duration), wanted);
    if (!range) return Error{"No frames to export in that range"};
    VideoRender render{options, std::max(1, in.fps), *range, std::max(1, in.duration)};
    // A GIF counts its frame delays in hundredths of a second, and browsers slow delays under two of
    // them down to a tenth: above 50 fps it shows every second (third, …) frame, at the same speed.
    const bool gif = options.format == VideoFormat::Gif;
    render.step = gif ? (render.fps + kGifMostFps - 1) / kGifMostFps : 1;
    render.shown = (range->last - range->first + 1 + render.step - 1) / render.step;
    render.drawers = videoDrawingThreads();

    const auto plan = planFrames(in, options);
    if (!plan) return Error{plan.error()};
    auto encoder = VideoEncoder::open(in, fd, render);
    if (!encoder) return Error{encoder.error()};
    if (gif) {
        if (Status collected = collectGifPalette(in, *plan, render, **encoder, progress); !collected)
            return Error{collected.error()};
    }

    FrameDrawing drawing(in, *plan, render, (*encoder)->pictureFormat());
    if (Status started = drawing.start(); !started) return Error{started.error()};
    std::optional<Error> failure;
    int encoded = 0;
    const int progressBase = gif ? render.shown : 0;  // the palette pass counted as the first half
    while (FramePtr frame = drawing.next()) {
        if (Status added = (*encoder)->add(frame.get()); !added) {
            failure = Error{added.error()};
            break;
        }
        ++encoded;
        if (progress && !progress(gif ? (progressBase + encoded) / 2 : encoded, render.shown)) {
            failure = Error{kExportCancelled};
            break;
        }
    }
    drawing.finish();
    if (failure) return *failure;
    if (encoded != render.shown) return Error{"Video encoding failed: a frame could not be drawn"};
    return (*encoder)->finish();
}

Status checkVideoExport(const ExportInputs& in, const VideoOptions& options) {
    // Fitted, the picture is fitted over the PNG sequence's frames, which run to the last key.
    const long long frames = std::max<long long>(std::max(1, in.duration), options.fit ? exportFrameCount(in) : 0);
    if (Status fits = checkExportFrames(frames, 1, lastKeyFrame(in)); !fits) return fits;
    return checkExportRate(in.fps);
}

Result<std::uint64_t> exportVideo(const ExportInputs& in, int fd, const ExportProgress& progress,
                                  const std::optional<FrameRange>& wanted, const VideoOptions& options) {
    return guardedExport([&] { return encodeVideo(in, fd, progress, wanted, options); });
}

}  // namespace quorvant
