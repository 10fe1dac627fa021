#include "export/VideoEncoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/version.h>
#include <libavutil/channel_layout.h>
#include <libavutil/cpu.h>
#include <libavutil/opt.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "export/GifPalette.h"
#include "export/VideoAudio.h"
#include "host/ProjectFileCommands.h"
#include "media/FfmpegError.h"
#include "media/FfmpegOwners.h"

namespace quorvant {

namespace {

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
        if (const int err = host::writeAt(t->fd, reinterpret_cast<const char*>(data), static_cast<std::size_t>(length),
                                          t->position)) {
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

// The container written through a FileTarget: its I/O context goes with it.
struct OutputDeleter {
    void operator()(AVFormatContext* f) const {
        if (!f) return;
        if (f->pb) {
            av_freep(&f->pb->buffer);
            avio_context_free(&f->pb);
        }
        avformat_free_context(f);
    }
};
using OutputPtr = std::unique_ptr<AVFormatContext, OutputDeleter>;

constexpr int kMostVp8Threads = 8;

// The video encoder's settings for a format. Every part of a split render opens it the same way, so
// the parts' streams join without re-encoding.
Result<CodecPtr> openVideoEncoder(const VideoOptions& options, int fps, int drawers, bool globalHeader) {
    const char* names[] = {"libvpx", "libx264", "gif", "libvpx-vp9"};
    const char* name = names[static_cast<int>(options.format)];
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (!codec) return Error{std::string("Video encoding failed: the ") + name + " encoder is not available"};
    CodecPtr encoder(avcodec_alloc_context3(codec));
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
        // A thread per CPU, as the ffmpeg program gives libvpx, less those that draw the frames beside
        // it, and at most 8: VP8's threads wait for one another row by row, spinning, and past about 8
        // of them at 1080p they add nothing on a free machine and, on a busy one (or beside the drawing),
        // wait far longer than they work.
        e->thread_count = std::clamp(av_cpu_count() - drawers, 1, kMostVp8Threads);
        // Real-time speed, and a fixed one: with a positive cpu-used libvpx picks its speed frame by
        // frame from the time the frames before took, and the same inputs would give another file on a
        // busier machine. 4 is the speed it settles at when it keeps up.
        av_opt_set(e->priv_data, "deadline", "realtime", 0);
        av_opt_set_int(e->priv_data, "cpu-used", -4, 0);
        av_opt_set_int(e->priv_data, "undershoot-pct", 0, 0);
        break;
    case VideoFormat::TransparentWebM:
        e->pix_fmt = AV_PIX_FMT_YUVA420P;
        e->bit_rate = std::clamp<std::int64_t>(static_cast<std::int64_t>(double(options.width) * options.height * fps * 0.1),
                                               500'000, 20'000'000);
        e->thread_count = 0;  // a thread per CPU (up to 16), as the ffmpeg program gives libvpx
        av_opt_set(e->priv_data, "deadline", "realtime", 0);
        av_opt_set_int(e->priv_data, "cpu-used", 8, 0);
        av_opt_set_int(e->priv_data, "row-mt", 1, 0);
        av_opt_set_int(e->priv_data, "auto-alt-ref", 0, 0);  // the alpha plane is coded beside each frame
        break;
    case VideoFormat::Mp4:
        e->pix_fmt = AV_PIX_FMT_YUV420P;
        // About a tenth of a bit per pixel: 5 Mbit/s at 1080p24, less for small frames.
        e->bit_rate = std::clamp<std::int64_t>(static_cast<std::int64_t>(double(options.width) * options.height * fps * 0.1),
                                               500'000, 40'000'000);
        // No rate cap (VBV): with x264's frame threads its cap depends on which thread finishes first,
        // and the same inputs would give different files from one run to the next.
        e->gop_size = fps * 2;
        e->thread_count = 0;  // x264 picks its threads (one and a half per CPU), as in the ffmpeg program
        av_opt_set(e->priv_data, "preset", "veryfast", 0);
        av_opt_set(e->priv_data, "profile", "high", 0);
        break;
    case VideoFormat::Gif: e->pix_fmt = AV_PIX_FMT_PAL8; break;
    }
    if (globalHeader) e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (const int err = avcodec_open2(e, codec, nullptr); err < 0) return Error{"Video encoding failed: " + ffmpegError(err)};
    return encoder;
}

// Opus in WebM, AAC in MP4, 48 kHz stereo.
Result<CodecPtr> openAudioEncoder(VideoFormat format, bool globalHeader) {
    const char* name = format == VideoFormat::Mp4 ? "aac" : "libopus";
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (!codec) return Error{std::string("Video encoding failed: the ") + name + " encoder is not available"};
    CodecPtr encoder(avcodec_alloc_context3(codec));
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

// The muxer's options for a render: an MP4's index at the front and its time unit, a GIF's looping
// and its last frame's length.
AVDictionary* muxerOptions(const VideoRender& r) {
    AVDictionary* options = nullptr;
    if (r.options.format == VideoFormat::Mp4) {
        av_dict_set(&options, "movflags", "+faststart", 0);
        // The file's length in units that hold both a frame and a sound sample exactly (the default
        // millisecond rounds a part of 13 frames at 30 fps up, and joined parts would drift by it).
        av_dict_set_int(&options, "movie_timescale", std::lcm<std::int64_t>(kVideoAudioRate, r.fps), 0);
    }
    if (r.options.format == VideoFormat::Gif) {
        av_dict_set(&options, "loop", "0", 0);  // for ever
        // The last frame lasts until the animation's end, so that a loop keeps the animation's length.
        // (Rounded as the frames' times are: from the clip's start.)
        const auto hundredths = [&](long long n) { return std::llround(n * 100.0 / r.fps); };
        const long long lastShown = r.range.first + static_cast<long long>(r.shown - 1) * r.step;
        av_dict_set_int(&options, "final_delay", std::max<long long>(2, hundredths(r.range.last + 1) - hundredths(lastShown)), 0);
    }
    return options;
}

}  // namespace

int videoDrawingThreads() { return std::clamp(av_cpu_count() / 3, 1, 6); }

struct VideoEncoder::Streams {
    VideoRender render;
    FileTarget target;
    OutputPtr format;
    CodecPtr video;
    AVStream* videoStream = nullptr;
    GifMapper mapper;
    // The sound, when the render carries it.
    CodecPtr audio;
    AVStream* audioStream = nullptr;
    std::unique_ptr<VideoAudioStream> sound;
    SoundPlan soundPlan;
    long long soundBegin = 0;  // the timeline sample of the render's first frame
    long long audioSent = 0;   // the next timeline sample given to the encoder
    std::vector<float> chunkSamples;
    // WebM stamps an Opus block with its time plus the lead-in its header declares (players take that
    // off again); the muxer leaves that to the caller, and would otherwise move every stream, the
    // pictures too, later by the lead-in to keep times from going below zero.
    long long leadInStamp = 0;
    PacketPtr packet;
    int encoded = 0;  // pictures given to the encoder
};

VideoEncoder::VideoEncoder(std::unique_ptr<Streams> streams) : s_(std::move(streams)) {}
VideoEncoder::~VideoEncoder() = default;

Result<std::unique_ptr<VideoEncoder>> VideoEncoder::open(const ExportInputs& in, int fd, const VideoRender& render) {
    const VideoOptions& options = render.options;
    const FrameRange& range = render.range;
    const bool gif = options.format == VideoFormat::Gif;
    auto s = std::make_unique<Streams>();
    s->render = render;
    s->target.fd = fd;

    // FFmpeg's own chatter stays quiet; its errors come back as this export's error.
    av_log_set_level(AV_LOG_QUIET);
    const char* muxer = options.format == VideoFormat::Mp4 ? "mp4" : gif ? "gif" : "webm";
    AVFormatContext* rawFormat = nullptr;
    if (avformat_alloc_output_context2(&rawFormat, nullptr, muxer, nullptr) < 0 || !rawFormat)
        return Error{std::string("Video encoding failed: the ") + muxer + " container is not available"};
    s->format.reset(rawFormat);
    AVFormatContext* format = rawFormat;
    // The same inputs make the same file, byte for byte: no random segment id, no muxer version in it.
    format->flags |= AVFMT_FLAG_BITEXACT;
    const bool globalHeader = (format->oformat->flags & AVFMT_GLOBALHEADER) != 0;

    auto video = openVideoEncoder(options, render.fps, render.drawers, globalHeader);
    if (!video) return Error{video.error()};
    s->video = std::move(*video);
    s->videoStream = avformat_new_stream(format, nullptr);
    if (!s->videoStream) return Error{"Video encoding failed: could not add the video stream"};
    avcodec_parameters_from_context(s->videoStream->codecpar, s->video.get());
    s->videoStream->time_base = s->video->time_base;
    s->videoStream->avg_frame_rate = s->video->framerate;
    if (options.format == VideoFormat::TransparentWebM) av_dict_set(&s->videoStream->metadata, "alpha_mode", "1", 0);

    if (options.audio && !gif && !in.audioData.isEmpty()) {
        auto audio = openAudioEncoder(options.format, globalHeader);
        if (!audio) return Error{audio.error()};
        s->audio = std::move(*audio);
        s->audioStream = avformat_new_stream(format, nullptr);
        if (!s->audioStream) return Error{"Video encoding failed: could not add the audio stream"};
        avcodec_parameters_from_context(s->audioStream->codecpar, s->audio.get());
        if (range.first > 0) declareNoLeadIn(*s->audioStream->codecpar);
        s->audioStream->time_base = AVRational{1, kVideoAudioRate};
        s->soundPlan = planSound(range, render.wholeFrames, render.fps, *s->audio);
        // The track is opened (and its start decoded) before anything is written: a broken track fails
        // the export with its reason and leaves no file.
        auto made = VideoAudioStream::open(in.audioData, in.audioVolume, in.audioOffsetFrames, render.fps,
                                           std::max<long long>(0, s->soundPlan.feedFrom),
                                           std::max<long long>(0, s->soundPlan.feedTo));
        if (!made) return Error{made.error()};
        s->sound = std::move(*made);
        s->soundBegin = videoAudioFrameStart(range.first, render.fps);
        s->audioSent = s->soundPlan.feedFrom;
#if LIBAVFORMAT_VERSION_INT < AV_VERSION_INT(59, 30, 100)
        if (options.format != VideoFormat::Mp4 && range.first == 0) s->leadInStamp = s->audio->initial_padding;
#endif  // later muxers stamp the lead-in themselves
    }

    constexpr int kIoBuffer = 1 << 16;
    auto* ioBuffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
    format->pb = avio_alloc_context(ioBuffer, kIoBuffer, 1, &s->target, &FileTarget::read, &FileTarget::write, &FileTarget::seek);
    if (!format->pb) {
        av_free(ioBuffer);
        return Error{"Video encoding failed: out of memory"};
    }
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    format->opaque = &s->target;
    format->io_open = &FileReader::open;
    format->io_close2 = &FileReader::close;
    s->packet.reset(av_packet_alloc());
    if (!s->packet) return Error{"Video encoding failed: out of memory"};
    std::unique_ptr<VideoEncoder> encoder(new VideoEncoder(std::move(s)));
    AVDictionary* muxing = muxerOptions(render);
    const int headerWritten = avformat_write_header(format, &muxing);
    av_dict_free(&muxing);
    if (headerWritten < 0) return encoder->writeFailure(headerWritten);
    return encoder;
}

AVPixelFormat VideoEncoder::pictureFormat() const {
    switch (s_->render.options.format) {
    case VideoFormat::Gif: return AV_PIX_FMT_BGRA;
    case VideoFormat::TransparentWebM: return AV_PIX_FMT_YUVA420P;
    default: return AV_PIX_FMT_YUV420P;
    }
}

Status VideoEncoder::usePalette(const AVFrame& palette) {
    const VideoRender& r = s_->render;
    return s_->mapper.open(r.options.width, r.options.height, r.fps, &palette);
}

Error VideoEncoder::writeFailure(int err) const {
    if (s_->target.error) return Error{"Could not write the video file: " + std::generic_category().message(s_->target.error)};
    return Error{"Video encoding failed: " + ffmpegError(err)};
}

// Writes what the encoder `from` has made into the stream `to`. Times in the file count from this
// render's first frame, each rounded as the whole video rounds it (the packet's time in the whole, less
// the first frame's), so that parts joined end to end put every packet where a single export has it,
// whatever the container's unit.
Status VideoEncoder::drain(AVCodecContext* from, AVStream* to) {
    Streams& s = *s_;
    const FrameRange& range = s.render.range;
    const int fps = s.render.fps;
    const bool sound = from == s.audio.get();
    AVPacket* packet = s.packet.get();
    while (true) {
        const int got = avcodec_receive_packet(from, packet);
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return ok();
        if (got < 0) return Error{"Video encoding failed: " + ffmpegError(got)};
        // The sound's packets of this render: those the plan gives it.
        if (sound) {
            const long long start = s.soundBegin + packet->pts;
            if (start < s.soundPlan.keepFrom || start >= s.soundPlan.keepTo) {
                av_packet_unref(packet);
                continue;
            }
        }
        const std::int64_t origin = sound ? s.soundBegin : range.first;
        const std::int64_t start = av_rescale_q(range.first, AVRational{1, fps}, to->time_base);
        const auto place = [&](std::int64_t t) {
            return t == AV_NOPTS_VALUE ? t : av_rescale_q(t + origin, from->time_base, to->time_base) - start;
        };
        // A picture lasts until the next one (some encoders leave its length unset).
        const std::int64_t length = packet->duration > 0 || sound ? packet->duration : s.render.step;
        const std::int64_t ends = place(packet->pts + length);
        packet->pts = place(packet->pts);
        packet->dts = place(packet->dts);
        packet->duration = ends - packet->pts;
        // A sound packet reaching past the render's end stops there, so that no part lasts longer
        // than its pictures (the next joined part would start late by the difference).
        if (sound) {
            // (A file's length counts from its stamps, so with a lead-in the end moves with them.)
            std::int64_t end = av_rescale_q(range.last + 1, AVRational{1, fps}, to->time_base) - start;
            if (s.leadInStamp) {
                const std::int64_t lead = av_rescale_q(s.leadInStamp, from->time_base, to->time_base);
                packet->pts += lead;
                packet->dts += lead;
                end += lead;
            }
            if (packet->pts + packet->duration > end) packet->duration = std::max<std::int64_t>(1, end - packet->pts);
        }
        packet->stream_index = to->index;
        if (const int err = av_interleaved_write_frame(s.format.get(), packet); err < 0) return writeFailure(err);
    }
}

// The sound goes in beside the pictures, up to timeline sample `upTo` (all that is left when `last`).
Status VideoEncoder::sendSound(long long upTo, bool last) {
    Streams& s = *s_;
    if (!s.sound) return ok();
    AVCodecContext* a = s.audio.get();
    upTo = std::min(upTo, s.soundPlan.feedTo);
    const int chunk = a->frame_size > 0 ? a->frame_size : 1024;
    while (s.audioSent < upTo && (s.audioSent + chunk <= upTo || last)) {
        const int count = static_cast<int>(std::min<long long>(chunk, s.soundPlan.feedTo - s.audioSent));
        FramePtr frame(av_frame_alloc());
        frame->format = a->sample_fmt;
        frame->nb_samples = count;
        frame->sample_rate = kVideoAudioRate;
        av_channel_layout_copy(&frame->ch_layout, &a->ch_layout);
        if (av_frame_get_buffer(frame.get(), 0) < 0) return Error{"Audio encoding failed: out of memory"};
        // Before frame 0 the whole video's encoder heard silence; from there on, the track.
        s.chunkSamples.assign(static_cast<std::size_t>(count) * kVideoAudioChannels, 0.0f);
        const long long silent = std::clamp<long long>(-s.audioSent, 0, count);
        if (silent < count) {
            if (const Status read = s.sound->read(s.chunkSamples.data() + silent * kVideoAudioChannels, count - silent); !read)
                return Error{read.error()};
        }
        const float* from = s.chunkSamples.data();
        if (a->sample_fmt == AV_SAMPLE_FMT_FLTP) {
            for (int c = 0; c < kVideoAudioChannels; ++c) {
                auto* plane = reinterpret_cast<float*>(frame->data[c]);
                for (int i = 0; i < count; ++i) plane[i] = from[i * kVideoAudioChannels + c];
            }
        } else {
            std::memcpy(frame->data[0], from, static_cast<std::size_t>(count) * kVideoAudioChannels * sizeof(float));
        }
        frame->pts = s.audioSent - s.soundBegin;
        if (const int err = avcodec_send_frame(a, frame.get()); err < 0)
            return Error{"Audio encoding failed: " + ffmpegError(err)};
        if (Status drained = drain(a, s.audioStream); !drained) return drained;
        s.audioSent += count;
    }
    return ok();
}

Status VideoEncoder::encodePicture(AVFrame* picture) {
    if (const int err = avcodec_send_frame(s_->video.get(), picture); err < 0)
        return Error{"Video encoding failed: " + ffmpegError(err)};
    return drain(s_->video.get(), s_->videoStream);
}

Status VideoEncoder::add(AVFrame* picture) {
    Streams& s = *s_;
    if (s.render.options.format == VideoFormat::Gif) {
        for (FramePtr mapped = s.mapper.map(picture); mapped; mapped = s.mapper.next()) {
            if (Status encoded = encodePicture(mapped.get()); !encoded) return encoded;
        }
    } else if (Status encoded = encodePicture(picture); !encoded) {
        return encoded;
    }
    ++s.encoded;
    // The timeline sample where the render's next frame starts.
    return sendSound(videoAudioFrameStart(s.render.range.first + s.encoded, s.render.fps), false);
}

Result<std::uint64_t> VideoEncoder::finish() {
    Streams& s = *s_;
    if (s.render.options.format == VideoFormat::Gif) {
        // The frames the palette filter still holds.
        for (FramePtr mapped = s.mapper.map(nullptr); mapped; mapped = s.mapper.next()) {
            if (Status encoded = encodePicture(mapped.get()); !encoded) return Error{encoded.error()};
        }
    }
    if (Status flushed = encodePicture(nullptr); !flushed) return Error{flushed.error()};  // the frames the encoder still holds
    if (s.sound) {
        if (Status sent = sendSound(s.soundPlan.feedTo, true); !sent) return Error{sent.error()};
        avcodec_send_frame(s.audio.get(), nullptr);
        if (Status drained = drain(s.audio.get(), s.audioStream); !drained) return Error{drained.error()};
    }
    if (const int err = av_write_trailer(s.format.get()); err < 0) return writeFailure(err);
    avio_flush(s.format->pb);
    if (s.target.error) return Error{"Could not write the video file: " + std::generic_category().message(s.target.error)};
    return static_cast<std::uint64_t>(s.target.size);
}

}  // namespace quorvant
