/*
 * Builds the timeline's control bar, key surface, scroll bars and graph view, and keeps them in
 * step with the document. Buttons and fields pass what the user does to the document or to the
 * timeline controller; changes come back through the store subscriptions, which ask for a paced
 * refresh that rewrites the widgets from the stores. Signals are blocked where showing a value
 * could be taken for an edit. A change of the preview audio also starts a decode on a worker
 * thread, whose result returns to the GUI thread and is used if it still belongs to the current
 * audio.
 */
#include "ui/TimelinePanel.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMetaObject>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScrollBar>
#include <QStackedWidget>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QtDebug>

#include <QSignalBlocker>

#include <algorithm>
#include <cmath>

#include "core/Pose.h"
#include "render/DataUrl.h"
#include "timeline/AudioDecode.h"
#include "ui/DropDown.h"
#include "ui/EditorActions.h"
#include "ui/FlowLayout.h"
#include "ui/GraphEditor.h"
#include "ui/Theme.h"
#include "viewport/RefreshPacing.h"

namespace quorvant {

namespace {

QWidget* divider() {
    auto* line = new QWidget;
    line->setObjectName("toolbarSeparator");
    line->setAttribute(Qt::WA_StyledBackground);
    line->setFixedSize(1, 18);
    return line;
}

QLabel* text(const QString& s) {
    auto* label = new QLabel(s);
    label->setStyleSheet("color: #64748b; font-size: 11px;");
    return label;
}

// Controls that belong together, kept on one row when the bar wraps.
QWidget* group(std::initializer_list<QWidget*> widgets, int spacing = 6) {
    auto* holder = new QWidget;
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    // Adding a widget to the row makes the holder its parent, so controls are created without one
    // and handed over here.
    for (QWidget* w : widgets) row->addWidget(w);
    return holder;
}

// Size in layout units, shared by the picture and the drop-down's icon size. Were they to differ,
// Qt would scale the pictures.
constexpr int kEasingIconWidth = 26;
constexpr int kEasingIconHeight = 14;

// A small picture of an easing: the value from 0 (bottom) to 1 (top) over the segment (a custom
// curve's overshoot is cut at the picture's edges).
QIcon easingIcon(const std::string& easing, const BezierCurve& curve) {
    // On a screen with ratio 2 the pixmap has 52 by 28 real pixels. The ratio is set before
    // painting, so all coordinates below stay in the 26 by 14 system.
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1;
    QPixmap picture(QSize(kEasingIconWidth, kEasingIconHeight) * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor("#2a2a3d"), 1));
    // The half-pixel offset centres the one-pixel pen on a pixel row, which keeps the frame sharp
    // under antialiasing.
    painter.drawRect(QRectF(0.5, 0.5, kEasingIconWidth - 1, kEasingIconHeight - 1));
    QPainterPath path;
    const int steps = 40;
    for (int i = 0; i <= steps; ++i) {
        const double t = static_cast<double>(i) / steps;
        const double v = std::clamp(ease(easing, t, curve), -0.15, 1.15);
        // The y axis points down, so a larger value gives a smaller y. A value of 0 lands at 14 -
        // 3 = 11 and 1 at 11 - 8 = 3. The clamped extremes reach 12.2 and 1.8, so an overshoot
        // stays visible without leaving the picture. Across, t runs from x = 2 to 24.
        const QPointF p(2 + t * (kEasingIconWidth - 4), kEasingIconHeight - 3 - v * (kEasingIconHeight - 6));
        if (i == 0) path.moveTo(p);
        else path.lineTo(p);
    }
    painter.setPen(QPen(QColor("#06b6d4"), 1.4));
    painter.drawPath(path);
    return QIcon(picture);
}

}  // namespace

// The order of the steps matters. Controls are registered by name before refresh looks them up,
// the surface exists before audioChanged clears its waveform, and the paced refresh exists before
// the subscriptions that call it. The final refresh fills in the first values.
TimelinePanel::TimelinePanel(Document& doc, FileAccess& files, EditorEvents* events, QWidget* parent)
    : QWidget(parent), doc_(doc), files_(files), clock_(doc) {
    setObjectName("timelinePanel");
    // A QWidget subclass does not paint its style sheet background by itself; this attribute makes
    // it do so.
    setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(this);
    // The one pixel at the top leaves the panel's border line free, which the control bar would
    // otherwise cover.
    column->setContentsMargins(0, 1, 0, 0);
    column->setSpacing(0);

    // The bar wraps onto a second row when the window is too narrow for it.
    auto* bar = new QWidget;
    bar->setObjectName("timelineControls");
    bar->setAttribute(Qt::WA_StyledBackground);
    auto* row = new FlowLayout(bar, 10, 2);
    row->setContentsMargins(8, 4, 8, 4);

    // The clips (the character's animations): which one the timeline shows, and making, copying,
    // renaming and deleting them.
    clips_ = new DropDown;
    clips_->setObjectName("clipSelector");
    clips_->setToolTip("Clip shown and edited (Page Down / Page Up: next / previous)");
    // Without focus, the keyboard shortcuts keep going to the editor after a clip has been picked
    // with the mouse.
    clips_->setFocusPolicy(Qt::NoFocus);
    clips_->setFixedWidth(140);
    // activated reports a choice by the user and not setCurrentIndex, so refresh can select the
    // active clip without switching clips.
    connect(clips_, &QComboBox::activated, this, [this](int index) { showClip(doc_, index); });
    controls_["clips"] = clips_;
    clipName_ = new EditField;
    clipName_->setObjectName("clipNameField");
    clipName_->setFixedWidth(140);
    clipName_->setCommitUntyped(true);
    clipName_->hide();
    clipName_->onCommit = [this](const QString& typed) {
        // Ending the rename takes the field's focus, which commits again: only the first commit renames.
        if (!renaming_) return;
        finishClipRename();
        // A returned text is the reason for a refusal and is shown to the user; an empty result
        // means the rename went through.
        if (auto problem = renameClipTo(doc_, doc_.animation.state().activeClip, typed.toStdString()))
            files_.dialogs().alert("Could not rename the clip.", *problem);
    };
    // Cancelling also ends in the loss of focus, so the same flag keeps the field from being
    // closed twice.
    clipName_->onCancel = [this] {
        if (renaming_) finishClipRename();
    };
    controls_["clipName"] = clipName_;
    QPushButton* newClip = addButton("newClip", "plus", "", "New clip (an empty animation of the same skeleton)");
    connect(newClip, &QPushButton::clicked, this, [this] { addClip(doc_, false); });
    QPushButton* duplicateClip = addButton("duplicateClip", "copy", "",
                                           "Duplicate clip (a copy of this clip's keys, timing and audio)");
    connect(duplicateClip, &QPushButton::clicked, this, [this] { addClip(doc_, true); });
    QPushButton* renameClip = addButton("renameClip", "", "Rename", "Rename this clip");
    connect(renameClip, &QPushButton::clicked, this, [this] { startClipRename(); });
    QPushButton* deleteClip = addButton("deleteClip", "trash-2", "", "Delete this clip");
    connect(deleteClip, &QPushButton::clicked, this, [this] {
        if (auto problem = removeClip(doc_, doc_.animation.state().activeClip))
            files_.dialogs().alert("Could not delete the clip.", *problem);
    });
    // Selector and name field share this place in the row: the rename functions hide one and show
    // the other.
    row->addWidget(group({text("Clip:"), clips_, clipName_, newClip, duplicateClip, renameClip, deleteClip, divider()}, 4));

    QPushButton* play = addButton("play", "play", "", "");
    connect(play, &QPushButton::clicked, this, [this] { togglePlayback(doc_); });
    QPushButton* stop = addButton("stop", "square", "", "");
    connect(stop, &QPushButton::clicked, this, [this] {
        controller().stopPlayback();
        // Stopping the playback leaves the sound position to be put back separately, so that the
        // next start begins with the first sample.
        audio_.seekToStart();
    });
    QPushButton* prev = addButton("prev", "chevron-left", "", "");
    connect(prev, &QPushButton::clicked, this, [this] { controller().previousKey(); });
    QPushButton* next = addButton("next", "chevron-right", "", "");
    connect(next, &QPushButton::clicked, this, [this] { controller().nextKey(); });
    row->addWidget(group({play, stop, prev, next, divider()}, 4));

    QPushButton* key = addButton("key", "diamond", "Key", "Insert keyframe for selected bones (K)");
    connect(key, &QPushButton::clicked, this, [this] { keySelection(doc_); });
    QPushButton* clear = addButton("clear", "x", "Clear", "Clear keyframes for selected bones");
    connect(clear, &QPushButton::clicked, this, [this] { controller().clearSelectedBones(); });
    QPushButton* loop = addButton("loop", "diamond", "Loop", "Mirror keyframes in reverse to create a seamless loop");
    connect(loop, &QPushButton::clicked, this, [this] { controller().loop(); });
    QPushButton* first =
        addButton("first", "diamond", "1st Key",
                  QString::fromUtf8("Copy first keyframe to current frame \u2014 no selection copies all bones (F)"));
    connect(first, &QPushButton::clicked, this, [this] { copyFirstKeys(doc_); });
    QPushButton* frameKeys = addButton("frameKeys", "", "Select Frame Keys", "Select all keyframes at current frame");
    connect(frameKeys, &QPushButton::clicked, this, [this] {
        controller().selectFrameKeys();
        // The surface draws the selection, and the ease selector depends on it, so both are
        // brought up to date here rather than left to a store's notice.
        surface_->update();
        refresh();
    });
    QPushButton* graph = addButton("graph", "activity", "Graph",
                                   "Show the value curves of the selected bones in place of the keys (G)");
    graph->setCheckable(true);
    // Uses toggled, not clicked, so the button acts the same whether the user or setGraphShown
    // changes it.
    connect(graph, &QPushButton::toggled, this, [this](bool on) { setGraphShown(on); });
    row->addWidget(group({key, clear, loop, first, frameKeys, graph}, 4));

    easing_ = new DropDown;
    easing_->setToolTip("Set easing for selected keyframes");
    // This has to stay the first item. refresh renames index 0 to "Mixed" or "No key" and falls
    // back to it when no single easing fits the selection.
    easing_->addItem("No key", "");
    for (const auto& [value, label] :
         {std::pair{"linear", "Linear"}, std::pair{"easeIn", "Ease In"}, std::pair{"easeOut", "Ease Out"},
          std::pair{"easeInOut", "Ease In-Out"}, std::pair{"stepped", "Stepped"}, std::pair{"bezier", "Custom"}})
        easing_->addItem(easingIcon(value, kDefaultBezierCurve), label, value);
    // Matches the size of the pictures made above.
    easing_->setIconSize(QSize(kEasingIconWidth, kEasingIconHeight));
    connect(easing_, &QComboBox::activated, this, [this](int index) {
        // The stored item data is used, not the label: "Ease In-Out" hands on easeInOut. Labels
        // can be reworded without touching the key data.
        const std::string value = easing_->itemData(index).toString().toStdString();
        controller().setEasing(value);
        refresh();
    });
    controls_["easing"] = easing_;
    row->addWidget(group({text("Ease:"), easing_}));

    // The frame number keeps its width as it gains digits, so nothing right of it moves during playback.
    frameLabel_ = new QLabel;
    frameLabel_->setAlignment(Qt::AlignCenter);
    frameLabel_->setStyleSheet("color: #06b6d4; font-weight: bold;");
    // Room for five digits plus 8 pixels of air, and never less than 60.
    frameLabel_->setFixedWidth(std::max(60, QFontMetrics(frameLabel_->font()).horizontalAdvance("00000") + 8));
    frameLabel_->setObjectName("frameNumber");
    durationLabel_ = text("");
    row->addWidget(group({frameLabel_, durationLabel_, divider()}));

    QPushButton* importAudio = addButton("importAudio", "music", "", "Import preview audio");
    connect(importAudio, &QPushButton::clicked, this, &TimelinePanel::importAudio);
    QPushButton* removeAudio = addButton("removeAudio", "x", "", "Remove preview audio");
    // Nothing else is reset here: the store's notice brings the cleared audio back through
    // audioChanged and refresh.
    connect(removeAudio, &QPushButton::clicked, this, [this] { doc_.animation.clearAudioTrack(); });
    audioName_ = new QLabel;
    audioName_->setFixedWidth(160);
    audioName_->setStyleSheet("color: #64748b; font-size: 11px;");
    row->addWidget(group({importAudio, removeAudio, audioName_}, 4));

    startGroup_ = new QWidget;
    auto* startRow = new QHBoxLayout(startGroup_);
    startRow->setContentsMargins(0, 0, 0, 0);
    startRow->setSpacing(4);
    start_ = new QSpinBox;
    start_->setToolTip("Audio start frame offset");
    start_->setMinimum(0);
    connect(start_, &QSpinBox::valueChanged, this, [this](int v) {
        // Writes to the document just when the number differs from the stored one, so showing the
        // stored offset cannot turn into an edit.
        if (v != doc_.animation.state().audioOffsetFrames) doc_.animation.setAudioOffsetFrames(v);
    });
    audioLength_ = text("");
    startRow->addWidget(text("Start:"));
    startRow->addWidget(start_);
    startRow->addWidget(audioLength_);
    row->addWidget(startGroup_);
    controls_["start"] = start_;

    volume_ = new QSlider(Qt::Horizontal);
    // The slider holds whole steps, so 13 stands for 13 * 0.05 = 0.65 and 20 for full volume, 1.0.
    volume_->setRange(0, 20);  // steps of 0.05
    volume_->setFixedWidth(70);
    volume_->setToolTip("Preview audio volume");
    volume_->setFocusPolicy(Qt::NoFocus);  // dragged with the pointer; the keys stay with the editor
    connect(volume_, &QSlider::valueChanged, this, [this](int v) { doc_.animation.setAudioVolume(v * 0.05); });
    row->addWidget(group({text("Vol:"), volume_}));
    controls_["volume"] = volume_;

    // FPS and Duration: what the user types is committed on Enter (which also leaves the field) or on
    // leaving the field; Escape drops it. Until the user types, the field shows the store's value.
    auto field = [&](const char* label, const char* name, void (TimelineController::*commit)(const std::string&)) {
        auto* edit = new EditField;
        edit->setFixedWidth(48);
        // commit is captured by value, because the parameter is gone once field returns while the
        // handler lives on. A handler holding a reference would call through a dead variable.
        edit->onCommit = [this, commit](const QString& typed) {
            (controller().*commit)(typed.toStdString());
            // Shows what the store holds after the commit. If the typed text was not taken over as
            // it stands, the field returns to the stored number.
            refresh();
        };
        edit->onCancel = [this] { refresh(); };
        controls_[name] = edit;
        return group({text(label), edit}, 4);
    };
    QWidget* fpsGroup = field("FPS:", "fps", &TimelineController::commitFps);
    QWidget* durationGroup = field("Duration:", "duration", &TimelineController::commitDuration);
    // The cast relies on field having stored an EditField under exactly these two names.
    fps_ = static_cast<EditField*>(controls_.at("fps"));
    duration_ = static_cast<EditField*>(controls_.at("duration"));
    row->addRightAligned(group({fpsGroup, durationGroup}, 10));
    column->addWidget(bar);

    // The surface shows what fits; scroll bars reach every frame and every row.
    auto* area = new QWidget;
    auto* grid = new QGridLayout(area);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    surface_ = new TimelineSurface(doc_);
    horizontal_ = new QScrollBar(Qt::Horizontal);
    horizontal_->setObjectName("timelineHorizontalScroll");
    vertical_ = new QScrollBar(Qt::Vertical);
    vertical_->setObjectName("timelineVerticalScroll");
    // Dragging or clicking a scroll bar must not take the keys from the editor.
    for (QScrollBar* scrollBar : {horizontal_, vertical_}) scrollBar->setFocusPolicy(Qt::NoFocus);
    grid->addWidget(surface_, 0, 0);
    grid->addWidget(vertical_, 0, 1);
    grid->addWidget(horizontal_, 1, 0);
    connect(surface_, &TimelineSurface::keySelectionMayHaveChanged, this, &TimelinePanel::refresh);
    connect(surface_, &TimelineSurface::viewChanged, this, &TimelinePanel::updateScrollBars);
    connect(horizontal_, &QScrollBar::valueChanged, this, [this](int x) {
        // Without this test, updateScrollBars would feed its rounded number back: a scroll of 10.4
        // sets the bar to 10, and the bar would then move the surface to 10.
        if (!updatingScrollBars_) surface_->setScroll(x, controller().scrollY());
    });
    connect(vertical_, &QScrollBar::valueChanged, this, [this](int y) {
        if (!updatingScrollBars_) surface_->setScroll(controller().scrollX(), y);
    });
    // The graph editor takes the keys' place when shown; both pick keys into the same selection.
    views_ = new QStackedWidget;
    views_->addWidget(area);
    graph_ = new GraphEditor(doc_, controller());
    graph_->onKeysSelected = [this] {
        surface_->update();
        refresh();
    };
    views_->addWidget(graph_);
    column->addWidget(views_, 1);

    // Must exist before the subscriptions below, whose handlers use it without a test for null.
    paced_ = new PacedRefresh([this] { refresh(); }, this);
    subscriptions_.push_back(doc_.animation.subscribe([this](const AnimationState& now, const AnimationState& before) {
        // Compares the buffers, not their bytes, so a change of frame costs next to nothing even
        // with long audio. This part is not paced: the decode starts at once, while the refresh
        // may be put off.
        if (!now.audioData.sharesBufferWith(before.audioData)) audioChanged(now.audioData);
        paced_->request();
    }));
    subscriptions_.push_back(doc_.editor.subscribe([this](const auto&, const auto&) { paced_->request(); }));
    // A subscription reports later changes, so audio already in the document has to be taken up by
    // hand.
    audioChanged(doc_.animation.state().audioData);
    // events may be null; the panel then works without these three commands.
    if (events) {
        connect(events, &EditorEvents::timelinePrevKey, this, [this] { controller().previousKey(); });
        connect(events, &EditorEvents::timelineNextKey, this, [this] { controller().nextKey(); });
        connect(events, &EditorEvents::timelineSelectFrameKeys, this, [this] {
            controller().selectFrameKeys();
            surface_->update();
            refresh();
        });
    }
    refresh();
}

TimelinePanel::~TimelinePanel() {
    *alive_ = false;
    // The fields lose focus while the panel is taken down; that is no commit.
    for (EditField* edit : {fps_, duration_, clipName_}) {
        // The child widgets are deleted by the base class, after this class's own members are
        // gone. A handler called that late would use destroyed members, so the handlers are
        // dropped first.
        edit->onCommit = nullptr;
        edit->onCancel = nullptr;
    }
}

// Carries the surface's scroll position over to the bars. The flag spans the whole function
// because setRange can change a bar's value just as setValue can.
void TimelinePanel::updateScrollBars() {
    updatingScrollBars_ = true;
    const TimelineGeometry g = controller().geometry();
    // Range before value, since a scroll bar cuts its value to the range in force. Rounding up
    // keeps the last fraction within reach: a limit of 120.3 gives 121, not 120.
    horizontal_->setRange(0, static_cast<int>(std::ceil(controller().maxScrollX())));
    // One page is the visible part without the label column. The minimum of 1 covers a surface
    // narrower than that column, which would give a negative step.
    horizontal_->setPageStep(std::max(1, surface_->width() - static_cast<int>(kLabelWidth)));
    // A spacing under one pixel, say 0.6, is cut to 0 by the cast; the minimum keeps the arrows
    // working.
    horizontal_->setSingleStep(std::max(1, static_cast<int>(g.frameSpacing())));
    horizontal_->setValue(static_cast<int>(std::lround(g.scrollX)));
    // A range of 0 means that everything fits, so the bar is hidden.
    horizontal_->setVisible(horizontal_->maximum() > 0);
    vertical_->setRange(0, static_cast<int>(std::ceil(controller().maxScrollY())));
    vertical_->setPageStep(std::max(1, surface_->height() - static_cast<int>(g.headerHeight())));
    vertical_->setSingleStep(static_cast<int>(kRowHeight));
    vertical_->setValue(static_cast<int>(std::lround(g.scrollY)));
    vertical_->setVisible(vertical_->maximum() > 0);
    updatingScrollBars_ = false;
}

// Registers the button under its name, which refresh and control use to find it. Names must be
// unique, as a second button of the same name would replace the first in the map. The button has
// no parent until group takes it in.
QPushButton* TimelinePanel::addButton(const QString& name, const QString& icon, const QString& label, const QString& tooltip) {
    auto* b = new QPushButton(label);
    if (!icon.isEmpty()) {
        b->setIcon(theme::icon(icon, theme::kTextDim));
        b->setIconSize(QSize(12, 12));
    }
    if (!tooltip.isEmpty()) b->setToolTip(tooltip);
    // Buttons do not take the focus, so Space and other keys still reach the editor after a click.
    b->setFocusPolicy(Qt::NoFocus);
    b->setStyleSheet("QPushButton { background: transparent; color: #64748b; border: 1px solid transparent; border-radius: 4px;"
                     " padding: 3px 8px; font-size: 11px; } QPushButton:hover:enabled { background: #13131a; color: #e2e8f0;"
                     " border-color: #2a2a3d; } QPushButton:disabled { color: rgba(100,116,139,0.4); }");
    controls_[name] = b;
    return b;
}

QWidget* TimelinePanel::control(const QString& name) const {
    auto it = controls_.find(name);
    // An unknown name gives null here, whereas the lookups with at inside this class throw.
    return it == controls_.end() ? nullptr : it->second;
}

void TimelinePanel::setPacing(const AgentPacing* pacing) {
    paced_->setPacing(pacing);
    // The surface repaints on its own, so it needs the same pacing as the panel's refresh.
    surface_->setPacing(pacing);
}

// Rewrites the widgets from the stores and the controller, and can be called at any time after
// construction, any number of times. It has to stay free of edits, since it runs in answer to
// store notices.
void TimelinePanel::refresh() {
    // Hold the states read here: a widget below must not publish, but if it did, these stay valid.
    const auto animation = doc_.animation.shared();
    const auto editor = doc_.editor.shared();
    const AnimationState& an = *animation;
    const EditorState& ed = *editor;
    auto* play = static_cast<QPushButton*>(controls_.at("play"));
    // Asked for on every refresh, which is cheap because theme::icon keeps finished pictures.
    play->setIcon(theme::icon(an.playing ? "pause" : "play", theme::kTextDim));
    controls_.at("key")->setEnabled(!ed.selectedBoneIds.empty());
    controls_.at("clear")->setEnabled(!ed.selectedBoneIds.empty());
    controls_.at("first")->setEnabled(ed.selectedBoneId.has_value());

    const bool keysSelected = !controller().selectedKeys().empty();
    easing_->setEnabled(keysSelected);
    // Item 0 stands for two cases: keys are selected but share no easing, or no key is selected.
    easing_->setItemText(0, keysSelected ? "Mixed" : "No key");
    const std::string selectedEasing = controller().selectedEasing();
    const int index = easing_->findData(QString::fromStdString(selectedEasing));
    // Declared at function level, so it stays in force until refresh returns and also covers the
    // icon change below.
    const QSignalBlocker quietEasing(easing_);
    // findData gives -1 for a value that is not in the list, and max turns that into item 0.
    easing_->setCurrentIndex(std::max(0, index));
    // "Custom" pictures the selected keys' own curve when they share one.
    const std::optional<BezierCurve> curve = selectedEasing == "bezier" ? controller().selectedCurve() : std::nullopt;
    // The picture is redrawn when the curve changes and not on each refresh. Without a shared
    // curve the value is empty, and the default curve is drawn instead.
    if (curve != shownCurve_) {
        shownCurve_ = curve;
        easing_->setItemIcon(easing_->findData("bezier"), easingIcon("bezier", curve.value_or(kDefaultBezierCurve)));
    }

    {
        const QSignalBlocker quietClips(clips_);
        const std::vector<std::string> names = an.clipNames();
        // The counts are compared first, which keeps names[i] within bounds. A different name or
        // order counts as a change.
        bool same = clips_->count() == static_cast<int>(names.size());
        for (int i = 0; same && i < clips_->count(); ++i)
            same = clips_->itemText(i).toStdString() == names[static_cast<std::size_t>(i)];
        // The list is refilled after a real change alone. Doing so on each refresh would empty it
        // again and again during playback, even while the user has it open.
        if (!same) {
            clips_->clear();
            for (const std::string& name : names) clips_->addItem(QString::fromStdString(name));
        }
        // Set in both cases: the active clip can change while the names stay the same, and a
        // refill loses the selection.
        clips_->setCurrentIndex(an.activeClip);
        clips_->setToolTip(QString::fromStdString(an.activeClipName()) +
                           " — clip shown and edited (Page Down / Page Up: next / previous)");
        // The last remaining clip cannot be deleted.
        controls_.at("deleteClip")->setEnabled(names.size() > 1);
    }
    frameLabel_->setText(QString::number(an.frame));
    durationLabel_->setText(QString("/ %1 frames").arg(an.duration));
    const bool audio = !an.audioData.isNull();
    controls_.at("removeAudio")->setEnabled(audio);
    const QString name = audio && an.audioName ? QString::fromStdString(*an.audioName) : QString("No audio");
    // The 160 is the label's fixed width; a longer name ends in an ellipsis instead of being cut
    // off.
    audioName_->setText(QFontMetrics(audioName_->font()).elidedText(name, Qt::ElideRight, 160));
    startGroup_->setVisible(audio);
    {
        // Showing the store's values is no edit of them.
        const QSignalBlocker quietStart(start_);
        const QSignalBlocker quietVolume(volume_);
        // The maximum is raised first, as a spin box cuts a value above it. With a duration of 60
        // and a stored offset of 90 it becomes 90, so the box shows 90 and not 60.
        start_->setMaximum(std::max({0, an.duration, an.audioOffsetFrames}));
        start_->setValue(an.audioOffsetFrames);
        // Rounded rather than cut, because the division can land just below a whole number. A
        // volume between two steps is shown at the nearest one and stays unchanged in the store.
        volume_->setValue(static_cast<int>(std::lround(an.audioVolume / 0.05)));
    }
    // Reads 0.00s until the decode has delivered a length.
    audioLength_->setText(QString::number(audioSeconds_, 'f', 2) + "s");
    fps_->showNumber(an.fps, 0);
    duration_->showNumber(an.duration, 0);
}

// Notes which audio is wanted, clears the old waveform and then starts the decode. The user sees
// an empty waveform meanwhile, never the one of the previous file.
void TimelinePanel::audioChanged(const Blob& audio) {
    // Set before the worker starts, since its result is checked against this on arrival.
    decodedFor_ = audio;
    audioSeconds_ = 0;
    surface_->setAudioWaveform(0, {});
    if (audio.isNull()) return;
    // Decoded off the editor's thread; a result for audio that has been replaced meanwhile is dropped.
    std::weak_ptr<bool> alive = alive_;
    // The worker touches its own copies and not the panel; this is passed along for use back on
    // the GUI thread. The captured audio also keeps the buffer alive if the document lets go of
    // it.
    QThreadPool::globalInstance()->start([this, alive, audio] {
        const auto bytes = mediaBytes(audio);
        // Media that cannot be read becomes an ordinary error and takes the same path as a failed
        // decode.
        Result<DecodedAudio> decoded = bytes ? decodeAudio(bytes->bytes) : Result<DecodedAudio>(Error{"not a data URL"});
        std::vector<double> peaks;
        double seconds = 0;
        std::string error;
        if (decoded) {
            peaks = computePeaks(decoded->firstChannel, kWaveformPeaks);
            seconds = decoded->durationSeconds;
        } else {
            error = decoded.error();
        }
        // Posted to the application object, because the panel may be gone by then and cannot serve
        // as the target.
        QMetaObject::invokeMethod(
            qApp,
            [this, alive, audio, peaks = std::move(peaks), seconds, error]() mutable {
                // Panel destruction and this code both run on the GUI thread, so the answer cannot
                // change halfway. If file B replaces A during A's decode, decodedFor_ holds B's
                // buffer when A's result arrives, and the result is dropped.
                if (alive.expired() || !audio.sharesBufferWith(decodedFor_)) return;
                // Logged after the test above, so a failure of replaced audio stays quiet. The
                // code then goes on with a length of 0 and no peaks.
                if (!error.empty()) qWarning("Failed to decode waveform audio: %s", error.c_str());
                audioSeconds_ = seconds;
                audio_.setAudioLength(seconds);
                surface_->setAudioWaveform(seconds, std::move(peaks));
                // The decoded length is not part of the document, so no store reports it and the
                // label has to be refreshed directly.
                refresh();
            },
            Qt::QueuedConnection);
    });
}

// The result has two layers: an error from picking or reading, and a success that may hold no
// file. The first is reported, the second ends quietly.
void TimelinePanel::importAudio() {
    auto picked = files_.pickAudio({{"Audio", {"mp3", "wav", "ogg", "m4a", "aac", "webm"}}});
    if (!picked) {
        qCritical("Failed to load audio file: %s", picked.error().c_str());
        files_.dialogs().alert("Failed to load audio file. Check console for details.", picked.error());
        return;
    }
    if (!*picked) return;
    // Just the document is changed. Waveform, name and start field follow through the animation
    // subscription.
    doc_.animation.setAudioTrack((*picked)->media, (*picked)->name);
}

void TimelinePanel::setGraphShown(bool shown) {
    // Page 0 is the area with the keys and scroll bars, as it was added to the stack first.
    views_->setCurrentWidget(shown ? static_cast<QWidget*>(graph_) : views_->widget(0));
    auto* button = static_cast<QPushButton*>(controls_.at("graph"));
    // setChecked emits toggled, which calls this function again. That nested call finds the button
    // already in the wanted state and does not set it again, so the recursion ends there.
    if (button->isChecked() != shown) button->setChecked(shown);
    if (shown) graph_->frameAll();
}

bool TimelinePanel::graphShown() const { return views_->currentWidget() == graph_; }

void TimelinePanel::startClipRename() {
    // Set before the field appears, as the commit and cancel handlers do nothing without it.
    renaming_ = true;
    clipName_->setText(QString::fromStdString(doc_.animation.state().activeClipName()));
    clips_->hide();
    clipName_->show();
    // Focus comes after show, because a hidden field cannot receive keys. With all the text
    // selected, typing replaces the old name.
    clipName_->setFocus();
    clipName_->selectAll();
}

void TimelinePanel::finishClipRename() {
    // Cleared first: clearFocus below makes the field commit, and that commit must find the rename
    // already over.
    renaming_ = false;
    // The editor's keys work again at once: the focus leaves the field rather than moving on to the
    // next field of the bar when the field hides.
    clipName_->clearFocus();
    clipName_->hide();
    clips_->show();
}

bool TimelinePanel::handleKey(const std::string& key) {
    // The result tells the caller whether the key was used here; a key that was not taken causes
    // no repaint.
    const bool taken = controller().keyPressed(key);
    if (taken) surface_->update();
    return taken;
}

}  // namespace quorvant
