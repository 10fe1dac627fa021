/*
 * Renders an animation's frames with QPainter and encodes them through FFmpeg into a file
 * descriptor. exportVideo loads the images and opens the container and encoder before it starts a
 * drawing thread, so those failures return with no thread running. That thread poses, paints and
 * converts frame after frame and pushes the results into a small bounded queue; the calling thread
 * pops them, encodes, and hands packets to the muxer, which writes through callbacks that track
 * position and size. Whichever side stops first wakes the other through the queue, and the thread
 * is joined before any result is returned.
 */
#include "export/Video.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "host/ProjectFileCommands.h"
#include "viewport/ImageCache.h"
#include "viewport/PoolPainting.h"

namespace quorvant {

namespace {

const QColor kFill("#0f172a");

std::string ffmpegError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// FFmpeg writes the file through this: at a position it keeps, so the muxer can go back and
// complete what it wrote before.
struct FileTarget {
    int fd = -1;
    std::int64_t position = 0;
    // The furthest byte written, not the sum of the writes: 100 bytes at 0, then a seek to 40 and
    // 8 more leave position 48 and size 100. exportVideo returns this value.
    std::int64_t size = 0;
    // Keeps the system's error number, so writeFailure can name the real cause instead of FFmpeg's
    // code.
    int error = 0;

    static int write(void* self, uint8_t* data, int length) {
        auto* t = static_cast<FileTarget*>(self);
        if (const int err = host::writeAt(t->fd, reinterpret_cast<const char*>(data), static_cast<std::size_t>(length), t->position)) {
            t->error = err;
            return AVERROR(err);
        }
        t->position += length;
        t->size = std::max(t->size, t->position);
        return length;
    }
    static int64_t seek(void* self, int64_t offset, int whence) {
        auto* t = static_cast<FileTarget*>(self);
        // AVSEEK_SIZE is a question, not a move: it is answered without touching the position.
        // AVSEEK_FORCE is just a hint and is masked off before the switch.
        if (whence & AVSEEK_SIZE) return t->size;
        switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET: t->position = offset; break;
        case SEEK_CUR: t->position += offset; break;
        case SEEK_END: t->position = t->size + offset; break;
        default: return AVERROR(EINVAL);
        }
        return t->position;
    }
};

struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// Hands rendered frames from the drawing thread to the encoding thread, a few at a time.
class FrameQueue {
public:
    // False when the queue was closed (the other side stopped).
    bool push(FramePtr frame) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return frames_.size() < kDepth || closed_; });
        if (closed_) return false;
        frames_.push_back(std::move(frame));
        changed_.notify_all();
        return true;
    }
    // Null at the end.
    FramePtr pop() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !frames_.empty() || closed_ || ended_; });
        // Tests for frames rather than for ended_, so frames queued before end() are still
        // delivered; null comes once they are used up, or at once after close(), which empties the
        // queue.
        if (frames_.empty()) return nullptr;
        FramePtr frame = std::move(frames_.front());
        frames_.pop_front();
        changed_.notify_all();
        return frame;
    }
    void end() {
        std::lock_guard lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    }
    // Unlike end(), this drops what is queued and makes a push() waiting on a full queue return
    // false, so the drawing thread can be joined.
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        frames_.clear();
        changed_.notify_all();
    }

private:
    // A 1920 × 1080 YUV420P frame takes 1920 × 1080 × 1.5 = 3,110,400 bytes, so a full queue holds
    // about 12.4 MB.
    static constexpr std::size_t kDepth = 4;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<FramePtr> frames_;
    bool ended_ = false;
    bool closed_ = false;
};

void drawVideoFrame(QImage& surface, const ExportInputs& in, const std::optional<QImage>& background,
                    const FrameMapping& mapping, int n) {
    const std::vector<Bone> posed = samplePose(in.bones, in.keyframes, n);
    paintOnPoolThread([&] {
        QPainter painter(&surface);
        // The surface is reused from frame to frame, so this fill also erases the previous
        // picture; the background and then the attachments go on top.
        painter.fillRect(surface.rect(), kFill);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        if (background) drawCovering(painter, *background, kVideoWidth, kVideoHeight);
        drawAttachments(painter, in, posed, mapping);
    });
}

}  // namespace

// Image load failures are not reported here: without a loaded background the plain fill shows,
// where exportVideo would return an error.
QImage videoFrame(const ExportInputs& in, int n) {
    preloadImages(in);
    std::optional<QImage> background;
    if (!in.backgroundImage.isEmpty()) background = ImageCache::instance().loadNow(in.backgroundImage);
    QImage surface(kVideoWidth, kVideoHeight, QImage::Format_ARGB32_Premultiplied);
    drawVideoFrame(surface, in, background, cameraMapping(in, kVideoWidth, kVideoHeight), n);
    return surface;
}

Result<std::uint64_t> exportVideo(const ExportInputs& in, int fd, const ExportProgress& progress,
                                  const std::optional<FrameRange>& wanted) {
    // A duration of 0 or less still counts as one frame. Both ends of the range are included, so
    // 10 to 19 is 10 frames.
    const auto range = exportRange(std::max(1, in.duration), wanted);
    if (!range) return Error{"No frames to export in that range"};
    const int frames = range->last - range->first + 1;
    const int fps = std::max(1, in.fps);

    // A trial allocation, made while an error can still simply be returned; the surface that is
    // painted on is created in the drawing thread.
    if (QImage(kVideoWidth, kVideoHeight, QImage::Format_ARGB32_Premultiplied).isNull()) return Error{"Could not get canvas context"};
    std::optional<QImage> background;
    if (!in.backgroundImage.isEmpty()) {
        background = ImageCache::instance().loadNow(in.backgroundImage);
        if (!background) return Error{"Failed to load background image"};
    }
    if (const auto broken = preloadImages(in)) return Error{"Failed to load attachment image: " + (*broken)->name};
    // No fit: the camera point at the centre, the camera's zoom.
    const FrameMapping mapping = cameraMapping(in, kVideoWidth, kVideoHeight);

    // The encoder: VP8 through libvpx, in a WebM container. FFmpeg's own chatter stays quiet; its
    // errors come back as this export's error.
    av_log_set_level(AV_LOG_QUIET);
    AVFormatContext* format = nullptr;
    if (avformat_alloc_output_context2(&format, nullptr, "webm", nullptr) < 0 || !format)
        return Error{"Video encoding failed: the WebM container is not available"};
    // Frees pb's current buffer rather than the pointer first allocated, since FFmpeg may replace
    // it, and avio_context_free leaves the buffer to its owner. Nothing is flushed here, so
    // target, which is destroyed earlier, is not used.
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> formatOwner(format, [](AVFormatContext* f) {
        if (f->pb) {
            av_freep(&f->pb->buffer);
            avio_context_free(&f->pb);
        }
        avformat_free_context(f);
    });
    const AVCodec* codec = avcodec_find_encoder_by_name("libvpx");
    if (!codec) return Error{"Video encoding failed: the VP8 encoder is not available"};
    AVCodecContext* encoder = avcodec_alloc_context3(codec);
    if (!encoder) return Error{"Video encoding failed: out of memory"};
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> encoderOwner(encoder, [](AVCodecContext* c) { avcodec_free_context(&c); });
    encoder->width = kVideoWidth;
    encoder->height = kVideoHeight;
    encoder->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick is one frame, so a frame's pts is simply its index in the export.
    encoder->time_base = AVRational{1, fps};
    encoder->framerate = AVRational{fps, 1};
    encoder->bit_rate = kVideoBitRate;
    encoder->rc_min_rate = kVideoBitRate;  // a constant rate: what a recorder set to 5 Mbit/s delivers
    encoder->rc_max_rate = kVideoBitRate;
    // In bits: one second's worth at the target rate.
    encoder->rc_buffer_size = static_cast<int>(kVideoBitRate);
    encoder->qmin = 0;
    encoder->qmax = 63;
    encoder->thread_count = 1;
    // Real-time speed: frames are encoded about as fast as they are drawn.
    av_opt_set(encoder->priv_data, "deadline", "realtime", 0);
    av_opt_set_int(encoder->priv_data, "cpu-used", 8, 0);
    av_opt_set_int(encoder->priv_data, "undershoot-pct", 0, 0);
    // Such containers keep the codec's setup data in their own header, so the encoder must be told
    // before it is opened. The parameters are copied to the stream after opening, when that data
    // exists.
    if (format->oformat->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (const int err = avcodec_open2(encoder, codec, nullptr); err < 0) return Error{"Video encoding failed: " + ffmpegError(err)};
    AVStream* stream = avformat_new_stream(format, nullptr);
    if (!stream) return Error{"Video encoding failed: could not add the video stream"};
    avcodec_parameters_from_context(stream->codecpar, encoder);
    stream->time_base = encoder->time_base;
    stream->avg_frame_rate = encoder->framerate;

    FileTarget target{fd};
    constexpr int kIoBuffer = 1 << 16;
    auto* ioBuffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
    format->pb = avio_alloc_context(ioBuffer, kIoBuffer, 1, &target, nullptr, &FileTarget::write, &FileTarget::seek);
    if (!format->pb) {
        // With no I/O context made, formatOwner's deleter would not find this buffer.
        av_free(ioBuffer);
        return Error{"Video encoding failed: out of memory"};
    }
    // Tells FFmpeg that pb belongs to the caller, so it does not try to close it.
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    const auto writeFailure = [&](int err) -> Error {
        if (target.error) return Error{"Could not write the video file: " + std::generic_category().message(target.error)};
        return Error{"Video encoding failed: " + ffmpegError(err)};
    };
    if (const int err = avformat_write_header(format, nullptr); err < 0) return writeFailure(err);

    // One thread draws and converts frames; this one encodes them, in order.
    FrameQueue queue;
    std::atomic<bool> stopped{false};
    std::thread drawing([&] {
        QImage surface(kVideoWidth, kVideoHeight, QImage::Format_ARGB32_Premultiplied);
        // ARGB32 is a 32-bit word, which lies in memory as B, G, R, A on a little-endian machine.
        // The opaque fill makes premultiplied and plain colours the same, so no conversion is
        // needed for alpha.
        SwsContext* convert = sws_getContext(kVideoWidth, kVideoHeight, AV_PIX_FMT_BGRA, kVideoWidth, kVideoHeight,
                                             AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
        for (int n = range->first; n <= range->last && !stopped && convert; ++n) {
            drawVideoFrame(surface, in, background, mapping, n);
            // A new frame each time, because the queue and the encoder may still hold earlier
            // ones. Format and size must be set before av_frame_get_buffer, which works out the
            // planes from them.
            FramePtr frame(av_frame_alloc());
            frame->format = AV_PIX_FMT_YUV420P;
            frame->width = kVideoWidth;
            frame->height = kVideoHeight;
            if (av_frame_get_buffer(frame.get(), 0) < 0) break;
            const uint8_t* source[1] = {surface.constBits()};
            const int sourceStride[1] = {static_cast<int>(surface.bytesPerLine())};
            sws_scale(convert, source, sourceStride, 0, kVideoHeight, frame->data, frame->linesize);
            // Counted from the start of the range, so an export of frames 10 to 19 begins at time
            // 0.
            frame->pts = n - range->first;  // frame n at n / fps
            if (!queue.push(std::move(frame))) break;
        }
        sws_freeContext(convert);
        // Reached on early exits too, so the encoding loop does not wait forever for a frame that
        // will not come.
        queue.end();
    });

    AVPacket* packet = av_packet_alloc();
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> packetOwner(packet, [](AVPacket* p) { av_packet_free(&p); });
    std::optional<Error> failure;
    // Takes packets until the encoder asks for more input (EAGAIN) or is finished (EOF), which
    // leaves it ready to accept the next frame. On false, failure is set.
    const auto drain = [&]() -> bool {
        while (true) {
            const int got = avcodec_receive_packet(encoder, packet);
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
            if (got < 0) {
                failure = Error{"Video encoding failed: " + ffmpegError(got)};
                return false;
            }
            // Writing the header may have replaced the stream's time base. With milliseconds
            // there, pts 12 at 24 fps becomes 500.
            av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
            packet->stream_index = stream->index;
            if (const int err = av_interleaved_write_frame(format, packet); err < 0) {
                failure = writeFailure(err);
                return false;
            }
        }
    };
    int encoded = 0;
    while (FramePtr frame = queue.pop()) {
        if (const int err = avcodec_send_frame(encoder, frame.get()); err < 0) {
            failure = Error{"Video encoding failed: " + ffmpegError(err)};
            break;
        }
        if (!drain()) break;
        ++encoded;
        // Runs on the thread that called exportVideo, after the frame was encoded; returning false
        // cancels the export.
        if (progress && !progress(encoded, frames)) {
            failure = Error{kExportCancelled};
            break;
        }
    }
    // The flag stops a thread that is busy drawing, close() one that is waiting in push(). The
    // join must precede every return below, as the thread uses locals by reference and destroying
    // a joinable std::thread ends the program.
    stopped = true;
    queue.close();
    drawing.join();
    if (failure) return *failure;
    // The drawing thread has no error of its own to hand over: if the converter or a frame buffer
    // could not be made it just ends the queue, and the short count shows it.
    if (encoded != frames) return Error{"Video encoding failed: a frame could not be drawn"};
    avcodec_send_frame(encoder, nullptr);  // the frames the encoder still holds
    if (!drain()) return *failure;
    if (const int err = av_write_trailer(format); err < 0) return writeFailure(err);
    // Pushes out bytes still buffered after the trailer. avio_flush returns nothing, so a failed
    // last write shows up in target.error.
    avio_flush(format->pb);
    if (target.error) return Error{"Could not write the video file: " + std::generic_category().message(target.error)};
    return static_cast<std::uint64_t>(target.size);
}

}  // namespace quorvant
