// Plays the preview audio track along with the animation: a player made for each new track, its
// volume following the store, its position following the current frame while stopped (within
// 0.05 s) and while playing in animate mode (within 0.15 s), silent outside the audio.
#pragma once

#include <QBuffer>
#include <QObject>

#include <memory>
#include <vector>

#include "core/Document.h"

class QAudioOutput;
class QMediaPlayer;

namespace quorvant {

class PlaybackClock;

class PreviewAudio : public QObject {
    Q_OBJECT
public:
    PreviewAudio(Document& doc, const PlaybackClock& clock, QObject* parent = nullptr);
    ~PreviewAudio() override;

    // The decoded length in seconds; until it is known every time lies outside the audio.
    void setAudioLength(double seconds);
    // The player's position in seconds (0 without a player).
    double position() const;
    bool isPlaying() const;
    void seekToStart();

private:
    void audioChanged(const Blob& audio);
    void follow();
    double audioTime() const;

    Document& doc_;
    const PlaybackClock& clock_;
    // Declared in the order they depend on each other: the player goes first, the bytes it reads last.
    Blob media_;  // owns the bytes `bytes_` may point into
    std::unique_ptr<QByteArray> bytes_;
    std::unique_ptr<QBuffer> device_;
    std::unique_ptr<QAudioOutput> output_;
    std::unique_ptr<QMediaPlayer> player_;
    double length_ = 0;
    bool inStep_ = false;
    std::vector<Subscription> subscriptions_;
};

}  // namespace quorvant
