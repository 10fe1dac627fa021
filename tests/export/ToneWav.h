// Sound for the tests of exports: small WAV files made in code (silence, then a tone), and what ffmpeg
// hears in an exported file.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QtEndian>

#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "render/DataUrl.h"

namespace quorvant::test {

// 16-bit mono PCM at `rate`: `silence` seconds of nothing, then `tone` seconds of a sine at `frequency`
// and `amplitude` (0..1).
inline QByteArray toneWav(double silence, double tone, int rate = 44'100, double frequency = 1000, double amplitude = 0.5) {
    const auto silent = static_cast<qint64>(std::llround(silence * rate));
    const auto sounding = static_cast<qint64>(std::llround(tone * rate));
    QByteArray pcm;
    pcm.reserve(static_cast<qsizetype>((silent + sounding) * 2));
    const auto put16 = [](QByteArray& out, qint16 v) {
        char b[2];
        qToLittleEndian(v, b);
        out.append(b, 2);
    };
    for (qint64 i = 0; i < silent; ++i) put16(pcm, 0);
    for (qint64 i = 0; i < sounding; ++i)
        put16(pcm, static_cast<qint16>(std::lround(amplitude * 32767 *
                                                   std::sin(2 * std::numbers::pi * frequency * double(i) / rate))));
    QByteArray out;
    const auto put32 = [&](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        out.append(b, 4);
    };
    out.append("RIFF");
    put32(static_cast<quint32>(36 + pcm.size()));
    out.append("WAVEfmt ");
    put32(16);
    put16(out, 1);  // PCM
    put16(out, 1);  // mono
    put32(static_cast<quint32>(rate));
    put32(static_cast<quint32>(rate * 2));
    put16(out, 2);
    put16(out, 16);
    out.append("data");
    put32(static_cast<quint32>(pcm.size()));
    out.append(pcm);
    return out;
}

inline std::string toneWavDataUrl(double silence, double tone) { return encodeDataUrl(toneWav(silence, tone), "audio/wav"); }

// The first audio stream's left channel decoded at 48 kHz (empty when ffmpeg cannot).
inline std::vector<float> decodedSound(const QString& path) {
    QProcess p;
    p.start("ffmpeg", {"-v", "error", "-i", path, "-map", "0:a:0", "-af", "pan=mono|c0=c0", "-ar", "48000", "-f", "f32le", "-"});
    if (!p.waitForFinished(120000) || p.exitCode() != 0) return {};
    const QByteArray raw = p.readAllStandardOutput();
    std::vector<float> out(static_cast<std::size_t>(raw.size()) / sizeof(float));
    std::memcpy(out.data(), raw.constData(), out.size() * sizeof(float));
    return out;
}

// When decoded sound first rises above a whisper, in seconds (-1: never).
inline double onset(const std::vector<float>& sound) {
    for (std::size_t i = 0; i < sound.size(); ++i) {
        if (std::fabs(sound[i]) > 0.05) return double(i) / 48000;
    }
    return -1;
}

}  // namespace quorvant::test
