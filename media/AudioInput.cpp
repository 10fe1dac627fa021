/*
 * Lets FFmpeg demux a byte array through two callbacks and opens a decoder for its best audio
 * stream. The constructor only ties the reader to the bytes. open() must succeed before
 * readPacket(), which uses the container and stream index set there. Both callbacks get the same
 * Reader as `opaque` and share its position.
 */
#include "media/AudioInput.h"

#include <algorithm>
#include <cstring>

#include "media/FfmpegError.h"

namespace quorvant {

int AudioInput::Reader::read(void* opaque, uint8_t* buffer, int size) {
    auto* self = static_cast<Reader*>(opaque);
    const qsizetype left = self->bytes.size() - self->position;
    if (left <= 0) return AVERROR_EOF;
    // With 1000 bytes left and room for 65536, n is 1000; it is at most `size`, so it fits an int.
    const int n = static_cast<int>(std::min<qsizetype>(left, size));
    std::memcpy(buffer, self->bytes.constData() + self->position, static_cast<std::size_t>(n));
    self->position += n;
    return n;
}

int64_t AudioInput::Reader::seek(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<Reader*>(opaque);
    if (whence == AVSEEK_SIZE) return self->bytes.size();
    qsizetype target = 0;
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: target = static_cast<qsizetype>(offset); break;
    case SEEK_CUR: target = self->position + static_cast<qsizetype>(offset); break;
    case SEEK_END: target = self->bytes.size() + static_cast<qsizetype>(offset); break;
    default: return AVERROR(EINVAL);
    }
    // A refused seek leaves the position alone: at 40 of 100 bytes, SEEK_CUR by -50 gives -10. The
    // end itself is allowed, and the next read there gives AVERROR_EOF.
    if (target < 0 || target > self->bytes.size()) return AVERROR(EINVAL);
    self->position = target;
    return target;
}

AudioInput::AudioInput(const QByteArray& bytes) : reader_{bytes} {}

Status AudioInput::open() {
    constexpr int kBufferSize = 64 * 1024;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    if (!buffer) return Error{"out of memory"};
    io_.reset(avio_alloc_context(buffer, kBufferSize, 0, &reader_, &Reader::read, nullptr, &Reader::seek));
    // Without a context nothing else owns the buffer, so it is freed here.
    if (!io_) {
        av_free(buffer);
        return Error{"out of memory"};
    }
    AVFormatContext* rawFormat = avformat_alloc_context();
    if (!rawFormat) return Error{"out of memory"};
    rawFormat->pb = io_.get();
    rawFormat->flags |= AVFMT_FLAG_CUSTOM_IO;
    // avformat_open_input frees the context when it fails.
    if (int e = avformat_open_input(&rawFormat, nullptr, nullptr, nullptr); e < 0) return Error{ffmpegError(e)};
    format_.reset(rawFormat);
    if (int e = avformat_find_stream_info(format_.get(), nullptr); e < 0) return Error{ffmpegError(e)};

    const AVCodec* codec = nullptr;
    stream_ = av_find_best_stream(format_.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (stream_ == AVERROR_DECODER_NOT_FOUND) return Error{"no decoder for this audio format"};
    if (stream_ < 0 || !codec) return Error{"no audio stream"};
    decoder_.reset(avcodec_alloc_context3(codec));
    if (!decoder_) return Error{"out of memory"};
    if (int e = avcodec_parameters_to_context(decoder_.get(), format_->streams[stream_]->codecpar); e < 0)
        return Error{ffmpegError(e)};
    // Packet timestamps count in the stream's time base, which the codec parameters do not carry.
    decoder_->pkt_timebase = format_->streams[stream_]->time_base;
    if (int e = avcodec_open2(decoder_.get(), codec, nullptr); e < 0) return Error{ffmpegError(e)};
    return ok();
}

bool AudioInput::readPacket(AVPacket* packet) {
    while (av_read_frame(format_.get(), packet) >= 0) {
        if (packet->stream_index == stream_) return true;
        // av_read_frame does not release what the packet held, so another stream's packet is
        // dropped first.
        av_packet_unref(packet);
    }
    return false;
}

}  // namespace quorvant
