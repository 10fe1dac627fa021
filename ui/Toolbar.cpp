/*
 * Builds a row of buttons over the document's stores and keeps their look in step with them. A
 * click on a tool, undo or the onion button changes a store and leaves the button alone; the
 * store's subscription then runs refresh(), which reads the state back and sets highlights and
 * enabled states. The label is the key that ties a button to its icon name, its compact rule and
 * its refresh, so it must stay unique and match the literals used here. A resize picks how many
 * labels to show by measuring the layout at successive levels.
 */
#include "ui/Toolbar.h"

#include <QHBoxLayout>
#include <QStyle>
#include <QtDebug>

#include <algorithm>
#include <iterator>

#include "ui/EditorActions.h"
#include "ui/Theme.h"

namespace quorvant {

namespace {

// The id is what the editor store holds as its tool, while the label is both the button's text and
// its key in the button maps. Changing an id therefore changes which stored value lights the
// button.
struct ToolInfo {
    const char* id;
    const char* label;
    const char* tooltip;
    const char* icon;
};
// clang-format off
constexpr ToolInfo kTools[] = {
    {"pose", "Pose", "Pose (Q)", "mouse-pointer"},   {"bone", "Bone", "Bone (B)", "bone"},
    {"move", "Move", "Move (M)", "move"},            {"rotate", "Rotate", "Rotate (R)", "rotate-cw"},
    {"scale", "Scale", "Scale (S)", "maximize-2"},
};
// clang-format on

void setFlag(QPushButton* button, const char* name, bool on) {
    // A property that was never set reads as false, so switching off a fresh button ends here and
    // skips the restyling.
    if (button->property(name).toBool() == on) return;
    button->setProperty(name, on);
    // Qt does not re-evaluate style sheet rules that select on a property when that property
    // changes; unpolishing and polishing again makes it do so.
    button->style()->unpolish(button);
    button->style()->polish(button);
}

// Returned without a parent; adding it to a row that belongs to a widget gives it one, and with
// that an owner.
QWidget* separator() {
    auto* line = new QWidget;
    line->setObjectName("toolbarSeparator");
    line->setFixedSize(1, 24);
    line->setAttribute(Qt::WA_StyledBackground);
    return line;
}

}  // namespace

Toolbar::Toolbar(Document& doc, FileAccess& files, EditorEvents* events, QWidget* parent)
    : QWidget(parent), doc_(doc), files_(files), exports_(std::make_unique<ExportRunner>(doc, files, this)) {
    // The menu's export items reach the export routines through these window events.
    if (events) {
        connect(events, &EditorEvents::fileExport, this, [this](ExportKind kind) { exports_->start(kind); });
    }
    setObjectName("toolbar");
    // A QWidget subclass without its own paintEvent does not draw a style sheet background unless
    // this attribute is set.
    setAttribute(Qt::WA_StyledBackground);
    setFixedHeight(48);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(8);

    for (const ToolInfo& t : kTools) {
        QPushButton* b = addButton(t.label, t.icon, t.tooltip);
        const std::string id = t.id;
        connect(b, &QPushButton::clicked, this, [this, id] { doc_.editor.setTool(id); });
        row->addWidget(b);
    }
    QPushButton* mirrorH = addButton("Mirror H", "arrow-left-right", "Mirror selected bones horizontally");
    connect(mirrorH, &QPushButton::clicked, this, [this] { mirrorSelection(doc_, MirrorAxis::Horizontal); });
    QPushButton* mirrorV = addButton("Mirror V", "arrow-up-down", "Mirror selected bones vertically");
    connect(mirrorV, &QPushButton::clicked, this, [this] { mirrorSelection(doc_, MirrorAxis::Vertical); });
    row->addWidget(mirrorH);
    row->addWidget(mirrorV);
    row->addWidget(separator());
    QPushButton* browser = addButton("Browser", "folder-open", "Open project browser");
    connect(browser, &QPushButton::clicked, this, [this] { doc_.editor.setShowProjectBrowser(true); });
    QPushButton* undo = addButton("Undo", "undo-2", "Undo (Ctrl/Cmd+Z)");
    connect(undo, &QPushButton::clicked, this, [this] { doc_.history.undo(); });
    QPushButton* redo = addButton("Redo", "redo-2", "Redo (Ctrl/Cmd+Shift+Z / Ctrl/Cmd+Y)");
    connect(redo, &QPushButton::clicked, this, [this] { doc_.history.redo(); });
    QPushButton* background = addButton("Background", "image", "Upload background image");
    connect(background, &QPushButton::clicked, this, &Toolbar::pickBackground);
    QPushButton* removeBg = addButton("Remove BG", "circle-x", "Remove background image");
    connect(removeBg, &QPushButton::clicked, this, [this] { doc_.editor.setBackgroundImage(Blob()); });
    QPushButton* onion = addButton("Onion", "eye", "Toggle onion skin preview (O)");
    connect(onion, &QPushButton::clicked, this, [this] { doc_.editor.toggleOnionSkin(); });
    // Lit while the pose and move tools drag the selected bone's image instead of the bone.
    QPushButton* imageDrag = addButton("Canvas Drag", "hand-grab", "Drag the selected bone's image in the viewport (D)");
    connect(imageDrag, &QPushButton::clicked, this, [this] { toggleAttachmentDrag(doc_); });
    for (QPushButton* b : {browser, undo, redo, background, removeBg, onion, imageDrag}) row->addWidget(b);
    // The stretch takes the spare width, which keeps the mode switch at the right edge.
    row->addStretch(1);

    auto* modeSwitch = new QWidget;
    modeSwitch->setObjectName("modeSwitch");
    modeSwitch->setAttribute(Qt::WA_StyledBackground);
    auto* segments = new QHBoxLayout(modeSwitch);
    segments->setContentsMargins(4, 4, 4, 4);
    segments->setSpacing(4);
    for (const char* label : {"SETUP", "ANIMATE"}) {
        auto* b = new QPushButton(label);
        b->setMinimumWidth(84);
        b->setCursor(Qt::PointingHandCursor);
        // Entered in the button map only, not in iconNames_, so setCompact() passes these two by
        // and they keep their text at each level.
        buttons_[label] = b;
        segments->addWidget(b);
    }
    connect(buttons_["SETUP"], &QPushButton::clicked, this, [this] { switchToSetupMode(doc_); });
    connect(buttons_["ANIMATE"], &QPushButton::clicked, this, [this] { switchToAnimateMode(doc_); });
    row->addWidget(modeSwitch);

    // The arguments are ignored because refresh() rereads the state it needs, so one callback
    // serves all three stores.
    const auto refreshOnChange = [this](const auto&, const auto&) { refresh(); };
    subscriptions_.push_back(doc_.editor.subscribe(refreshOnChange));
    subscriptions_.push_back(doc_.history.subscribe(refreshOnChange));
    subscriptions_.push_back(doc_.slots.subscribe(refreshOnChange));
    // Runs last, since refresh() looks buttons up with at(), which throws for a label not yet
    // registered.
    refresh();
}

// Registers the button under its label but does not place it: the caller adds it to the row, which
// also gives it a parent.
QPushButton* Toolbar::addButton(const QString& label, const QString& iconName, const QString& tooltip) {
    auto* b = new QPushButton(theme::icon(iconName, theme::kTextDim), label);
    b->setIconSize(QSize(14, 14));
    b->setToolTip(tooltip);
    b->setFocusPolicy(Qt::NoFocus);  // keys stay with the editor's shortcuts
    buttons_[label] = b;
    iconNames_[label] = iconName;
    return b;
}

void Toolbar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The labels of the action buttons go first, then those of the tools.
    for (int level = 0; level <= 2; ++level) {
        // Starts again from full labels on each resize, so widening brings them back. With hints
        // of 1100, 800 and 600 pixels for the three levels, a width of 900 fails level 0 and stops
        // at level 1. If even level 2 is too wide, it stays in force.
        setCompact(level);
        // Drops the layout's cached sizes, so the hint read next reflects the labels just changed.
        layout()->invalidate();
        if (layout()->sizeHint().width() <= width()) break;
    }
}

void Toolbar::setCompact(int level) {
    // Correct on the first call too: compact_ starts at 0 and addButton() creates buttons with
    // their full text.
    if (level == compact_) return;
    compact_ = level;
    for (const auto& [label, icon] : iconNames_) {
        const bool tool = std::any_of(std::begin(kTools), std::end(kTools), [&](const ToolInfo& t) { return label == t.label; });
        // Tools lose their text from level 2, the others from level 1: at level 1 "Undo" goes
        // blank while "Pose" stays. The map key is untouched, so the text can be restored from it.
        buttons_.at(label)->setText(level >= (tool ? 2 : 1) ? QString() : label);
    }
}

// Finds a button by its registered label even while its text is hidden; an unknown label gives
// null.
QPushButton* Toolbar::button(const QString& label) const {
    auto it = buttons_.find(label);
    return it == buttons_.end() ? nullptr : it->second;
}

void Toolbar::refresh() {
    const EditorState& ed = doc_.editor.state();
    for (const ToolInfo& t : kTools) {
        QPushButton* b = buttons_.at(t.label);
        const bool current = ed.tool == t.id;
        // Compares with the old property, so this must come before setFlag() overwrites it. The
        // icon is rebuilt only when the highlight flips; the dim icon from addButton() matches the
        // initial unset property.
        if (b->property("current").toBool() != current)
            b->setIcon(theme::icon(iconNames_.at(t.label), current ? QColor(Qt::white) : theme::kTextDim));
        setFlag(b, "current", current);
    }
    const bool selection = !ed.selectedBoneIds.empty();
    buttons_.at("Mirror H")->setEnabled(selection);
    buttons_.at("Mirror V")->setEnabled(selection);
    buttons_.at("Undo")->setEnabled(!doc_.history.state().past.empty());
    buttons_.at("Redo")->setEnabled(!doc_.history.state().future.empty());
    buttons_.at("Onion")->setEnabled(ed.mode == "animate");
    // The highlight follows the stored setting in either mode, so the button can be lit while
    // disabled in setup mode.
    setFlag(buttons_.at("Onion"), "onion", ed.onionSkinEnabled);
    QPushButton* imageDrag = buttons_.at("Canvas Drag");
    // Stays enabled while dragging is on, even if the selection shows no image, so that it can
    // still be turned off.
    imageDrag->setEnabled(ed.attachmentDragEnabled || selectionShowsImage(doc_));
    if (imageDrag->property("current").toBool() != ed.attachmentDragEnabled)
        imageDrag->setIcon(theme::icon("hand-grab", ed.attachmentDragEnabled ? QColor(Qt::white) : theme::kTextDim));
    setFlag(imageDrag, "current", ed.attachmentDragEnabled);
    setFlag(buttons_.at("SETUP"), "current", ed.mode == "setup");
    setFlag(buttons_.at("ANIMATE"), "current", ed.mode == "animate");
}

void Toolbar::pickBackground() {
    // The result has two layers: an error, or a success that may hold no image. Only a success
    // with an image reaches the store, so the other two outcomes leave the current background as
    // it was.
    auto picked = files_.pickImage({{"Images", {"png", "jpg", "jpeg", "webp", "gif", "svg"}}});
    if (!picked) {
        qCritical("Failed to load background image: %s", picked.error().c_str());
        files_.dialogs().alert("Failed to load background image. Check console for details.", picked.error());
        return;
    }
    if (!*picked) return;  // cancelled
    doc_.editor.setBackgroundImage((*picked)->media);
}

}  // namespace quorvant
