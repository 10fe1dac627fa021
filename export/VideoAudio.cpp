#include "export/VideoAudio.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

#include <QByteArray>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numeric>
#include <optional>
#include <string>

#include "media/AudioInput.h"
#include "media/FfmpegError.h"
#include "render/DataUrl.h"

namespace quorvant {

namespace {

// Above this no real recording exists, and the resampler's filter for it would grow without bound.
constexpr int kMaxSampleRate = 768'000;
// The most channels the resampler takes.
constexpr int kMaxChannels = 64;
// Output samples made per resampler call, so that a tiny input rate cannot ask for a huge buffer.
constexpr long long kSliceOutput = 16'384;

Error failure(const std::string& reason) { return Error{"The audio track could not be decoded: " + reason}; }

// Where video frame n starts, in output samples.
long long frameStart(long long n, int fps) { return std::llround(static_cast<double>(n) * kVideoAudioRate / fps); }

// Turns the decoded frames into the 48 kHz stereo track and keeps the part of it in [from, to) (in
// samples of that track), scaled by `gain`, until it is taken.
//
// The track is resampled as one stream, never flushed before the input ends, so every sample it gives
// is final: the same whatever range is asked for, which is what lets the parts of a split render join
// exactly. Resampling need not start at the track's beginning, though: at an input sample r where
// r * 48000 / rate is whole, the resampler's phase is the one it would have reached from the start, and
// once its filter holds real input again (16 input samples each side, more when it scales down) its
// output is the whole track's, bit for bit. So input far before `from` is decoded but not resampled.
// Decoding stops as soon as the range is filled.
class TrackResampler {
public:
    TrackResampler(long long from, long long to, float gain)
        : from_(from), to_(to), gain_(gain), heldFrom_(std::max<long long>(from, 0)) {}

    // Enough of the track has been made to fill the range (and at least one sample, so that a track
    // that holds nothing is noticed whatever the range).
    bool done() const { return made_ >= std::max<long long>(to_, 1); }
    bool anyInput() const { return inputSamples_ > 0; }
    // The track samples held: heldFrom() .. heldTo() - 1 (none before 0: the track starts there).
    long long heldFrom() const { return heldFrom_; }
    long long heldTo() const { return heldFrom_ + static_cast<long long>(held_.size() - consumed_) / kVideoAudioChannels; }
    const float* held(long long k) const { return held_.data() + consumed_ + (k - heldFrom_) * kVideoAudioChannels; }
    // Lets go of the samples before track sample k.
    void release(long long k) {
        const long long drop = std::min(k, heldTo()) - heldFrom_;
        if (drop <= 0) return;
        consumed_ += static_cast<std::size_t>(drop) * kVideoAudioChannels;
        heldFrom_ += drop;
        if (consumed_ > held_.size() / 2) {
            held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(consumed_));
            consumed_ = 0;
        }
    }

    std::optional<std::string> add(const AVFrame& frame) {
        if (frame.nb_samples <= 0) return std::nullopt;
        if (!swr_) {
            if (auto failed = start(frame)) return failed;
        } else if (frame.format != format_ || frame.sample_rate != rate_ || frame.ch_layout.nb_channels != channels_) {
            return "the audio changes its sample format partway through";
        }
        const long long first = inputSamples_;
        inputSamples_ += frame.nb_samples;
        if (inputSamples_ <= restartAt_) return std::nullopt;
        const long long skip = std::max<long long>(0, restartAt_ - first);

        const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(format_)) != 0;
        const int bytesPerSample = av_get_bytes_per_sample(static_cast<AVSampleFormat>(format_));
        const std::size_t planes = planar ? static_cast<std::size_t>(channels_) : 1;
        const long long stride = planar ? bytesPerSample : static_cast<long long>(bytesPerSample) * channels_;
        inputs_.resize(planes);
        // Slices small enough that the resampler's output for each stays near kSliceOutput samples.
        const long long slice = std::max<long long>(1, kSliceOutput * rate_ / kVideoAudioRate);
        for (long long at = skip; at < frame.nb_samples && !done();) {
            const int count = static_cast<int>(std::min<long long>(slice, frame.nb_samples - at));
            for (std::size_t p = 0; p < planes; ++p) inputs_[p] = frame.extended_data[p] + at * stride;
            if (auto failed = convert(inputs_.data(), count)) return failed;
            at += count;
        }
        return std::nullopt;
    }

    // The end of the input: what the resampler still holds.
    std::optional<std::string> finish() {
        if (!swr_) return std::nullopt;
        while (!done()) {
            const long long madeBefore = made_;
            if (auto failed = convert(nullptr, 0)) return failed;
            if (made_ == madeBefore) break;
        }
        return std::nullopt;
    }

private:
    std::optional<std::string> start(const AVFrame& frame) {
        if (frame.sample_rate <= 0 || frame.sample_rate > kMaxSampleRate)
            return "unsupported sample rate " + std::to_string(frame.sample_rate) + " Hz";
        const int channels = frame.ch_layout.nb_channels;
        if (channels <= 0) return "the audio has no channels";
        if (channels > kMaxChannels) return "the audio has too many channels (" + std::to_string(channels) + ")";
        const auto sampleFormat = static_cast<AVSampleFormat>(frame.format);
        if (av_get_bytes_per_sample(sampleFormat) <= 0) return "unknown sample format";
        format_ = frame.format;
        rate_ = frame.sample_rate;
        channels_ = channels;

        AVChannelLayout in{};
        if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_check(&frame.ch_layout) == 0)
            av_channel_layout_default(&in, channels);
        else if (int e = av_channel_layout_copy(&in, &frame.ch_layout); e < 0) return ffmpegError(e);
        // Not const: FFmpeg 5 takes the layouts by non-const pointer.
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        SwrContext* raw = nullptr;
        const int allocated = swr_alloc_set_opts2(&raw, &stereo, AV_SAMPLE_FMT_FLT, kVideoAudioRate, &in, sampleFormat, rate_, 0,
                                                  nullptr);
        av_channel_layout_uninit(&in);
        swr_.reset(raw);
        if (allocated < 0) return ffmpegError(allocated);
        // One channel plays unchanged on both sides (the resampler's own mix would lower it by 3 dB).
        if (channels == 1) {
            const double both[2] = {1.0, 1.0};
            if (int e = swr_set_matrix(swr_.get(), both, 1); e < 0) return ffmpegError(e);
        }
        if (int e = swr_init(swr_.get()); e < 0) return ffmpegError(e);

        // The input samples r at which r * 48000 / rate is whole are the multiples of `period`;
        // resampling starts at the last of them that leaves the filter a wide margin (16 times what it
        // needs) to settle before `from`.
        const long long g = std::gcd(rate_, kVideoAudioRate);
        const long long period = rate_ / g;
        const long long step = kVideoAudioRate / g;
        const long long settle = 256LL * std::max(1, (rate_ + kVideoAudioRate - 1) / kVideoAudioRate);
        if (from_ > 0) {
            // from * rate / 48000 without overflow.
            const long long fromInput = from_ / step * period + (from_ % step) * period / step;
            const long long periods = (fromInput - settle) / period;
            if (periods > 0) {
                restartAt_ = periods * period;
                made_ = periods * step;
            }
        }
        return std::nullopt;
    }

    // Resamples `count` input samples (none: drains the resampler at the end) and keeps what falls in range.
    std::optional<std::string> convert(const uint8_t* const* input, int count) {
        const int room = std::max(1024, swr_get_out_samples(swr_.get(), count));
        scratch_.resize(static_cast<std::size_t>(room) * kVideoAudioChannels);
        auto* output = reinterpret_cast<uint8_t*>(scratch_.data());
        const int got = swr_convert(swr_.get(), &output, room, const_cast<const uint8_t**>(input), count);
        if (got < 0) return ffmpegError(got);
        // Samples come in order, so those in range extend what is held.
        const long long lo = std::max(made_, from_), hi = std::min(made_ + got, to_);
        for (long long k = lo; k < hi; ++k) {
            const float* source = scratch_.data() + (k - made_) * kVideoAudioChannels;
            for (int c = 0; c < kVideoAudioChannels; ++c) held_.push_back(source[c] * gain_);
        }
        made_ += got;
        return std::nullopt;
    }

    const long long from_, to_;
    const float gain_;
    std::vector<float> held_;   // interleaved, from track sample heldFrom_ on (less what was consumed)
    std::size_t consumed_ = 0;  // floats at the front of held_ already taken
    long long heldFrom_;
    ResamplerPtr swr_;
    int format_ = -1, rate_ = 0, channels_ = 0;
    long long inputSamples_ = 0;  // decoded so far, at the input rate
    long long restartAt_ = 0;     // the input sample resampling starts at
    long long made_ = 0;          // the track sample the resampler's next output is
    std::vector<const uint8_t*> inputs_;
    std::vector<float> scratch_;
};

// Decodes the file from its start, a packet at a time, into a TrackResampler.
class TrackDecoder {
public:
    explicit TrackDecoder(const QByteArray& bytes) : input_(bytes) {}

    std::optional<std::string> open() {
        if (Status opened = input_.open(); !opened) return opened.error();
        frame_.reset(av_frame_alloc());
        packet_.reset(av_packet_alloc());
        if (!frame_ || !packet_) return "out of memory";
        return std::nullopt;
    }

    // Nothing more comes: the file ended (or the track has all it needs).
    bool ended() const { return ended_; }

    // Decodes the next packet into `track`; at the end of the file, what the decoder and the resampler
    // still hold.
    std::optional<std::string> step(TrackResampler& track) {
        if (ended_) return std::nullopt;
        if (track.done()) {
            ended_ = true;
            return std::nullopt;
        }
        // A read error past the start ends the track where it breaks, as a truncated file does.
        while (input_.readPacket(packet_.get())) {
            const int e = avcodec_send_packet(input_.decoder(), packet_.get());
            av_packet_unref(packet_.get());
            if (e == AVERROR_INVALIDDATA) {
                refused_ = ffmpegError(e);
            } else if (e < 0 && e != AVERROR(EAGAIN)) {
                return ffmpegError(e);
            }
            return drain(track);
        }
        ended_ = true;
        avcodec_send_packet(input_.decoder(), nullptr);
        if (auto failed = drain(track)) return failed;
        if (auto failed = track.finish()) return failed;
        if (!track.anyInput()) return refused_.empty() ? "the audio holds no samples" : refused_;
        return std::nullopt;
    }

private:
    std::optional<std::string> drain(TrackResampler& track) {
        while (!track.done()) {
            const int e = avcodec_receive_frame(input_.decoder(), frame_.get());
            if (e == AVERROR(EAGAIN) || e == AVERROR_EOF) return std::nullopt;
            // A damaged packet is dropped (the decoder is done with it), as players do: the rest of
            // the track still plays. Decoders report it here or when it is sent.
            if (e == AVERROR_INVALIDDATA) {
                refused_ = ffmpegError(e);
                continue;
            }
            if (e < 0) return ffmpegError(e);
            auto failed = track.add(*frame_);
            av_frame_unref(frame_.get());
            if (failed) return failed;
        }
        return std::nullopt;
    }

    AudioInput input_;
    FramePtr frame_;
    PacketPtr packet_;
    bool ended_ = false;
    // The last packet the decoder refused: the reason given when nothing at all decodes.
    std::string refused_;
};

}  // namespace

long long videoAudioFrameStart(long long n, int fps) { return frameStart(n, fps); }

struct VideoAudioStream::State {
    State(QByteArray fileBytes, long long trackFrom, long long trackTo, long long count, float gain)
        : bytes(std::move(fileBytes)), from(trackFrom), length(count), track(trackFrom, trackTo, gain), decoder(bytes) {}
    QByteArray bytes;
    const long long from;    // the track sample that output sample 0 plays
    const long long length;  // output samples
    long long position = 0;  // the next output sample read
    TrackResampler track;
    TrackDecoder decoder;
};

VideoAudioStream::VideoAudioStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
VideoAudioStream::~VideoAudioStream() = default;

long long VideoAudioStream::length() const { return state_->length; }

Result<std::unique_ptr<VideoAudioStream>> VideoAudioStream::open(const Blob& audioData, double volume, int offsetFrames, int fps,
                                                                 long long from, long long to) {
    if (audioData.isEmpty()) return Error{"There is no audio track to put in the video"};
    if (fps <= 0 || to < from) return Error{"The video's audio needs a frame rate and a frame count"};
    const auto media = mediaBytes(audioData);
    if (!media) return failure("it is not a data URL");
    if (media->bytes.isEmpty()) return failure("the file is empty");

    // Output sample j plays at j / 48000 s; the track's sample k plays at k / 48000 + offsetFrames / fps,
    // i.e. at output sample k + shift.
    const long long shift = frameStart(offsetFrames, fps);
    const float gain = std::isfinite(volume) ? static_cast<float>(std::clamp(volume, 0.0, 1.0)) : 0.0f;
    auto state = std::make_unique<State>(media->bytes, from - shift, to - shift, to - from, gain);
    if (auto failed = state->decoder.open()) return failure(*failed);
    // The track must give sound before anything is made of it.
    while (!state->track.anyInput() && !state->decoder.ended()) {
        if (auto failed = state->decoder.step(state->track)) return failure(*failed);
    }
    if (!state->track.anyInput()) return failure("the audio holds no samples");
    return std::unique_ptr<VideoAudioStream>(new VideoAudioStream(std::move(state)));
}

Status VideoAudioStream::read(float* out, long long count) {
    State& s = *state_;
    long long o = 0;
    while (o < count) {
        const long long j = s.position + o;  // output sample
        const long long k = s.from + j;      // the track's sample it plays
        float* target = out + o * kVideoAudioChannels;
        long long n = count - o;
        if (j >= s.length) {
            std::fill(target, target + n * kVideoAudioChannels, 0.0f);
        } else if (k < 0) {  // before the track starts
            n = std::min(n, -k);
            std::fill(target, target + n * kVideoAudioChannels, 0.0f);
        } else if (k < s.track.heldTo()) {
            n = std::min({n, s.track.heldTo() - k, s.length - j});
            std::copy(s.track.held(k), s.track.held(k) + n * kVideoAudioChannels, target);
        } else if (s.decoder.ended() || s.track.done()) {  // after it ends
            n = std::min(n, s.length - j);
            std::fill(target, target + n * kVideoAudioChannels, 0.0f);
        } else {
            if (auto failed = s.decoder.step(s.track)) return failure(*failed);
            continue;
        }
        o += n;
    }
    s.position += count;
    s.track.release(s.from + s.position);
    return ok();
}

Result<VideoAudio> videoAudio(const Blob& audioData, double volume, int offsetFrames, int fps, int firstFrame, int frameCount) {
    if (fps <= 0 || frameCount < 0) return Error{"The video's audio needs a frame rate and a frame count"};
    const long long begin = frameStart(firstFrame, fps);
    const long long end = frameStart(static_cast<long long>(firstFrame) + frameCount, fps);
    auto stream = VideoAudioStream::open(audioData, volume, offsetFrames, fps, begin, end);
    if (!stream) return Error{stream.error()};
    VideoAudio out;
    out.samples.resize(static_cast<std::size_t>(end - begin) * kVideoAudioChannels);
    if (const Status read = (*stream)->read(out.samples.data(), end - begin); !read) return Error{read.error()};
    return out;
}

}  // namespace quorvant
