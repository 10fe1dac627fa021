// The timeline panel: the control bar (the clip shown and the clip actions, playback, key actions, easing, frame read-out,
// preview audio, FPS and Duration; it wraps on narrow windows) above the timeline surface with its scroll bars; the playback
// clock and the waveform decode.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/Document.h"
#include "project/FileAccess.h"
#include "timeline/PlaybackClock.h"
#include "timeline/TimelineSurface.h"
#include "ui/DropDown.h"
#include "ui/EditField.h"
#include "ui/EditorEvents.h"
#include "ui/PreviewAudio.h"

namespace quorvant {

class AgentPacing;
class GraphEditor;
class PacedRefresh;

class TimelinePanel : public QWidget {
    Q_OBJECT
public:
    // `events` may be null; otherwise the panel answers the timeline's window events.
    TimelinePanel(Document& doc, FileAccess& files, EditorEvents* events = nullptr, QWidget* parent = nullptr);
    ~TimelinePanel() override;

    TimelineSurface* surface() const { return surface_; }
    // Refreshes and repaints put off while an agent's command runs (see AgentPacing).
    void setPacing(const AgentPacing* pacing);
    TimelineController& controller() { return surface_->controller(); }
    QWidget* control(const QString& name) const;
    // The panel's key handling (selected and hovered keys); true when it took the key.
    bool handleKey(const std::string& key);
    // The decoded length of the preview audio in seconds (0 until a decode succeeds).
    double audioSeconds() const { return audioSeconds_; }
    PreviewAudio& previewAudio() { return audio_; }
    // The graph editor in the keys' place (the Graph button and G).
    void setGraphShown(bool shown);
    bool graphShown() const;
    GraphEditor* graphEditor() const { return graph_; }

private:
    QPushButton* addButton(const QString& name, const QString& icon, const QString& text, const QString& tooltip);
    void refresh();
    void audioChanged(const Blob& audio);
    void importAudio();
    // Rename shows a field in place of the clip selector; Enter or leaving it renames, Escape does not.
    void startClipRename();
    void finishClipRename();
    // The scroll bars follow the surface's view (shown only while there is something to scroll).
    void updateScrollBars();

    Document& doc_;
    FileAccess& files_;
    TimelineSurface* surface_ = nullptr;
    QScrollBar* horizontal_ = nullptr;
    QScrollBar* vertical_ = nullptr;
    bool updatingScrollBars_ = false;
    PlaybackClock clock_;
    PreviewAudio audio_{doc_, clock_};
    std::map<QString, QWidget*> controls_;
    DropDown* easing_ = nullptr;
    DropDown* clips_ = nullptr;
    QStackedWidget* views_ = nullptr;
    GraphEditor* graph_ = nullptr;
    EditField* clipName_ = nullptr;
    bool renaming_ = false;
    std::optional<BezierCurve> shownCurve_;  // the curve the "Custom" entry pictures, when not the default
    QLabel* frameLabel_ = nullptr;
    QLabel* durationLabel_ = nullptr;
    QLabel* audioName_ = nullptr;
    QWidget* startGroup_ = nullptr;
    QSpinBox* start_ = nullptr;
    QLabel* audioLength_ = nullptr;
    QSlider* volume_ = nullptr;
    EditField* fps_ = nullptr;
    EditField* duration_ = nullptr;
    double audioSeconds_ = 0;
    Blob decodedFor_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    PacedRefresh* paced_ = nullptr;
    std::vector<Subscription> subscriptions_;
};

}  // namespace quorvant
