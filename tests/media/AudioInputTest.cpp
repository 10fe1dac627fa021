// Audio files opened from memory: the audio stream found among others, its packets alone handed on,
// and files without sound refused with the reason.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "media/AudioInput.h"

namespace quorvant {
namespace {

// A file made by the ffmpeg program from `inputs` (lavfi sources) and `options`.
QByteArray makeFile(const QString& name, const QStringList& inputs, const QStringList& options) {
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    QStringList args{"-v", "error", "-y"};
    for (const QString& input : inputs)
        args << "-f"
             << "lavfi"
             << "-i" << input;
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", args + options + QStringList{path});
    EXPECT_TRUE(ffmpeg.waitForFinished(30000));
    EXPECT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

TEST(AudioInput, TheSoundOfAFileWithPicturesFirstDecodesWholeAndAlone) {
    // One second of pictures (the first stream) and of a 48 kHz tone (the second).
    const QByteArray bytes =
        makeFile("both.mkv", {"testsrc=size=64x64:rate=10:duration=1", "sine=frequency=440:sample_rate=48000:duration=1"},
                 {"-c:v", "mpeg4", "-c:a", "pcm_s16le"});
    AudioInput input(bytes);
    ASSERT_TRUE(input.open());
    ASSERT_EQ(input.decoder()->codec_type, AVMEDIA_TYPE_AUDIO);
    PacketPtr packet(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    long long samples = 0;
    int packets = 0;
    while (input.readPacket(packet.get())) {
        ++packets;
        ASSERT_EQ(avcodec_send_packet(input.decoder(), packet.get()), 0);
        av_packet_unref(packet.get());
        while (avcodec_receive_frame(input.decoder(), frame.get()) == 0) samples += frame->nb_samples;
    }
    EXPECT_GT(packets, 0);
    EXPECT_EQ(samples, 48000);
}

TEST(AudioInput, AFileWithoutSoundIsRefusedWithTheReason) {
    const QByteArray video = makeFile("pictures.mkv", {"testsrc=size=64x64:rate=10:duration=1"}, {"-c:v", "mpeg4"});
    AudioInput pictures(video);
    const Status opened = pictures.open();
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "no audio stream");

    const QByteArray text("definitely not an audio file, just text");
    AudioInput notMedia(text);
    EXPECT_FALSE(notMedia.open());
    const QByteArray empty;
    AudioInput nothing(empty);
    EXPECT_FALSE(nothing.open());
}

}  // namespace
}  // namespace quorvant
