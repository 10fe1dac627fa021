/*
 * Turns the bytes of an audio file into the float samples of its first channel, with their rate
 * and total length. AudioInput supplies packets and an opened decoder; each packet is sent to the
 * decoder, and drain converts the resulting frames and appends them. A final empty packet flushes
 * the decoder before the length is computed. A failure on the way returns an Error, not partial
 * samples.
 */
#include "timeline/AudioDecode.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "media/AudioInput.h"
#include "media/FfmpegError.h"

namespace quorvant {

Result<DecodedAudio> decodeAudio(const QByteArray& fileBytes) {
    if (fileBytes.isEmpty()) return Error{"no audio data"};
    AudioInput input(fileBytes);
    if (Status opened = input.open(); !opened) return Error{opened.error()};
    AVCodecContext* decoder = input.decoder();

    // Every sample format goes through one converter to planar floats; plane 0 is the first channel.
    SwrContext* rawSwr = nullptr;
    // Layout and rate are the same on both sides, so only the sample format changes and the number
    // of samples stays the same.
    if (int e = swr_alloc_set_opts2(&rawSwr, &decoder->ch_layout, AV_SAMPLE_FMT_FLTP, decoder->sample_rate, &decoder->ch_layout,
                                    decoder->sample_fmt, decoder->sample_rate, 0, nullptr);
        e < 0)
        return Error{ffmpegError(e)};
    // Owns the converter from here on, so every later return frees it.
    ResamplerPtr swr(rawSwr);
    if (int e = swr_init(swr.get()); e < 0) return Error{ffmpegError(e)};

    DecodedAudio out;
    out.sampleRate = decoder->sample_rate;
    if (out.sampleRate <= 0) return Error{"audio without a sample rate"};
    const int channels = std::max(1, decoder->ch_layout.nb_channels);
    std::vector<float> scratch;
    std::vector<uint8_t*> planes(static_cast<std::size_t>(channels));
    FramePtr frame(av_frame_alloc());
    PacketPtr packet(av_packet_alloc());
    if (!frame || !packet) return Error{"out of memory"};

    // Takes frames until the decoder wants more input or has reached its end; both count as
    // success.
    auto drain = [&]() -> std::optional<Error> {
        while (true) {
            const int e = avcodec_receive_frame(decoder, frame.get());
            if (e == AVERROR(EAGAIN) || e == AVERROR_EOF) return std::nullopt;
            if (e < 0) return Error{ffmpegError(e)};
            const int count = frame->nb_samples;
            scratch.resize(static_cast<std::size_t>(count) * static_cast<std::size_t>(channels));
            // Planes lie one after another: with 1024 samples, plane 1 starts at float 1024. The
            // pointers are set per frame because resize may move the buffer.
            for (int c = 0; c < channels; ++c)
                planes[static_cast<std::size_t>(c)] = reinterpret_cast<uint8_t*>(scratch.data() +
                                                                                 static_cast<std::size_t>(c) * count);
            const int converted = swr_convert(swr.get(), planes.data(), count, const_cast<const uint8_t**>(frame->extended_data),
                                              count);
            if (converted < 0) return Error{ffmpegError(converted)};
            out.firstChannel.insert(out.firstChannel.end(), scratch.begin(), scratch.begin() + converted);
            av_frame_unref(frame.get());
        }
    };
    while (input.readPacket(packet.get())) {
        const int e = avcodec_send_packet(decoder, packet.get());
        av_packet_unref(packet.get());
        if (e < 0 && e != AVERROR(EAGAIN)) return Error{ffmpegError(e)};
        if (auto failed = drain()) return *failed;
    }
    // Without this flush, samples the decoder still holds back would be lost from the end.
    avcodec_send_packet(decoder, nullptr);
    if (auto failed = drain()) return *failed;
    if (out.firstChannel.empty()) return Error{"the audio holds no samples"};
    // Counted from decoded samples: 88200 at 44100 Hz are 2 seconds.
    out.durationSeconds = static_cast<double>(out.firstChannel.size()) / out.sampleRate;
    return out;
}

}  // namespace quorvant
