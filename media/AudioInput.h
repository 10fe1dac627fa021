// An audio file held in memory, opened for decoding with FFmpeg: its container read through an
// in-memory reader and a decoder opened for its best audio stream.
#pragma once

#include <QByteArray>

#include "core/Result.h"
#include "media/FfmpegOwners.h"

namespace quorvant {

class AudioInput {
public:
    // `bytes` is read where it is: it must outlive the input.
    explicit AudioInput(const QByteArray& bytes);
    explicit AudioInput(QByteArray&&) = delete;  // a temporary would be gone before it is read
    AudioInput(const AudioInput&) = delete;
    AudioInput& operator=(const AudioInput&) = delete;

    // Opens the container and the decoder: fails with the reason ("no audio stream", "no decoder for
    // this audio format", FFmpeg's words for what it could not read).
    Status open();
    AVCodecContext* decoder() const { return decoder_.get(); }
    // The next packet of the audio stream into `packet`; false at the end of the file (a read error
    // ends it where it breaks, as a truncated file does).
    bool readPacket(AVPacket* packet);

private:
    struct Reader {
        const QByteArray& bytes;
        qsizetype position = 0;
        static int read(void* opaque, uint8_t* buffer, int size);
        static int64_t seek(void* opaque, int64_t offset, int whence);
    };

    Reader reader_;
    // Freed in the reverse order: the container before the I/O context it reads through.
    IoPtr io_;
    InputPtr format_;
    CodecPtr decoder_;
    int stream_ = -1;
};

}  // namespace quorvant
