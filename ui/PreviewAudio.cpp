/*
 * Keeps one media player in step with the document's animation state. Store subscriptions drive
 * it: a new track rebuilds the player in audioChanged, while a change of frame, rate, play state,
 * offset or editor mode runs follow, which seeks, plays or pauses as needed. The audio's length
 * comes separately through setAudioLength and must be given again after every new track, since
 * loading one resets it to 0.
 */
#include "ui/PreviewAudio.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QUrl>
#include <QtDebug>

#include <algorithm>
#include <cmath>

#include "render/DataUrl.h"
#include "timeline/PlaybackClock.h"

namespace quorvant {

PreviewAudio::PreviewAudio(Document& doc, const PlaybackClock& clock, QObject* parent)
    : QObject(parent), doc_(doc), clock_(clock) {
    subscriptions_.push_back(doc_.animation.subscribe([this](const AnimationState& now, const AnimationState& before) {
        if (!now.audioData.sharesBufferWith(before.audioData)) audioChanged(now.audioData);
        if (output_ && now.audioVolume != before.audioVolume) output_->setVolume(static_cast<float>(now.audioVolume));
        if (now.frame != before.frame || now.fps != before.fps || now.playing != before.playing ||
            now.audioOffsetFrames != before.audioOffsetFrames)
            follow();
    }));
    subscriptions_.push_back(doc_.editor.subscribe([this](const EditorState& now, const EditorState& before) {
        if (now.mode != before.mode) follow();
    }));
    audioChanged(doc_.animation.state().audioData);
}

PreviewAudio::~PreviewAudio() = default;

// Frame 90 at 30 fps with an offset of 15 frames gives 3 - 0.5 = 2.5 s. Before the offset the
// result is negative, which follow takes as outside the audio.
double PreviewAudio::audioTime() const {
    const AnimationState& an = doc_.animation.state();
    const double fps = std::max(1, an.fps);
    return an.frame / fps - an.audioOffsetFrames / fps;
}

double PreviewAudio::position() const { return player_ ? player_->position() / 1000.0 : 0; }

bool PreviewAudio::isPlaying() const { return player_ && player_->playbackState() == QMediaPlayer::PlayingState; }

void PreviewAudio::seekToStart() {
    if (player_) player_->setPosition(0);
}

void PreviewAudio::setAudioLength(double seconds) {
    length_ = seconds;
    follow();
}

void PreviewAudio::audioChanged(const Blob& audio) {
    // Torn down from the user to the used: the player before its output and device, the device
    // before its bytes.
    if (player_) player_->pause();
    player_.reset();
    output_.reset();
    device_.reset();
    bytes_.reset();
    media_ = Blob();
    length_ = 0;
    inStep_ = false;
    if (audio.isNull()) return;
    auto decoded = mediaBytes(audio);
    if (!decoded) return;
    media_ = audio;  // held bytes are not copied: the player reads them in place while it lives
    bytes_ = std::make_unique<QByteArray>(std::move(decoded->bytes));
    device_ = std::make_unique<QBuffer>(bytes_.get());
    device_->open(QIODevice::ReadOnly);
    output_ = std::make_unique<QAudioOutput>();
    output_->setVolume(static_cast<float>(doc_.animation.state().audioVolume));
    player_ = std::make_unique<QMediaPlayer>();
    player_->setAudioOutput(output_.get());
    connect(player_.get(), &QMediaPlayer::errorOccurred, this, [](QMediaPlayer::Error, const QString& message) {
        qWarning("Failed to play preview audio: %s", qPrintable(message));
    });
    player_->setSourceDevice(device_.get(), QUrl(QString::fromStdString("audio." + decoded->extension)));
    // No upper limit here, as the length is still unknown.
    player_->setPosition(static_cast<qint64>(std::max(0.0, audioTime()) * 1000));
}

void PreviewAudio::follow() {
    if (!player_) return;
    const double t = audioTime();
    const bool inside = t >= 0 && t < length_;
    if (!clock_.running()) {
        // Stopped: the player waits at the current frame's time, silent.
        const double target = std::clamp(t, 0.0, length_);
        // Until the length is known the target is 0.
        if (std::fabs(position() - target) > 0.05) player_->setPosition(static_cast<qint64>(target * 1000));
    }
    const bool sounding = doc_.animation.state().playing && doc_.editor.state().mode == "animate";
    if (!sounding) {
        player_->pause();
        inStep_ = false;
        return;
    }
    if (!inside) {
        player_->pause();
        player_->setPosition(static_cast<qint64>(std::clamp(t, 0.0, length_) * 1000));
        // Makes the next frame inside the audio seek and start afresh.
        inStep_ = false;
        return;
    }
    // The player runs on its own clock, so small drift is left alone: at t = 2.0 a player at 1.9
    // plays on, one at 1.8 is moved.
    if (!inStep_ || std::fabs(position() - t) > 0.15) player_->setPosition(static_cast<qint64>(t * 1000));
    if (!inStep_ || player_->playbackState() != QMediaPlayer::PlayingState) player_->play();
    inStep_ = true;
}

}  // namespace quorvant
