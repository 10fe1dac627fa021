#include "export/Video.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavformat/version.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <condition_variable>
#include <exception>
#include <map>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <system_error>
#include <thread>
#include <vector>

#include "core/QuotedName.h"
#include "export/VideoAudio.h"
#include "host/ProjectFileCommands.h"
#include "render/ImageCache.h"

namespace quorvant {

namespace {

const QColor kFill("#0f172a");
// The most frames a second a GIF shows (delays of two hundredths of a second).
constexpr int kGifMostFps = 50;

std::string ffmpegError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Reading and moving about in the file at a position of one's own (pread: the other view of the
// same file keeps its position too).
int readAt(int fd, std::int64_t& position, uint8_t* data, int length) {
    const ssize_t n = ::pread(fd, data, static_cast<std::size_t>(length), position);
    if (n < 0) return AVERROR(errno);
    if (n == 0) return AVERROR_EOF;
    position += n;
    return static_cast<int>(n);
}
std::int64_t seekTo(std::int64_t& position, std::int64_t size, std::int64_t offset, int whence) {
    if (whence & AVSEEK_SIZE) return size;
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: position = offset; break;
    case SEEK_CUR: position += offset; break;
    case SEEK_END: position = size + offset; break;
    default: return AVERROR(EINVAL);
    }
    return position;
}

// FFmpeg writes the file through this: at a position it keeps, so the muxer can go back and
// complete what it wrote before (and, to move an MP4's index to the front, read it back).
struct FileTarget {
    int fd = -1;
    std::int64_t position = 0;
    std::int64_t size = 0;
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
    static int read(void* self, uint8_t* data, int length) {
        auto* t = static_cast<FileTarget*>(self);
        return readAt(t->fd, t->position, data, length);
    }
    static int64_t seek(void* self, int64_t offset, int whence) {
        auto* t = static_cast<FileTarget*>(self);
        return seekTo(t->position, t->size, offset, whence);
    }
};

// A second view of the file for reading while it is written: the MP4 muxer reads its media back to
// move its index to the front, and opens that view through the container's io_open.
struct FileReader {
    int fd = -1;
    std::int64_t position = 0;

    static int read(void* self, uint8_t* data, int length) {
        auto* r = static_cast<FileReader*>(self);
        return readAt(r->fd, r->position, data, length);
    }
    static int64_t seek(void* self, int64_t offset, int whence) {
        auto* r = static_cast<FileReader*>(self);
        struct stat st {};
        return seekTo(r->position, ::fstat(r->fd, &st) == 0 ? st.st_size : 0, offset, whence);
    }
    static int open(AVFormatContext* s, AVIOContext** pb, const char*, int flags, AVDictionary**) {
        if ((flags & AVIO_FLAG_WRITE) || !s->opaque) return AVERROR(ENOSYS);
        auto* reader = new FileReader{static_cast<FileTarget*>(s->opaque)->fd, 0};
        constexpr int kBuffer = 1 << 16;
        auto* buffer = static_cast<unsigned char*>(av_malloc(kBuffer));
        *pb = buffer ? avio_alloc_context(buffer, kBuffer, 0, reader, &FileReader::read, nullptr, &FileReader::seek) : nullptr;
        if (!*pb) {
            av_free(buffer);
            delete reader;
            return AVERROR(ENOMEM);
        }
        return 0;
    }
    static int close(AVFormatContext*, AVIOContext* pb) {
        if (!pb) return 0;
        delete static_cast<FileReader*>(pb->opaque);
        av_freep(&pb->buffer);
        avio_context_free(&pb);
        return 0;
    }
};

struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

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

using FormatOwner = std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)>;
using CodecOwner = std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)>;
using GraphOwner = std::unique_ptr<AVFilterGraph, void (*)(AVFilterGraph*)>;

void freeFormat(AVFormatContext* f) {
    if (!f) return;
    if (f->pb) {
        av_freep(&f->pb->buffer);
        avio_context_free(&f->pb);
    }
    avformat_free_context(f);
}
void freeCodec(AVCodecContext* c) { avcodec_free_context(&c); }
void freeGraph(AVFilterGraph* g) { avfilter_graph_free(&g); }

// The video encoder's settings for a format. Every part of a split render opens it the same way, so
// the parts' streams join without re-encoding.
Result<CodecOwner> openVideoEncoder(const VideoOptions& options, int fps, bool globalHeader) {
    const char* names[] = {"libvpx", "libx264", "gif", "libvpx-vp9"};
    const char* name = names[static_cast<int>(options.format)];
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (!codec) return Error{std::string("Video encoding failed: the ") + name + " encoder is not available"};
    CodecOwner encoder(avcodec_alloc_context3(codec), freeCodec);
    if (!encoder) return Error{"Video encoding failed: out of memory"};
    AVCodecContext* e = encoder.get();
    e->width = options.width;
    e->height = options.height;
    e->time_base = AVRational{1, fps};
    e->framerate = AVRational{fps, 1};
    switch (options.format) {
    case VideoFormat::WebM:
        e->pix_fmt = AV_PIX_FMT_YUV420P;
        e->bit_rate = kVideoBitRate;
        e->rc_min_rate = kVideoBitRate;  // a constant rate: what a recorder set to 5 Mbit/s delivers
        e->rc_max_rate = kVideoBitRate;
        e->rc_buffer_size = static_cast<int>(kVideoBitRate);
        e->qmin = 0;
        e->qmax = 63;
        e->thread_count = 1;
        // Real-time speed: frames are encoded about as fast as they are drawn.
        av_opt_set(e->priv_data, "deadline", "realtime", 0);
        av_opt_set_int(e->priv_data, "cpu-used", 8, 0);
        av_opt_set_int(e->priv_data, "undershoot-pct", 0, 0);
        break;
    case VideoFormat::TransparentWebM:
        e->pix_fmt = AV_PIX_FMT_YUVA420P;
        e->bit_rate = std::clamp<std::int64_t>(static_cast<std::int64_t>(double(options.width) * options.height * fps * 0.1), 500'000, 20'000'000);
        e->thread_count = 4;
        av_opt_set(e->priv_data, "deadline", "realtime", 0);
        av_opt_set_int(e->priv_data, "cpu-used", 8, 0);
        av_opt_set_int(e->priv_data, "row-mt", 1, 0);
        av_opt_set_int(e->priv_data, "auto-alt-ref", 0, 0);  // the alpha plane is coded beside each frame
        break;
    case VideoFormat::Mp4:
        e->pix_fmt = AV_PIX_FMT_YUV420P;
        // About a tenth of a bit per pixel: 5 Mbit/s at 1080p24, less for small frames.
        e->bit_rate = std::clamp<std::int64_t>(static_cast<std::int64_t>(double(options.width) * options.height * fps * 0.1), 500'000, 40'000'000);
        // No rate cap (VBV): with x264's frame threads its cap depends on which thread finishes first,
        // and the same inputs would give different files from one run to the next.
        e->gop_size = fps * 2;
        e->thread_count = 0;  // x264 picks its threads
        av_opt_set(e->priv_data, "preset", "veryfast", 0);
        av_opt_set(e->priv_data, "profile", "high", 0);
        break;
    case VideoFormat::Gif:
        e->pix_fmt = AV_PIX_FMT_PAL8;
        break;
    }
    if (globalHeader) e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (const int err = avcodec_open2(e, codec, nullptr); err < 0) return Error{"Video encoding failed: " + ffmpegError(err)};
    return encoder;
}

// Opus in WebM, AAC in MP4, 48 kHz stereo.
Result<CodecOwner> openAudioEncoder(VideoFormat format, bool globalHeader) {
    const char* name = format == VideoFormat::Mp4 ? "aac" : "libopus";
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (!codec) return Error{std::string("Video encoding failed: the ") + name + " encoder is not available"};
    CodecOwner encoder(avcodec_alloc_context3(codec), freeCodec);
    if (!encoder) return Error{"Video encoding failed: out of memory"};
    AVCodecContext* e = encoder.get();
    e->sample_rate = kVideoAudioRate;
    av_channel_layout_default(&e->ch_layout, kVideoAudioChannels);
    e->sample_fmt = format == VideoFormat::Mp4 ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_FLT;
    e->bit_rate = format == VideoFormat::Mp4 ? 192'000 : 128'000;
    e->time_base = AVRational{1, kVideoAudioRate};
    if (globalHeader) e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (const int err = avcodec_open2(e, codec, nullptr); err < 0) return Error{"Audio encoding failed: " + ffmpegError(err)};
    return encoder;
}

// Which sound a render encodes and keeps, in samples of the clip's timeline (frame n starts at
// S(n) = round(n * 48000 / fps)).
//
// The whole video's sound is encoded as one stream: the encoder starts at frame 0 and gives packets of
// `frame_size` samples starting at -initial_padding + i * frame_size (the first holds its lead-in,
// which the container tells players to skip, and which the decoder needs to give the sound's start
// right). A render of frames from the middle (one part of a split render) gives exactly the packets of
// that stream that start within its frames, so that parts joined end to end hold the whole stream
// once, each packet at its time, nothing repeated or missing: it starts its encoder a few packets
// early (on the same grid, over the same sound) and drops what falls before its first frame, and it
// feeds sound past its last frame, dropping the packets that start there. Such a part has no lead-in
// of its own to skip (declareNoLeadIn). The last packet kept is cut at the last frame's end, so that
// every part is recorded as lasting exactly as long as its pictures.
struct SoundPlan {
    long long feedFrom = 0, feedTo = 0;  // the samples given to the encoder
    long long keepFrom = 0, keepTo = 0;  // the packets kept start within these
};

SoundPlan planSound(const FrameRange& range, int wholeFrames, int fps, const AVCodecContext& encoder) {
    const long long size = encoder.frame_size > 0 ? encoder.frame_size : 1024;
    const long long lead = encoder.initial_padding;  // the encoder's packets start this much before its input
    constexpr long long kWarmUp = 4;  // packets encoded before the first kept one, so that it is coded as in the whole
    SoundPlan plan;
    const long long begin = videoAudioFrameStart(range.first, fps);
    plan.keepTo = videoAudioFrameStart(range.last + 1, fps);
    if (range.first == 0) {
        plan.feedFrom = 0;
        plan.keepFrom = -lead;  // the lead-in packet too
    } else {
        plan.keepFrom = -lead + (begin + lead + size - 1) / size * size;  // the first packet starting at or after `begin`
        plan.feedFrom = plan.keepFrom + lead - kWarmUp * size;
    }
    const long long wholeEnd = videoAudioFrameStart(wholeFrames, fps);
    plan.feedTo = range.last + 1 >= wholeFrames ? plan.keepTo : std::min(wholeEnd, plan.keepTo + lead + (kWarmUp + 1) * size);
    return plan;
}

// A part from the middle of the video holds none of the encoder's lead-in: players must not skip any
// of its sound (Opus names what to skip in its header, and the container repeats it).
void declareNoLeadIn(AVCodecParameters& sound) {
    sound.initial_padding = 0;
    if (sound.codec_id == AV_CODEC_ID_OPUS && sound.extradata_size >= 19 && std::memcmp(sound.extradata, "OpusHead", 8) == 0) {
        sound.extradata[10] = 0;  // pre-skip, 16 bits little-endian
        sound.extradata[11] = 0;
    }
}

// The GIF's palette: the 256 colours that serve all its frames best, from every frame.
class GifPalette {
public:
    Status open(int width, int height, int fps) {
        graph_.reset(avfilter_graph_alloc());
        if (!graph_) return Error{"Video encoding failed: out of memory"};
        char args[160];
        std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=1/%d:pixel_aspect=1/1", width, height,
                      static_cast<int>(AV_PIX_FMT_BGRA), fps);
        AVFilterContext* palette = nullptr;
        if (avfilter_graph_create_filter(&source_, avfilter_get_by_name("buffer"), "in", args, nullptr, graph_.get()) < 0 ||
            avfilter_graph_create_filter(&palette, avfilter_get_by_name("palettegen"), "palette", "stats_mode=full", nullptr, graph_.get()) < 0 ||
            avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph_.get()) < 0 ||
            avfilter_link(source_, 0, palette, 0) < 0 || avfilter_link(palette, 0, sink_, 0) < 0 ||
            avfilter_graph_config(graph_.get(), nullptr) < 0)
            return Error{"Video encoding failed: the GIF palette filter is not available"};
        return ok();
    }
    // Pushed through at once: the palette filter counts the frame's colours and lets it go, so no more
    // than one frame is held however long the animation.
    bool add(AVFrame* frame) { return av_buffersrc_add_frame_flags(source_, frame, AV_BUFFERSRC_FLAG_KEEP_REF | AV_BUFFERSRC_FLAG_PUSH) >= 0; }
    Result<FramePtr> finish() {
        if (const int err = av_buffersrc_add_frame(source_, nullptr); err < 0) return Error{"Video encoding failed: " + ffmpegError(err)};
        FramePtr palette(av_frame_alloc());
        if (const int err = av_buffersink_get_frame(sink_, palette.get()); err < 0) return Error{"Video encoding failed: " + ffmpegError(err)};
        return palette;
    }

private:
    GraphOwner graph_{nullptr, freeGraph};
    AVFilterContext* source_ = nullptr;
    AVFilterContext* sink_ = nullptr;
};

// Maps frames onto the palette (with dithering) for the GIF encoder.
class GifMapper {
public:
    Status open(int width, int height, int fps, const AVFrame* palette) {
        graph_.reset(avfilter_graph_alloc());
        if (!graph_) return Error{"Video encoding failed: out of memory"};
        char args[160];
        std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=1/%d:pixel_aspect=1/1", width, height,
                      static_cast<int>(AV_PIX_FMT_BGRA), fps);
        char paletteArgs[160];
        std::snprintf(paletteArgs, sizeof paletteArgs, "video_size=%dx%d:pix_fmt=%d:time_base=1/%d:pixel_aspect=1/1", palette->width,
                      palette->height, palette->format, fps);
        AVFilterContext* use = nullptr;
        if (avfilter_graph_create_filter(&source_, avfilter_get_by_name("buffer"), "in", args, nullptr, graph_.get()) < 0 ||
            avfilter_graph_create_filter(&paletteSource_, avfilter_get_by_name("buffer"), "palette", paletteArgs, nullptr, graph_.get()) < 0 ||
            avfilter_graph_create_filter(&use, avfilter_get_by_name("paletteuse"), "use", "dither=sierra2_4a", nullptr, graph_.get()) < 0 ||
            avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph_.get()) < 0 ||
            avfilter_link(source_, 0, use, 0) < 0 || avfilter_link(paletteSource_, 0, use, 1) < 0 || avfilter_link(use, 0, sink_, 0) < 0 ||
            avfilter_graph_config(graph_.get(), nullptr) < 0)
            return Error{"Video encoding failed: the GIF palette filter is not available"};
        FramePtr copy(av_frame_clone(palette));
        if (!copy || av_buffersrc_add_frame(paletteSource_, copy.get()) < 0 || av_buffersrc_add_frame(paletteSource_, nullptr) < 0)
            return Error{"Video encoding failed: the GIF palette could not be used"};
        return ok();
    }
    // The frame in palette colours; null until the filter gives one (and at the end).
    FramePtr map(AVFrame* frame) {
        if (av_buffersrc_add_frame_flags(source_, frame, frame ? AV_BUFFERSRC_FLAG_KEEP_REF : 0) < 0) return nullptr;
        return next();
    }
    FramePtr next() {
        FramePtr out(av_frame_alloc());
        if (av_buffersink_get_frame(sink_, out.get()) < 0) return nullptr;
        return out;
    }

private:
    GraphOwner graph_{nullptr, freeGraph};
    AVFilterContext* source_ = nullptr;
    AVFilterContext* paletteSource_ = nullptr;
    AVFilterContext* sink_ = nullptr;
};

FramePtr bgraFrame(const QImage& surface, int pts) {
    FramePtr frame(av_frame_alloc());
    frame->format = AV_PIX_FMT_BGRA;
    frame->width = surface.width();
    frame->height = surface.height();
    if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
    // Premultiplied pixels as straight ones: over the opaque fill they are the same.
    for (int y = 0; y < surface.height(); ++y)
        std::memcpy(frame->data[0] + y * frame->linesize[0], surface.constScanLine(y), static_cast<std::size_t>(surface.width()) * 4);
    frame->pts = pts;
    return frame;
}

}  // namespace

VideoFormat videoFormatForPath(const std::string& path, bool transparent) {
    const QString suffix = QFileInfo(QString::fromStdString(path)).suffix().toLower();
    if (suffix == "mp4") return VideoFormat::Mp4;
    if (suffix == "gif") return VideoFormat::Gif;
    return transparent ? VideoFormat::TransparentWebM : VideoFormat::WebM;
}

std::optional<std::string> videoOptionsProblem(const VideoOptions& options) {
    if (options.width < kMinVideoSide || options.height < kMinVideoSide || options.width > kMaxFrameSide || options.height > kMaxFrameSide)
        return "The video size must be " + std::to_string(kMinVideoSide) + " to " + std::to_string(kMaxFrameSide) + " pixels a side";
    if ((options.format == VideoFormat::Mp4 || options.format == VideoFormat::WebM || options.format == VideoFormat::TransparentWebM) &&
        (options.width % 2 || options.height % 2))
        return "MP4 and WebM video need an even width and height";
    return std::nullopt;
}

QImage videoFrame(const ExportInputs& in, int n, const VideoOptions& options) {
    preloadImages(in);
    FramePlan plan{options.width, options.height, mappingFor(in, options), std::nullopt, options.format == VideoFormat::TransparentWebM};
    if (!in.backgroundImage.isEmpty()) plan.background = ImageCache::instance().loadNow(in.backgroundImage);
    QImage surface(options.width, options.height, QImage::Format_ARGB32_Premultiplied);
    drawVideoFrame(surface, in, plan, n);
    return surface;
}

static Result<std::uint64_t> encodeVideo(const ExportInputs& in, int fd, const ExportProgress& progress, const std::optional<FrameRange>& wanted,
                                         const VideoOptions& options) {
    if (const auto problem = videoOptionsProblem(options)) return Error{*problem};
    if (Status fits = checkVideoExport(in, options); !fits) return Error{fits.error()};
    const auto range = exportRange(std::max(1, in.duration), wanted);
    if (!range) return Error{"No frames to export in that range"};
    const int frames = range->last - range->first + 1;
    const int fps = std::max(1, in.fps);
    const bool gif = options.format == VideoFormat::Gif;
    const int width = options.width, height = options.height;
    // A GIF counts its frame delays in hundredths of a second, and browsers slow delays under two of
    // them down to a tenth: above 50 fps it shows every second (third, …) frame, at the same speed.
    const int step = gif ? (fps + kGifMostFps - 1) / kGifMostFps : 1;
    const int shown = (frames + step - 1) / step;

    if (QImage(width, height, QImage::Format_ARGB32_Premultiplied).isNull()) return Error{"Could not get canvas context"};
    FramePlan plan{width, height, mappingFor(in, options), std::nullopt, options.format == VideoFormat::TransparentWebM};
    if (!in.backgroundImage.isEmpty()) {
        plan.background = ImageCache::instance().loadNow(in.backgroundImage);
        if (!plan.background) return Error{"Failed to load background image"};
    }
    if (const auto broken = preloadImages(in)) return Error{"Failed to load attachment image: " + terminalSafe((*broken)->name)};
    const bool withSound = options.audio && !gif && !in.audioData.isEmpty();

    // FFmpeg's own chatter stays quiet; its errors come back as this export's error.
    av_log_set_level(AV_LOG_QUIET);
    const char* muxer = options.format == VideoFormat::Mp4 ? "mp4" : gif ? "gif" : "webm";
    AVFormatContext* rawFormat = nullptr;
    if (avformat_alloc_output_context2(&rawFormat, nullptr, muxer, nullptr) < 0 || !rawFormat)
        return Error{std::string("Video encoding failed: the ") + muxer + " container is not available"};
    FormatOwner format(rawFormat, freeFormat);
    // The same inputs make the same file, byte for byte: no random segment id, no muxer version in it.
    format->flags |= AVFMT_FLAG_BITEXACT;
    const bool globalHeader = (format->oformat->flags & AVFMT_GLOBALHEADER) != 0;

    auto videoEncoder = openVideoEncoder(options, fps, globalHeader);
    if (!videoEncoder) return Error{videoEncoder.error()};
    AVCodecContext* encoder = videoEncoder->get();
    AVStream* stream = avformat_new_stream(format.get(), nullptr);
    if (!stream) return Error{"Video encoding failed: could not add the video stream"};
    avcodec_parameters_from_context(stream->codecpar, encoder);
    stream->time_base = encoder->time_base;
    stream->avg_frame_rate = encoder->framerate;
    if (options.format == VideoFormat::TransparentWebM) av_dict_set(&stream->metadata, "alpha_mode", "1", 0);

    std::optional<CodecOwner> audioEncoder;
    AVStream* audioStream = nullptr;
    std::unique_ptr<VideoAudioStream> sound;
    SoundPlan soundPlan;
    if (withSound) {
        auto opened = openAudioEncoder(options.format, globalHeader);
        if (!opened) return Error{opened.error()};
        audioEncoder = std::move(*opened);
        audioStream = avformat_new_stream(format.get(), nullptr);
        if (!audioStream) return Error{"Video encoding failed: could not add the audio stream"};
        avcodec_parameters_from_context(audioStream->codecpar, audioEncoder->get());
        if (range->first > 0) declareNoLeadIn(*audioStream->codecpar);
        audioStream->time_base = AVRational{1, kVideoAudioRate};
        soundPlan = planSound(*range, std::max(1, in.duration), fps, *audioEncoder->get());
        // The track is opened (and its start decoded) before anything is written: a broken track fails
        // the export with its reason and leaves no file.
        auto made = VideoAudioStream::open(in.audioData, in.audioVolume, in.audioOffsetFrames, fps, std::max<long long>(0, soundPlan.feedFrom),
                                           std::max<long long>(0, soundPlan.feedTo));
        if (!made) return Error{made.error()};
        sound = std::move(*made);
    }

    FileTarget target{fd};
    constexpr int kIoBuffer = 1 << 16;
    auto* ioBuffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
    format->pb = avio_alloc_context(ioBuffer, kIoBuffer, 1, &target, &FileTarget::read, &FileTarget::write, &FileTarget::seek);
    if (!format->pb) {
        av_free(ioBuffer);
        return Error{"Video encoding failed: out of memory"};
    }
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    format->opaque = &target;
    format->io_open = &FileReader::open;
    format->io_close2 = &FileReader::close;
    const auto writeFailure = [&](int err) -> Error {
        if (target.error) return Error{"Could not write the video file: " + std::generic_category().message(target.error)};
        return Error{"Video encoding failed: " + ffmpegError(err)};
    };
    AVDictionary* muxerOptions = nullptr;
    if (options.format == VideoFormat::Mp4) {
        av_dict_set(&muxerOptions, "movflags", "+faststart", 0);
        // The file's length in units that hold both a frame and a sound sample exactly (the default
        // millisecond rounds a part of 13 frames at 30 fps up, and joined parts would drift by it).
        av_dict_set_int(&muxerOptions, "movie_timescale", std::lcm<std::int64_t>(kVideoAudioRate, fps), 0);
    }
    if (gif) {
        av_dict_set(&muxerOptions, "loop", "0", 0);  // for ever
        // The last frame lasts until the animation's end, so that a loop keeps the animation's length.
        // (Rounded as the frames' times are: from the clip's start.)
        const auto hundredths = [&](long long n) { return std::llround(n * 100.0 / fps); };
        const long long lastShown = range->first + static_cast<long long>(shown - 1) * step;
        av_dict_set_int(&muxerOptions, "final_delay", std::max<long long>(2, hundredths(range->last + 1) - hundredths(lastShown)), 0);
    }
    const int headerWritten = avformat_write_header(format.get(), &muxerOptions);
    av_dict_free(&muxerOptions);
    if (headerWritten < 0) return writeFailure(headerWritten);

    // A GIF's palette comes from every frame: they are drawn once for it, then again for the file.
    std::optional<FramePtr> palette;
    GifMapper mapper;
    if (gif) {
        GifPalette collect;
        if (const Status opened = collect.open(width, height, fps); !opened) return Error{opened.error()};
        QImage surface(width, height, QImage::Format_ARGB32_Premultiplied);
        for (int n = range->first, done = 0; n <= range->last; n += step) {
            drawVideoFrame(surface, in, plan, n);
            FramePtr frame = bgraFrame(surface, n - range->first);
            if (!frame || !collect.add(frame.get())) return Error{"Video encoding failed: a frame could not be drawn"};
            // Both passes count as the one run over the frames (half of each frame in each pass).
            if (progress && !progress(++done / 2, shown)) return Error{kExportCancelled};
        }
        auto made = collect.finish();
        if (!made) return Error{made.error()};
        palette = std::move(*made);
        if (const Status opened = mapper.open(width, height, fps, palette->get()); !opened) return Error{opened.error()};
    }

    // A few threads draw and convert frames (each its own share: every `drawers`-th one); this one
    // encodes them, in order. The encoder is the slower side for most formats, so a few suffice.
    const int drawers = std::clamp(static_cast<int>(std::thread::hardware_concurrency()) / 4, 1, 4);
    FrameQueue queue(4 + 2 * drawers, drawers);
    std::atomic<bool> stopped{false};
    const AVPixelFormat drawnFormat = options.format == VideoFormat::TransparentWebM ? AV_PIX_FMT_YUVA420P : AV_PIX_FMT_YUV420P;
    // An exception in a drawing thread (an allocation that failed) stops the export and is raised again
    // here once the threads are joined.
    std::mutex drawFailureLock;
    std::exception_ptr drawFailure;
    const auto draw = [&](int share) {
        QImage surface(width, height, QImage::Format_ARGB32_Premultiplied);
        SwsContext* convert =
            gif ? nullptr : sws_getContext(width, height, AV_PIX_FMT_BGRA, width, height, drawnFormat, SWS_BILINEAR, nullptr, nullptr, nullptr);
        bool failed = !gif && !convert;
        try {
            for (int k = share; k < shown && !stopped && !failed; k += drawers) {
                const int n = range->first + k * step;
                drawVideoFrame(surface, in, plan, n);
                FramePtr frame;
                if (gif) {
                    frame = bgraFrame(surface, n - range->first);
                } else {
                    // The encoder takes straight colour; the drawing is premultiplied (which, over the opaque
                    // fill, is the same).
                    const QImage straight = plan.transparent ? surface.convertToFormat(QImage::Format_ARGB32) : QImage();
                    const QImage& picture = plan.transparent ? straight : surface;
                    frame.reset(av_frame_alloc());
                    frame->format = drawnFormat;
                    frame->width = width;
                    frame->height = height;
                    if (av_frame_get_buffer(frame.get(), 0) < 0) {
                        failed = true;
                        break;
                    }
                    const uint8_t* source[1] = {picture.constBits()};
                    const int sourceStride[1] = {static_cast<int>(picture.bytesPerLine())};
                    sws_scale(convert, source, sourceStride, 0, height, frame->data, frame->linesize);
                    frame->pts = n - range->first;  // frame n at n / fps
                }
                failed = !frame;
                if (failed || !queue.push(k, std::move(frame))) break;
            }
        } catch (...) {
            failed = true;
            std::lock_guard lock(drawFailureLock);
            if (!drawFailure) drawFailure = std::current_exception();
        }
        sws_freeContext(convert);
        // A frame that could not be made stops everything: the encoder would wait for it for ever.
        if (failed) queue.close();
        queue.end();
    };
    // However the encoding ends (an exception too), the drawing threads stop and are joined first.
    struct DrawingThreads {
        FrameQueue& queue;
        std::atomic<bool>& stopped;
        std::vector<std::thread> threads;
        void join() {
            stopped = true;
            queue.close();
            for (std::thread& t : threads) {
                if (t.joinable()) t.join();
            }
        }
        ~DrawingThreads() { join(); }
    } drawing{queue, stopped, {}};
    for (int share = 0; share < drawers; ++share) {
        try {
            drawing.threads.emplace_back(draw, share);
        } catch (const std::system_error&) {
            return Error{"Video encoding failed: no thread could be started to draw the frames"};
        }
    }

    AVPacket* packet = av_packet_alloc();
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> packetOwner(packet, [](AVPacket* p) { av_packet_free(&p); });
    std::optional<Error> failure;
    // WebM stamps an Opus block with its time plus the lead-in its header declares (players take that
    // off again); the muxer leaves that to the caller, and would otherwise move every stream, the
    // pictures too, later by the lead-in to keep times from going below zero.
#if LIBAVFORMAT_VERSION_INT < AV_VERSION_INT(59, 30, 100)
    const long long leadInStamp = sound && options.format != VideoFormat::Mp4 && range->first == 0 ? audioEncoder->get()->initial_padding : 0;
#else
    const long long leadInStamp = 0;  // later muxers stamp the lead-in themselves
#endif
    // `keep` says whether a packet goes into the file (and may shorten it); all do when it is empty.
    const auto drain = [&](AVCodecContext* from, AVStream* to, const std::function<bool(AVPacket&)>& keep = {}) -> bool {
        while (true) {
            const int got = avcodec_receive_packet(from, packet);
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
            if (got < 0) {
                failure = Error{"Video encoding failed: " + ffmpegError(got)};
                return false;
            }
            const bool kept = !keep || keep(*packet);
            if (!kept) {
                av_packet_unref(packet);
                continue;
            }
            // Times in the file count from this render's first frame, each rounded as the whole video
            // rounds it (the packet's time in the whole, less the first frame's), so that parts joined
            // end to end put every packet where a single export has it, whatever the container's unit.
            const std::int64_t origin = from == encoder ? range->first : videoAudioFrameStart(range->first, fps);
            const std::int64_t start = av_rescale_q(range->first, AVRational{1, fps}, to->time_base);
            const auto place = [&](std::int64_t t) {
                return t == AV_NOPTS_VALUE ? t : av_rescale_q(t + origin, from->time_base, to->time_base) - start;
            };
            // A picture lasts until the next one (some encoders leave its length unset).
            const std::int64_t length = packet->duration > 0 || from != encoder ? packet->duration : step;
            const std::int64_t ends = place(packet->pts + length);
            packet->pts = place(packet->pts);
            packet->dts = place(packet->dts);
            packet->duration = ends - packet->pts;
            // A sound packet reaching past the render's end stops there, so that no part lasts longer
            // than its pictures (the next joined part would start late by the difference).
            if (keep) {
                // (A file's length counts from its stamps, so with a lead-in the end moves with them.)
                std::int64_t end = av_rescale_q(range->last + 1, AVRational{1, fps}, to->time_base) - start;
                if (leadInStamp) {
                    const std::int64_t lead = av_rescale_q(leadInStamp, from->time_base, to->time_base);
                    packet->pts += lead;
                    packet->dts += lead;
                    end += lead;
                }
                if (packet->pts + packet->duration > end) packet->duration = std::max<std::int64_t>(1, end - packet->pts);
            }
            packet->stream_index = to->index;
            if (const int err = av_interleaved_write_frame(format.get(), packet); err < 0) {
                failure = writeFailure(err);
                return false;
            }
        }
    };
    // The sound's packets of this render: those the plan gives it, the last one cut at the last frame's
    // end. Packet times count from this render's first frame.
    const long long soundBegin = videoAudioFrameStart(range->first, fps);
    const auto keepSound = [&](AVPacket& p) {
        const long long start = soundBegin + p.pts;
        return start >= soundPlan.keepFrom && start < soundPlan.keepTo;
    };
    // The sound goes in beside the pictures, up to the time of the frames encoded so far.
    long long audioSent = soundPlan.feedFrom;  // the next timeline sample given to the encoder
    std::vector<float> chunkSamples;
    const auto sendAudio = [&](long long upTo, bool last) -> bool {
        if (!sound) return true;
        AVCodecContext* a = audioEncoder->get();
        upTo = std::min(upTo, soundPlan.feedTo);
        const int chunk = a->frame_size > 0 ? a->frame_size : 1024;
        while (audioSent < upTo && (audioSent + chunk <= upTo || last)) {
            const int count = static_cast<int>(std::min<long long>(chunk, soundPlan.feedTo - audioSent));
            FramePtr frame(av_frame_alloc());
            frame->format = a->sample_fmt;
            frame->nb_samples = count;
            frame->sample_rate = kVideoAudioRate;
            av_channel_layout_copy(&frame->ch_layout, &a->ch_layout);
            if (av_frame_get_buffer(frame.get(), 0) < 0) {
                failure = Error{"Audio encoding failed: out of memory"};
                return false;
            }
            // Before frame 0 the whole video's encoder heard silence; from there on, the track.
            chunkSamples.assign(static_cast<std::size_t>(count) * kVideoAudioChannels, 0.0f);
            const long long silent = std::clamp<long long>(-audioSent, 0, count);
            if (silent < count) {
                if (const Status read = sound->read(chunkSamples.data() + silent * kVideoAudioChannels, count - silent); !read) {
                    failure = Error{read.error()};
                    return false;
                }
            }
            const float* from = chunkSamples.data();
            if (a->sample_fmt == AV_SAMPLE_FMT_FLTP) {
                for (int c = 0; c < kVideoAudioChannels; ++c) {
                    auto* plane = reinterpret_cast<float*>(frame->data[c]);
                    for (int i = 0; i < count; ++i) plane[i] = from[i * kVideoAudioChannels + c];
                }
            } else {
                std::memcpy(frame->data[0], from, static_cast<std::size_t>(count) * kVideoAudioChannels * sizeof(float));
            }
            frame->pts = audioSent - soundBegin;
            if (const int err = avcodec_send_frame(a, frame.get()); err < 0) {
                failure = Error{"Audio encoding failed: " + ffmpegError(err)};
                return false;
            }
            if (!drain(a, audioStream, keepSound)) return false;
            audioSent += count;
        }
        return true;
    };
    const auto samplesBefore = [&](int n) {  // the timeline sample where frame n of the render starts
        return videoAudioFrameStart(range->first + n, fps);
    };
    const auto encodeFrame = [&](AVFrame* frame) -> bool {
        if (const int err = avcodec_send_frame(encoder, frame); err < 0) {
            failure = Error{"Video encoding failed: " + ffmpegError(err)};
            return false;
        }
        return drain(encoder, stream);
    };
    int encoded = 0;
    const int progressBase = gif ? shown : 0;  // the palette pass counted as the first half
    while (FramePtr frame = queue.pop()) {
        if (gif) {
            FramePtr mapped = mapper.map(frame.get());
            bool fine = true;
            for (; mapped && fine; mapped = mapper.next()) fine = encodeFrame(mapped.get());
            if (!fine) break;
        } else if (!encodeFrame(frame.get())) {
            break;
        }
        ++encoded;
        if (!sendAudio(samplesBefore(encoded), false)) break;
        if (progress && !progress(gif ? (progressBase + encoded) / 2 : encoded, shown)) {
            failure = Error{kExportCancelled};
            break;
        }
    }
    drawing.join();
    if (drawFailure) std::rethrow_exception(drawFailure);
    if (failure) return *failure;
    if (encoded != shown) return Error{"Video encoding failed: a frame could not be drawn"};
    if (gif) {
        // The frames the palette filter still holds.
        for (FramePtr mapped = mapper.map(nullptr); mapped; mapped = mapper.next()) {
            if (!encodeFrame(mapped.get())) return *failure;
        }
    }
    if (!encodeFrame(nullptr)) return *failure;  // the frames the encoder still holds
    if (sound) {
        if (!sendAudio(soundPlan.feedTo, true)) return *failure;
        avcodec_send_frame(audioEncoder->get(), nullptr);
        if (!drain(audioEncoder->get(), audioStream, keepSound)) return *failure;
    }
    if (const int err = av_write_trailer(format.get()); err < 0) return writeFailure(err);
    avio_flush(format->pb);
    if (target.error) return Error{"Could not write the video file: " + std::generic_category().message(target.error)};
    return static_cast<std::uint64_t>(target.size);
}

Status checkVideoExport(const ExportInputs& in, const VideoOptions& options) {
    // Fitted, the picture is fitted over the PNG sequence's frames, which run to the last key.
    const long long frames = std::max<long long>(std::max(1, in.duration), options.fit ? exportFrameCount(in) : 0);
    if (Status fits = checkExportFrames(frames, 1, lastKeyFrame(in)); !fits) return fits;
    return checkExportRate(in.fps);
}

Result<std::uint64_t> exportVideo(const ExportInputs& in, int fd, const ExportProgress& progress, const std::optional<FrameRange>& wanted,
                                  const VideoOptions& options) {
    return guardedExport([&] { return encodeVideo(in, fd, progress, wanted, options); });
}

}  // namespace quorvant
