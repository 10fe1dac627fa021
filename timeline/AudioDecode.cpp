/*
 * Turns an audio file held in memory into the float samples of its first channel, with the sample
 * rate and duration. The bytes reach libavformat through MemoryReader's callbacks; packets of the
 * best audio stream go to a decoder, the frames through a converter to planar floats, and plane 0
 * is appended to the result. The FFmpeg objects are held by unique_ptr with small deleters, so
 * early returns release them, and their order of declaration sets the order of release. Failures
 * come back as an Error with a message.
 */
#include "timeline/AudioDecode.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace quorvant {

namespace {

std::string ffmpegError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Reads the file from memory.
struct MemoryReader {
    // Held by reference, so the array must outlive the reader, and the reader in turn the
    // AVIOContext that calls it.
    const QByteArray& bytes;
    qsizetype position = 0;

    static int read(void* opaque, uint8_t* buffer, int size) {
        auto* self = static_cast<MemoryReader*>(opaque);
        const qsizetype left = self->bytes.size() - self->position;
        // An exhausted array is reported as end of file, not as a read of 0 bytes, which FFmpeg
        // does not accept from a read callback.
        if (left <= 0) return AVERROR_EOF;
        const int n = static_cast<int>(std::min<qsizetype>(left, size));
        std::memcpy(buffer, self->bytes.constData() + self->position, static_cast<std::size_t>(n));
        self->position += n;
        return n;
    }
    static int64_t seek(void* opaque, int64_t offset, int whence) {
        auto* self = static_cast<MemoryReader*>(opaque);
        // A size query, which must not move the position.
        if (whence == AVSEEK_SIZE) return self->bytes.size();
        qsizetype target = 0;
        switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET: target = static_cast<qsizetype>(offset); break;
        case SEEK_CUR: target = self->position + static_cast<qsizetype>(offset); break;
        case SEEK_END: target = self->bytes.size() + static_cast<qsizetype>(offset); break;
        default: return AVERROR(EINVAL);
        }
        // A target equal to the size is valid, and the next read then reports end of file. With
        // 1000 bytes, SEEK_END and -100 give 900.
        if (target < 0 || target > self->bytes.size()) return AVERROR(EINVAL);
        self->position = target;
        return target;
    }
};

struct FormatDeleter {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct IoDeleter {
    void operator()(AVIOContext* io) const {
        // FFmpeg may have replaced the buffer it was given, so the current one is taken from the
        // context; avio_context_free() does not free it.
        if (io) av_freep(&io->buffer);
        avio_context_free(&io);
    }
};
struct SwrDeleter {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

}  // namespace

Result<DecodedAudio> decodeAudio(const QByteArray& fileBytes) {
    if (fileBytes.isEmpty()) return Error{"no audio data"};
    MemoryReader reader{fileBytes};
    constexpr int kBufferSize = 64 * 1024;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    if (!buffer) return Error{"out of memory"};
    std::unique_ptr<AVIOContext, IoDeleter> io(
        avio_alloc_context(buffer, kBufferSize, 0, &reader, &MemoryReader::read, nullptr, &MemoryReader::seek));
    // Without a context the buffer has no owner yet.
    if (!io) {
        av_free(buffer);
        return Error{"out of memory"};
    }
    AVFormatContext* rawFormat = avformat_alloc_context();
    if (!rawFormat) return Error{"out of memory"};
    rawFormat->pb = io.get();
    rawFormat->flags |= AVFMT_FLAG_CUSTOM_IO;
    // On failure this call frees the context itself, so the pointer gets its owner only after
    // success. Being declared after io, format is destroyed first, while its I/O context still
    // exists.
    if (int e = avformat_open_input(&rawFormat, nullptr, nullptr, nullptr); e < 0) return Error{ffmpegError(e)};
    std::unique_ptr<AVFormatContext, FormatDeleter> format(rawFormat);
    if (int e = avformat_find_stream_info(format.get(), nullptr); e < 0) return Error{ffmpegError(e)};

    const AVCodec* codec = nullptr;
    const int stream = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (stream < 0 || !codec) return Error{"no audio stream"};
    std::unique_ptr<AVCodecContext, CodecDeleter> decoder(avcodec_alloc_context3(codec));
    if (!decoder) return Error{"out of memory"};
    if (int e = avcodec_parameters_to_context(decoder.get(), format->streams[stream]->codecpar); e < 0)
        return Error{ffmpegError(e)};
    if (int e = avcodec_open2(decoder.get(), codec, nullptr); e < 0) return Error{ffmpegError(e)};

    // Every sample format goes through one converter to planar floats; plane 0 is the first channel.
    SwrContext* rawSwr = nullptr;
    // Layout and rate are the same on both sides, so only the sample format changes, and room for
    // count samples is enough for a frame of count samples.
    if (int e = swr_alloc_set_opts2(&rawSwr, &decoder->ch_layout, AV_SAMPLE_FMT_FLTP, decoder->sample_rate,
                                    &decoder->ch_layout, decoder->sample_fmt, decoder->sample_rate, 0, nullptr);
        e < 0)
        return Error{ffmpegError(e)};
    std::unique_ptr<SwrContext, SwrDeleter> swr(rawSwr);
    if (int e = swr_init(swr.get()); e < 0) return Error{ffmpegError(e)};

    DecodedAudio out;
    out.sampleRate = decoder->sample_rate;
    if (out.sampleRate <= 0) return Error{"audio without a sample rate"};
    const int channels = std::max(1, decoder->ch_layout.nb_channels);
    std::vector<float> scratch;
    std::vector<uint8_t*> planes(static_cast<std::size_t>(channels));
    std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    if (!frame || !packet) return Error{"out of memory"};

    auto drain = [&]() -> std::optional<Error> {
        while (true) {
            const int e = avcodec_receive_frame(decoder.get(), frame.get());
            // The decoder wants more input or is finished; both end a drain normally.
            if (e == AVERROR(EAGAIN) || e == AVERROR_EOF) return std::nullopt;
            if (e < 0) return Error{ffmpegError(e)};
            const int count = frame->nb_samples;
            scratch.resize(static_cast<std::size_t>(count) * static_cast<std::size_t>(channels));
            // The planes lie one after another in scratch: for stereo with 1024 samples, plane 1
            // starts at float 1024 of 2048. The pointers are set again for each frame because
            // resize() may move the storage.
            for (int c = 0; c < channels; ++c) planes[static_cast<std::size_t>(c)] = reinterpret_cast<uint8_t*>(scratch.data() + static_cast<std::size_t>(c) * count);
            const int converted = swr_convert(swr.get(), planes.data(), count,
                                              const_cast<const uint8_t**>(frame->extended_data), count);
            if (converted < 0) return Error{ffmpegError(converted)};
            out.firstChannel.insert(out.firstChannel.end(), scratch.begin(), scratch.begin() + converted);
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(format.get(), packet.get()) >= 0) {
        if (packet->stream_index == stream) {
            const int e = avcodec_send_packet(decoder.get(), packet.get());
            av_packet_unref(packet.get());
            if (e < 0 && e != AVERROR(EAGAIN)) return Error{ffmpegError(e)};
            if (auto failed = drain()) return *failed;
        } else {
            av_packet_unref(packet.get());
        }
    }
    // A null packet starts the flush, which hands out the frames the decoder still holds back.
    avcodec_send_packet(decoder.get(), nullptr);
    if (auto failed = drain()) return *failed;
    if (out.firstChannel.empty()) return Error{"the audio holds no samples"};
    // Taken from the decoded samples, not from the container's header: 88,200 samples at 44,100 Hz
    // give 2 s.
    out.durationSeconds = static_cast<double>(out.firstChannel.size()) / out.sampleRate;
    return out;
}

}  // namespace quorvant
