/*
 * Shows the skeleton's bones in a scrolling list, either nested under their parents or sorted into
 * groups, and turns clicks, drags and menu choices into edits of the document. Changes to the
 * skeleton or the editor state ask for a paced refresh(), which takes a Shape of what the list
 * depends on and rebuilds the widgets when it differs from the one on show. Otherwise the existing
 * rows are just restyled. Rows and drop boxes hold no document state: they pass bone ids to the
 * panel, which checks them, captures an undo snapshot and then edits. That order matters, because
 * a snapshot taken after the edit would hold the changed state.
 */
#include "ui/HierarchyPanel.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "core/BoneEditing.h"
#include "core/Geometry.h"
#include "ui/EditField.h"
#include "ui/ElidedLabel.h"
#include "ui/ListRow.h"
#include "ui/ScrollContent.h"
#include "ui/Theme.h"
#include "viewport/RefreshPacing.h"

namespace quorvant {

namespace {

bool contains(const std::vector<BoneId>& ids, BoneId id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

// The label lets the mouse through, so a press or a drop on the icon reaches the row or header
// behind it.
QLabel* iconLabel(const QString& name, const QColor& color, int size) {
    auto* label = new QLabel;
    label->setPixmap(theme::icon(name, color, size).pixmap(size, size));
    label->setFixedSize(size, size);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

// Bone rows and group headers both use this mark. Its object name is what groupRemoveButton()
// looks for inside a header.
QToolButton* removeMark(const QString& tooltip) {
    auto* button = new QToolButton;
    button->setObjectName("removeMark");
    button->setText(QString::fromUtf8("\u2715"));
    button->setToolTip(tooltip);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// This is a cheap test for the hover stage: text of whatever kind passes. Whether the text really
// holds bone ids is decided at the drop, in droppedIds().
bool isBoneDrag(const QMimeData* data) { return data && data->hasText(); }

// What a row shows before its bone icon: nothing (the groups' list), a blank the width of the fold
// mark (a tree leaf), or the fold mark of a bone with children, open or folded.
enum class Fold { None, Leaf, Open, Folded };

// One bone of the list, or of the tree.
class BoneRow : public ListRow {
public:
    // The row keeps the bone's id, not a pointer to the bone, and calls back into the panel for
    // each action. The inset is the left margin in pixels, through which the tree shows depth.
    BoneRow(HierarchyPanel* panel, BoneId id, const QString& name, int inset, Fold fold) : panel_(panel), id_(id) {
        setObjectName("boneRow");
        setAttribute(Qt::WA_StyledBackground);
        setAttribute(Qt::WA_Hover);
        setAcceptDrops(true);
        setCursor(Qt::SizeAllCursor);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(inset, 4, 12, 4);
        row->setSpacing(6);
        if (fold == Fold::Open || fold == Fold::Folded) {
            auto* toggle = new QToolButton;
            toggle->setObjectName("boneToggle");
            toggle->setFocusPolicy(Qt::NoFocus);
            toggle->setToolTip(fold == Fold::Open ? "Hide the bones below" : "Show the bones below");
            toggle->setIcon(theme::icon(fold == Fold::Open ? "chevron-down" : "chevron-right", theme::kTextDim, 11));
            toggle->setIconSize(QSize(11, 11));
            toggle->setFixedWidth(12);
            // The handler captures the panel and the id, not the row, because toggling rebuilds
            // the list and this row is on its way out by then.
            QObject::connect(toggle, &QToolButton::clicked, panel, [panel, id] { panel->toggleBoneOpen(id); });
            toggle_ = toggle;
            row->addWidget(toggle);
        } else if (fold == Fold::Leaf) {
            auto* blank = new QWidget;
            // Same width as the fold mark, so the icons of leaves and of parents at one depth line
            // up.
            blank->setFixedWidth(12);
            blank->setAttribute(Qt::WA_TransparentForMouseEvents);
            row->addWidget(blank);
        }
        icon_ = new QLabel;
        icon_->setFixedSize(14, 14);
        icon_->setAttribute(Qt::WA_TransparentForMouseEvents);
        name_ = new ElidedLabel(name);
        name_->setObjectName("boneName");
        name_->setAttribute(Qt::WA_TransparentForMouseEvents);
        remove_ = removeMark("Remove bone");
        // The mark appears while the pointer is over the row; enterEvent() and leaveEvent() switch
        // it.
        remove_->setVisible(false);
        QObject::connect(remove_, &QToolButton::clicked, panel, [panel, id] { panel->removeBonesNow({id}); });
        row->addWidget(icon_);
        row->addWidget(name_, 1);
        row->addWidget(remove_);
        // Draws the icon for the first time. The icon's "selected" property is still unset here,
        // so the early return in setSelected() does not apply.
        setSelected(false);
    }

    BoneId id() const { return id_; }
    QWidget* removeButton() const { return remove_; }
    QWidget* toggle() const { return toggle_; }

    void setSelected(bool selected) {
        // restyleSelection() calls this for each row on each refresh, so a row whose state is
        // unchanged skips the new pixmap and the restyling. An unset property counts as a change.
        if (icon_->property("selected").isValid() && icon_->property("selected").toBool() == selected) return;
        icon_->setProperty("selected", selected);
        icon_->setPixmap(theme::icon("bone", selected ? theme::kAccent : theme::kBone, 14).pixmap(14, 14));
        setStyleFlag(this, "selected", selected);
    }
    void setDragged(bool dragged) {
        // The presence of the effect is itself the record of being dragged, so no separate flag
        // can disagree with it.
        if (dragged == (graphicsEffect() != nullptr)) return;
        if (dragged) {
            auto* fade = new QGraphicsOpacityEffect(this);
            fade->setOpacity(0.5);
            setGraphicsEffect(fade);
        } else {
            // Qt deletes the effect that is replaced, so the fade needs no further cleanup.
            setGraphicsEffect(nullptr);
        }
    }

protected:
    void enterEvent(QEnterEvent* event) override {
        QFrame::enterEvent(event);
        remove_->setVisible(true);
    }
    void leaveEvent(QEvent* event) override {
        QFrame::leaveEvent(event);
        remove_->setVisible(false);
    }
    void otherPress(QMouseEvent* event) override {
        // The position is passed in global coordinates because the menu it opens is a popup
        // window, placed on the screen and not inside the row.
        if (event->button() == Qt::RightButton) panel_->rowPressed(id_, Qt::RightButton, event->globalPosition().toPoint());
    }
    void dragStarted() override { panel_->rowDragStarted(id_); }
    void clicked(Qt::KeyboardModifiers modifiers) override {
        // Either modifier is enough: the masked flags become true when Shift or Ctrl is held, and
        // rowClicked() then toggles the bone in the selection. Shift does not select a range.
        panel_->rowClicked(id_, modifiers & (Qt::ShiftModifier | Qt::ControlModifier));
    }
    void dragEnterEvent(QDragEnterEvent* event) override {
        // Returning without accepting leaves the drag refused here, so Qt sends this row no move
        // or drop events for it.
        if (!isBoneDrag(event->mimeData())) return;
        event->setDropAction(Qt::MoveAction);
        event->accept();
        panel_->setDropHighlight(this, true);  // where the drop lands: the new parent, or the new place
    }
    void dragMoveEvent(QDragMoveEvent* event) override {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    }
    void dragLeaveEvent(QDragLeaveEvent*) override { panel_->setDropHighlight(this, false); }
    void dropEvent(QDropEvent* event) override {
        event->setDropAction(Qt::MoveAction);
        event->accept();
        // The highlight goes off before the panel acts, since the drop may lead to a rebuild that
        // replaces this row.
        panel_->setDropHighlight(this, false);
        panel_->dropOnRow(id_, event->mimeData());
    }

private:
    HierarchyPanel* panel_;
    BoneId id_;
    QLabel* icon_ = nullptr;
    ElidedLabel* name_ = nullptr;
    QToolButton* remove_ = nullptr;
    QToolButton* toggle_ = nullptr;
};

// A drop target of the list: a group's header, the ungrouped box, or the tree's ground.
class DropBox : public QFrame {
public:
    using OnDrop = std::function<void(const QMimeData*)>;
    // The box knows nothing of groups or parents: the callback given here decides what a drop
    // means. The name serves as the object name for the style sheet and for the panel's lookups.
    DropBox(HierarchyPanel* panel, OnDrop onDrop, const char* name) : panel_(panel), onDrop_(std::move(onDrop)) {
        setObjectName(name);
        setAttribute(Qt::WA_StyledBackground);
        setAcceptDrops(true);
    }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override {
        if (!isBoneDrag(event->mimeData())) return;
        event->setDropAction(Qt::MoveAction);
        event->accept();
        panel_->setDropHighlight(this, true);
    }
    void dragMoveEvent(QDragMoveEvent* event) override {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    }
    void dragLeaveEvent(QDragLeaveEvent*) override { panel_->setDropHighlight(this, false); }
    void dropEvent(QDropEvent* event) override {
        event->setDropAction(Qt::MoveAction);
        event->accept();
        panel_->setDropHighlight(this, false);
        // Called last, because the callback may change the document and have the list around this
        // box rebuilt.
        onDrop_(event->mimeData());
    }

private:
    HierarchyPanel* panel_;
    OnDrop onDrop_;
};

}  // namespace

HierarchyPanel::HierarchyPanel(Document& doc, QWidget* parent) : QWidget(parent), doc_(doc) {
    setObjectName("hierarchyPanel");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    addGroup_ = new QPushButton("+ Group");
    addGroup_->setObjectName("addGroupButton");
    addGroup_->setFocusPolicy(Qt::NoFocus);
    addGroup_->setCursor(Qt::PointingHandCursor);
    connect(addGroup_, &QPushButton::clicked, this, [this] {
        doc_.history.captureSnapshot();
        // Just the id is kept from the returned group. startRename() looks the group up again in
        // the current state.
        const int id = doc_.skeleton.addBoneGroup(nextGroupName(doc_.skeleton.state())).id;
        // The view is set directly and not through setView(), so that the refresh in startRename()
        // builds the groups and the rename field in one go.
        view_ = View::Groups;  // the new group's name opens for editing where groups are shown
        startRename(id);
    });
    column->addWidget(theme::panelHeader(new QLabel(QString::fromUtf8("\U0001F9B4 Bones")), addGroup_));

    auto* tabs = new QWidget;
    tabs->setObjectName("viewTabs");
    tabs->setAttribute(Qt::WA_StyledBackground);
    auto* tabRow = new QHBoxLayout(tabs);
    tabRow->setContentsMargins(4, 4, 4, 4);
    tabRow->setSpacing(2);
    const auto tab = [&](const char* text, const char* tooltip, View view) {
        auto* button = new QPushButton(text);
        button->setObjectName("viewTab");
        button->setToolTip(tooltip);
        button->setFocusPolicy(Qt::NoFocus);
        button->setCursor(Qt::PointingHandCursor);
        connect(button, &QPushButton::clicked, this, [this, view] { setView(view); });
        tabRow->addWidget(button, 1);
        return button;
    };
    treeTab_ = tab("Tree", "The bones under their parents: drag a bone onto another to reparent it", View::Tree);
    groupsTab_ = tab("Groups", "The bones under their groups: drag bones into a group", View::Groups);
    column->addWidget(tabs);

    scroll_ = new QScrollArea;
    scroll_->setObjectName("hierarchyList");
    // The content takes the width of the view, and with no horizontal bar a long bone name is
    // elided instead of widening the list.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column->addWidget(scroll_, 1);

    // Must exist before the subscriptions below, whose callback uses it. Document changes go
    // through this pacing, while the panel's own actions, such as folding or switching the view,
    // call refresh() directly.
    paced_ = new PacedRefresh([this] { refresh(); }, this);
    const auto changed = [this](const auto&, const auto&) { paced_->request(); };
    // Two sources are watched: the skeleton for bones, parents and groups, and the editor state
    // for the selection.
    subscriptions_.push_back(doc_.skeleton.subscribe(changed));
    subscriptions_.push_back(doc_.editor.subscribe(changed));
    refresh();
}

HierarchyPanel::~HierarchyPanel() {
    // The rename field may lose the focus while the panel is taken down: that is no rename.
    if (renameField_) renameField_->onCommit = nullptr;
    closeMenu();
}

// Collects what decides which widgets exist and in what order. The selection is left out, except
// where it forces a group open, so that selecting a bone normally restyles rows without rebuilding
// them.
HierarchyPanel::Shape HierarchyPanel::shapeNow() const {
    const SkeletonState& sk = doc_.skeleton.state();
    const auto& selected = doc_.editor.state().selectedBoneIds;
    Shape shape;
    shape.view = view_;
    for (const Bone& b : sk.bones) {
        shape.bones.emplace_back(b.id, b.name, b.parentId);
        // Copying just the folds of existing bones keeps leftover ids in foldedBones_ from making
        // two shapes differ.
        if (foldedBones_.contains(b.id)) shape.folded.insert(b.id);
    }
    for (const BoneGroup& g : sk.boneGroups) shape.groups.emplace_back(g.id, g.name, g.boneIds);
    for (const BoneGroup& g : sk.boneGroups) {
        // A group shows open while one of its bones is selected, whatever the user chose.
        const bool holdsSelection = std::any_of(g.boneIds.begin(), g.boneIds.end(),
                                                [&](BoneId id) { return contains(selected, id); });
        // Example: group 5 is collapsed and holds bone 7. Selecting bone 7 puts 5 into the
        // expanded set; once the selection moves elsewhere, 5 closes again, because collapsed_ was
        // not touched.
        if (!collapsed_.contains(g.id) || holdsSelection) shape.expanded.insert(g.id);
    }
    // The id of the group is part of the shape but the typed text is not, or each keystroke would
    // replace the field being typed in.
    shape.renaming = renaming_;
    return shape;
}

// The order counts: a stale rename is dropped and the folds above new selections are opened before
// the shape is taken, and the styling comes last so that it also reaches rows just built.
void HierarchyPanel::refresh() {
    const auto& groups = doc_.skeleton.state().boneGroups;
    if (renaming_ && std::none_of(groups.begin(), groups.end(), [&](const BoneGroup& g) { return g.id == *renaming_; }))
        renaming_.reset();  // the group being renamed is gone
    revealNewlySelected();
    Shape shape = shapeNow();
    // On the first call nothing is shown yet, so the list is built whatever the shape.
    if (!shown_ || !(*shown_ == shape)) rebuild(shape);
    restyleSelection();
    setStyleFlag(treeTab_, "current", view_ == View::Tree);
    setStyleFlag(groupsTab_, "current", view_ == View::Groups);
}

void HierarchyPanel::revealNewlySelected() {
    // A bone selected elsewhere (the viewport, an agent) shows: the tree opens the bones above it once.
    // Folding one of them again afterwards is the user's choice and stays.
    const auto& selected = doc_.editor.state().selectedBoneIds;
    const auto& bones = doc_.skeleton.state().bones;
    for (BoneId id : selected) {
        // A bone that was already selected last time is skipped. Without this, each refresh would
        // reopen the branch the user has just folded over it.
        if (contains(lastSelection_, id)) continue;
        const Bone* b = doc_.skeleton.state().findBone(id);
        // The step limit ends the climb when parents form a loop. With two bones that name each
        // other as parent, it stops after two steps. A missing bone or parent ends it too.
        for (std::size_t steps = 0; b && b->parentId && steps < bones.size(); ++steps) {
            foldedBones_.erase(*b->parentId);
            b = doc_.skeleton.state().findBone(*b->parentId);
        }
    }
    lastSelection_ = selected;
}

void HierarchyPanel::setView(View view) {
    if (view_ == view) return;
    // The menu belongs to a row of the view being left.
    closeMenu();
    view_ = view;
    refresh();
}

void HierarchyPanel::toggleBoneOpen(BoneId id) {
    // erase() returns 0 when the bone was not folded, and in that case it is folded now.
    if (!foldedBones_.erase(id)) foldedBones_.insert(id);
    refresh();
}

// Replaces the whole content widget. The shape is recorded first, as the one later refreshes
// compare against.
void HierarchyPanel::rebuild(const Shape& shape) {
    shown_ = shape;
    // The old list goes once control is back in the event loop: one of its widgets may be handling
    // the event that led here. A rename field in it commits nothing more.
    if (renameField_) {
        renameField_->onCommit = nullptr;
        renameField_->onCancel = nullptr;
        renameField_ = nullptr;
    }
    // Cleared before the old content goes, so that boneRow() and restyleSelection() cannot reach
    // its rows.
    rows_.clear();
    dropScrollContentLater(scroll_);

    if (shape.view == View::Tree) {
        // The tree's ground takes the drops that land between and below the rows.
        content_ = new DropBox(
            this, [this](const QMimeData* mime) { dropOnTreeSpace(mime); }, "treeSpace");
    } else {
        content_ = new QWidget;
        content_->setObjectName("hierarchyContent");
    }
    auto* list = new QVBoxLayout(content_);
    list->setContentsMargins(0, 6, 0, 6);
    list->setSpacing(0);
    if (shape.view == View::Tree) buildTree(list, shape);
    else buildGroups(list, shape);
    // The stretch keeps the rows at the top. In the tree it also leaves open ground below them,
    // where a drop makes a bone a root.
    list->addStretch(1);
    // The scroll area takes ownership of the content.
    scroll_->setWidget(content_);

    // The field gets the focus once the content sits in the scroll area. In the tree view no field
    // is built, so a pending rename waits until the groups are shown again.
    if (renameField_ && shape.renaming) {
        renameField_->setFocus();
        renameField_->selectAll();
    }
}

// First sorts the bones into roots and children, then places them depth first. The work uses
// indexes into shape.bones, and ids serve as the keys for the parent lookup.
void HierarchyPanel::buildTree(QVBoxLayout* list, const Shape& shape) {
    std::map<BoneId, std::size_t> indexOf;
    for (std::size_t i = 0; i < shape.bones.size(); ++i) indexOf[std::get<0>(shape.bones[i])] = i;
    // Children under their parent in the order they were made (by id), so that changing the drawing
    // order, which is the bone list's, never moves the tree; a bone whose parent is not there is a root.
    std::map<BoneId, std::vector<std::size_t>> children;
    std::vector<std::size_t> roots;
    for (std::size_t i = 0; i < shape.bones.size(); ++i) {
        const auto& parent = std::get<2>(shape.bones[i]);
        if (parent && indexOf.contains(*parent)) children[*parent].push_back(i);
        else roots.push_back(i);
    }
    const auto byId = [&](std::size_t a, std::size_t b) { return std::get<0>(shape.bones[a]) < std::get<0>(shape.bones[b]); };
    std::sort(roots.begin(), roots.end(), byId);
    for (auto& [parent, kids] : children) std::sort(kids.begin(), kids.end(), byId);
    std::set<BoneId> placed;
    const std::function<void(std::size_t, int, bool)> place = [&](std::size_t i, int depth, bool shown) {
        const auto& [id, name, parent] = shape.bones[i];
        // Each bone is placed once. This also ends the recursion in a parent loop: if bones 3 and
        // 4 are each other's parent, 3 is placed, then 4 below it, and the return to 3 stops here.
        if (!placed.insert(id).second) return;
        const auto kids = children.find(id);
        const bool hasChildren = kids != children.end();
        const bool open = !shape.folded.contains(id);
        if (shown) {
            const Fold fold = !hasChildren ? Fold::Leaf : open ? Fold::Open : Fold::Folded;
            // Each level adds 14 pixels: depth 0 gives 4, depth 3 gives 46. From depth 12 on the
            // inset stays at 172, so that deep chains leave room for the name.
            auto* row = new BoneRow(this, id, QString::fromStdString(name), 4 + 14 * std::min(depth, 12), fold);
            rows_[id] = row;
            list->addWidget(row);
        }
        if (hasChildren) {
            // Children of a folded bone are visited too, with shown false. They get no row but are
            // marked as placed; otherwise the later pass over the whole bone list would show them
            // at the top level.
            for (std::size_t child : kids->second) place(child, depth + 1, shown && open);
        }
    };
    for (std::size_t i : roots) place(i, 0, true);
    // Bones caught in a parent loop (a damaged file) reach no root: they show at the top level.
    for (std::size_t i = 0; i < shape.bones.size(); ++i) place(i, 0, true);
    if (shape.bones.empty()) {
        auto* empty = new QLabel("No bones yet: the Bone tool makes them");
        empty->setObjectName("emptyText");
        empty->setContentsMargins(12, 2, 8, 2);
        list->addWidget(empty);
    }
}

// Builds the ungrouped box first, then one box per group in the order of the group list. Unlike
// the tree, rows here follow the stored order of bones and members, which is what a drop onto a
// row changes for bones.
void HierarchyPanel::buildGroups(QVBoxLayout* list, const Shape& shape) {
    // Holds the members of collapsed groups as well, so a bone hidden in one does not turn up as
    // ungrouped.
    std::set<BoneId> grouped;
    for (const auto& [id, name, members] : shape.groups) grouped.insert(members.begin(), members.end());
    std::map<BoneId, std::string> names;
    for (const auto& [id, name, parent] : shape.bones) names[id] = name;

    // The ungrouped box.
    auto* box = new DropBox(
        this, [this](const QMimeData* mime) { dropOnGroup(std::nullopt, mime); }, "ungroupedBox");
    auto* boxColumn = new QVBoxLayout(box);
    boxColumn->setContentsMargins(0, 4, 0, 4);
    boxColumn->setSpacing(0);
    auto* boxLabel = new QWidget;
    auto* boxLabelRow = new QHBoxLayout(boxLabel);
    boxLabelRow->setContentsMargins(8, 0, 8, 2);
    boxLabelRow->setSpacing(6);
    boxLabelRow->addWidget(iconLabel("folder", QColor("#00bcff"), 12));
    auto* boxTitle = new QLabel("UNGROUPED");
    boxTitle->setObjectName("boxTitle");
    boxLabelRow->addWidget(boxTitle, 1);
    boxColumn->addWidget(boxLabel);
    bool anyUngrouped = false;
    for (const auto& [id, name, parent] : shape.bones) {
        if (grouped.contains(id)) continue;
        auto* row = new BoneRow(this, id, QString::fromStdString(name), 12, Fold::None);
        // Registering the row is what lets restyleSelection() and the lookups find it.
        rows_[id] = row;
        boxColumn->addWidget(row);
        anyUngrouped = true;
    }
    if (!anyUngrouped) {
        auto* empty = new QLabel("Drop bones here");
        empty->setObjectName("emptyText");
        empty->setContentsMargins(12, 2, 8, 2);
        boxColumn->addWidget(empty);
    }
    auto* boxHolder = new QWidget;
    auto* boxHolderRow = new QVBoxLayout(boxHolder);
    boxHolderRow->setContentsMargins(4, 0, 4, 8);
    boxHolderRow->addWidget(box);
    list->addWidget(boxHolder);

    // One box per group. A bone listed by several groups (a damaged file) shows under the first only.
    std::set<BoneId> listed;
    for (const auto& [groupId, groupName, members] : shape.groups) {
        const bool expanded = shape.expanded.contains(groupId);
        auto* groupBox = new QWidget;
        groupBox->setObjectName("groupBox");
        auto* groupColumn = new QVBoxLayout(groupBox);
        groupColumn->setContentsMargins(0, 0, 0, 4);
        groupColumn->setSpacing(0);

        auto* headerHolder = new QWidget;
        auto* headerHolderRow = new QHBoxLayout(headerHolder);
        headerHolderRow->setContentsMargins(4, 0, 4, 0);
        // The header alone takes drops for the group. A drop on one of the bone rows below it goes
        // to dropOnRow() and changes the bone order instead.
        auto* header = new DropBox(
            this, [this, groupId = groupId](const QMimeData* mime) { dropOnGroup(groupId, mime); }, "groupHeader");
        // The header carries its group's id so that groupHeader() can tell the headers apart, as
        // they share one object name.
        header->setProperty("groupId", groupId);
        auto* headerRow = new QHBoxLayout(header);
        headerRow->setContentsMargins(8, 6, 8, 6);
        headerRow->setSpacing(6);
        auto* toggle = new QToolButton;
        toggle->setObjectName("groupToggle");
        toggle->setFocusPolicy(Qt::NoFocus);
        toggle->setIcon(theme::icon(expanded ? "chevron-down" : "chevron-right", theme::kTextDim, 11));
        toggle->setIconSize(QSize(11, 11));
        toggle->setFixedWidth(12);
        connect(toggle, &QToolButton::clicked, this, [this, groupId] { toggleCollapsed(groupId); });
        headerRow->addWidget(toggle);
        headerRow->addWidget(iconLabel(expanded ? "folder-open" : "folder", QColor("#00bcff"), 14));
        if (shape.renaming == groupId) {
            auto* field = new EditField;
            field->setObjectName("groupRename");
            field->setCommitUntyped(true);  // Enter or leaving the field always ends the edit
            field->setMaxLength(static_cast<int>(kMaxNameLength));
            // Filled from the kept text and not from the group's name, so a rebuild in the middle
            // of an edit does not lose what was typed. Setting the text from code does not emit
            // textEdited.
            field->setText(renameText_);
            connect(field, &QLineEdit::textEdited, this, [this](const QString& t) { renameText_ = t; });
            field->onCommit = [this](const QString& text) { commitRename(text); };
            field->onCancel = [this] { cancelRename(); };
            renameField_ = field;
            headerRow->addWidget(field, 1);
        } else {
            auto* name = new ElidedLabel(QString::fromStdString(groupName));
            name->setObjectName("groupName");
            name->setProperty("groupId", groupId);
            name->setToolTip("Double-click to rename");
            // The rename rebuilds the list while this label is still handling the double click,
            // which works because old content is removed later.
            name->onDoubleClick = [this, groupId] { startRename(groupId); };
            headerRow->addWidget(name, 1);
        }
        auto* remove = removeMark("Delete group");
        connect(remove, &QToolButton::clicked, this, [this, groupId] { deleteGroup(groupId); });
        headerRow->addWidget(remove);
        headerHolderRow->addWidget(header);
        groupColumn->addWidget(headerHolder);

        for (BoneId id : members) {
            auto it = names.find(id);
            if (it == names.end()) continue;  // an id that names no bone
            // The insert runs before the test for expanded, so a collapsed group also claims its
            // bones. Example: bone 7 is in group 1 (collapsed) and group 2 (open); it shows under
            // neither until group 1 is opened.
            if (!listed.insert(id).second || !expanded) continue;
            auto* row = new BoneRow(this, id, QString::fromStdString(it->second), 28, Fold::None);
            rows_[id] = row;
            groupColumn->addWidget(row);
        }
        list->addWidget(groupBox);
    }
}

// The casts hold because rows_ is filled with BoneRow objects alone. The drag fade is applied here
// as well, so rows rebuilt during a drag come up faded.
void HierarchyPanel::restyleSelection() {
    const auto& selected = doc_.editor.state().selectedBoneIds;
    for (auto& [id, row] : rows_) {
        static_cast<BoneRow*>(row)->setSelected(contains(selected, id));
        static_cast<BoneRow*>(row)->setDragged(contains(dragged_, id));
    }
}

// Gives null for a bone without a row: an unknown id, a bone under a folded parent or one in a
// collapsed group. The callers below pass that null on.
QWidget* HierarchyPanel::boneRow(BoneId id) const {
    auto it = rows_.find(id);
    return it == rows_.end() ? nullptr : it->second;
}

QWidget* HierarchyPanel::rowRemoveButton(BoneId id) const {
    QWidget* row = boneRow(id);
    return row ? static_cast<BoneRow*>(row)->removeButton() : nullptr;
}

// Also null for a leaf, whose row has a blank in place of the fold mark.
QWidget* HierarchyPanel::treeToggle(BoneId id) const {
    QWidget* row = view_ == View::Tree ? boneRow(id) : nullptr;
    return row ? static_cast<BoneRow*>(row)->toggle() : nullptr;
}

QWidget* HierarchyPanel::treeSpace() const { return view_ == View::Tree ? content_ : nullptr; }

// Searches the built widgets, so it finds nothing while the tree is shown.
QWidget* HierarchyPanel::groupHeader(int groupId) const {
    if (!content_) return nullptr;
    for (QFrame* header : content_->findChildren<QFrame*>("groupHeader")) {
        if (header->property("groupId").toInt() == groupId) return header;
    }
    return nullptr;
}

QWidget* HierarchyPanel::groupToggle(int groupId) const {
    QWidget* header = groupHeader(groupId);
    return header ? header->findChild<QToolButton*>("groupToggle") : nullptr;
}

QWidget* HierarchyPanel::groupRemoveButton(int groupId) const {
    QWidget* header = groupHeader(groupId);
    return header ? header->findChild<QToolButton*>("removeMark") : nullptr;
}

QLabel* HierarchyPanel::groupNameLabel(int groupId) const {
    QWidget* header = groupHeader(groupId);
    // Null while this group is being renamed, since the field then stands in place of the label.
    return header ? header->findChild<QLabel*>("groupName") : nullptr;
}

QWidget* HierarchyPanel::ungroupedBox() const { return content_ ? content_->findChild<QFrame*>("ungroupedBox") : nullptr; }

QLineEdit* HierarchyPanel::renameField() const { return renameField_; }

// The ids travel as the text of a JSON array, such as [3,5], which droppedIds() reads back.
QMimeData* HierarchyPanel::dragData(const std::vector<BoneId>& ids) {
    auto* data = new QMimeData;
    data->setText(QString::fromStdString(Json(ids).dump()));
    return data;
}

void HierarchyPanel::mousePressEvent(QMouseEvent* event) {
    closeMenu();
    QWidget::mousePressEvent(event);
}

void HierarchyPanel::rowPressed(BoneId id, Qt::MouseButton button, const QPoint& globalPos) {
    if (button != Qt::RightButton) return;
    const auto& selected = doc_.editor.state().selectedBoneIds;
    // The menu acts on the whole selection when the row is part of it, else on that bone alone.
    if (contains(selected, id)) {
        // The selection is copied into the menu's own list, so later changes to the selection do
        // not alter what the open menu acts on.
        openMenu(selected, globalPos);
    } else {
        doc_.editor.selectBone(id);
        openMenu({id}, globalPos);
    }
}

void HierarchyPanel::rowClicked(BoneId id, bool several) {
    closeMenu();
    if (several) doc_.editor.toggleBoneSelection(id);
    else doc_.editor.selectBone(id);
}

void HierarchyPanel::rowDragStarted(BoneId id) {
    closeMenu();
    const auto& selected = doc_.editor.state().selectedBoneIds;
    // Dragging a selected bone takes the whole selection along; dragging another one takes that
    // bone alone and leaves the selection as it is. With 3 and 5 selected, dragging 5 moves both
    // and dragging 8 moves just 8.
    dragged_ = contains(selected, id) ? selected : std::vector<BoneId>{id};
    restyleSelection();
    auto* drag = new QDrag(this);
    drag->setMimeData(dragData(dragged_));
    // Blocks until the drag is over, and a drop on this panel is handled inside the call. dragged_
    // must therefore be set before it.
    drag->exec(Qt::MoveAction);
    // Needed for a drag that was cancelled or dropped elsewhere. After a drop on this panel it
    // runs a second time, which changes nothing.
    dragEnded();
}

void HierarchyPanel::dragEnded() {
    dragged_.clear();
    if (content_) {
        for (QWidget* target : content_->findChildren<QFrame*>()) {
            if (target->property("highlighted").toBool()) setStyleFlag(target, "highlighted", false);
        }
        // The content is not among its own children, so in the tree view the ground's highlight
        // has to be cleared separately.
        setStyleFlag(content_, "highlighted", false);
    }
    restyleSelection();
}

void HierarchyPanel::setDropHighlight(QWidget* target, bool on) { setStyleFlag(target, "highlighted", on); }

// While a drag from this panel is under way, its own list is used and the text is not parsed. The
// ids are not checked against the skeleton here; the drop handlers do that. An empty array gives
// an empty list, not a failure.
std::optional<std::vector<BoneId>> HierarchyPanel::droppedIds(const QMimeData* mime) const {
    if (!dragged_.empty()) return dragged_;
    if (!mime || !mime->hasText()) return std::nullopt;
    const auto parsed = parseJsonText(mime->text().toStdString());
    if (!parsed || !parsed->is_array()) return std::nullopt;
    std::vector<BoneId> ids;
    for (const Json& item : *parsed) {
        const auto id = jsonread::optionalInteger(item);
        if (!id) return std::nullopt;  // not an array of numbers: the drop is ignored
        ids.push_back(*id);
    }
    return ids;
}

void HierarchyPanel::dropOnRow(BoneId target, const QMimeData* mime) {
    // Read before dragEnded(), which clears the list this may be copied from. The other two drop
    // handlers keep the same order.
    const auto ids = droppedIds(mime);
    dragEnded();
    if (!ids || ids->empty()) return;
    if (view_ == View::Tree) {
        reparentDropped(*ids, target);
        return;
    }
    // Only the first dropped bone moves: it takes the target's place in the bone list.
    const auto& bones = doc_.skeleton.state().bones;
    const auto indexOf = [&](BoneId id) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < bones.size(); ++i) {
            if (bones[i].id == id) return i;
        }
        return std::nullopt;
    };
    const auto from = indexOf(ids->front());
    const auto to = indexOf(target);
    // Tested before the snapshot, so a drop that moves nothing leaves no empty undo step.
    if (!from || !to || *from == *to) return;
    doc_.history.captureSnapshot();
    doc_.skeleton.reorderBones(*from, *to);
}

void HierarchyPanel::dropOnGroup(std::optional<int> groupId, const QMimeData* mime) {
    const auto ids = droppedIds(mime);
    dragEnded();
    if (!ids) return;
    // Only bones there are move; taking ungrouped bones out of every group changes nothing.
    const SkeletonState& sk = doc_.skeleton.state();
    std::vector<BoneId> moving;
    for (BoneId id : *ids) {
        if (!sk.findBone(id)) continue;
        const bool grouped = std::any_of(sk.boneGroups.begin(), sk.boneGroups.end(),
                                         [&](const BoneGroup& g) { return contains(g.boneIds, id); });
        // With a target group each existing bone counts. With none, the ungrouped box, a bone has
        // to be in some group to count, so dropping two bones of which one is grouped moves that
        // one.
        if (groupId || grouped) moving.push_back(id);
    }
    if (moving.empty()) return;
    doc_.history.captureSnapshot();
    assignBonesToGroup(doc_, moving, groupId);
}

void HierarchyPanel::dropOnTreeSpace(const QMimeData* mime) {
    const auto ids = droppedIds(mime);
    dragEnded();
    // No parent means the bones become roots.
    if (ids && !ids->empty()) reparentDropped(*ids, std::nullopt);
}

// Works out what would really move, refuses what is not allowed, and then edits. The checks come
// before the snapshot, so a refused drop changes neither the document nor the undo history.
void HierarchyPanel::reparentDropped(const std::vector<BoneId>& ids, std::optional<BoneId> parent) {
    const SkeletonState& sk = doc_.skeleton.state();
    // A bone dragged with one of the bones above it moves with that one.
    std::vector<BoneId> moving;
    for (BoneId id : ids) {
        if (!sk.findBone(id) || contains(moving, id)) continue;
        // Example: bone 2 is under bone 1 and both are dropped on bone 9. Only 1 is reparented,
        // and 2 stays its child. Moving both would flatten the branch.
        if (std::any_of(ids.begin(), ids.end(), [&](BoneId other) { return other != id && isDescendant(id, other, sk.bones); }))
            continue;
        moving.push_back(id);
    }
    if (moving.empty() || (parent && !sk.findBone(*parent))) return;
    // Comes before the mode check, so letting a bone go on itself outside Setup gives no message.
    if (parent && contains(moving, *parent)) return;  // dropped onto itself
    if (doc_.editor.state().mode != "setup") {
        status("Parents change only in Setup mode: switch to Setup (W) to reparent.");
        return;
    }
    if (parent) {
        for (BoneId id : moving) {
            // Going through with this would close a parent loop. One such bone refuses the whole
            // drop, so a selection is not moved in part.
            if (!isDescendant(*parent, id, sk.bones)) continue;
            status(QString("%1 is below %2: a bone cannot go under its own child.")
                       .arg(QString::fromStdString(sk.findBone(*parent)->name), QString::fromStdString(sk.findBone(id)->name)));
            return;
        }
    }
    // Bones already under the target drop out, and an empty parent matches bones that are roots
    // already. If none is left, no undo step is made.
    std::erase_if(moving, [&](BoneId id) { return sk.findBone(id)->parentId == parent; });
    if (moving.empty()) return;
    // One undo step for the whole drop; each bone keeps where it stands in the world.
    doc_.history.captureSnapshot();
    for (BoneId id : moving) reparentKeepingWorldPlacement(doc_.skeleton, doc_.animation, nullptr, id, parent);
}

void HierarchyPanel::status(const QString& message) const {
    // The message hook is optional; without one the refusal is silent.
    if (onStatus) onStatus(message);
}

void HierarchyPanel::removeBonesNow(const std::vector<BoneId>& ids) {
    // The ids may be a reference to menuIds_ itself, when called from the menu. closeMenu() must
    // therefore leave that list alone.
    closeMenu();
    doc_.history.captureSnapshot();
    removeBones(doc_, ids);
}

// Takes the ids by value, because callers may pass the live selection, which can change while the
// menu is open.
void HierarchyPanel::openMenu(std::vector<BoneId> ids, const QPoint& globalPos) {
    closeMenu();
    menuIds_ = std::move(ids);
    auto* menu = new QFrame(this, Qt::Popup);
    menu->setObjectName("boneMenu");
    // The frame deletes itself when closed, so each opening builds a new one.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setMinimumWidth(128);
    auto* items = new QVBoxLayout(menu);
    items->setContentsMargins(0, 4, 0, 4);
    items->setSpacing(0);
    auto* duplicate = new QPushButton("Duplicate");
    duplicate->setObjectName("duplicate");
    auto* remove = new QPushButton("Remove");
    remove->setObjectName("remove");
    for (QPushButton* item : {duplicate, remove}) {
        item->setFocusPolicy(Qt::NoFocus);
        items->addWidget(item);
    }
    connect(duplicate, &QPushButton::clicked, this, [this] {
        // Copied so that the work below does not depend on the menu's list once the menu is
        // closed.
        const std::vector<BoneId> originals = menuIds_;
        closeMenu();
        doc_.history.captureSnapshot();
        const std::vector<BoneId> copies = duplicateBones(doc_, originals);
        if (copies.empty()) return;
        // The copies become the selection in a single change, with the last copy as the single
        // selected bone, so that both fields agree when listeners are told.
        doc_.editor.set([&](EditorState& s) {
            s.selectedBoneIds = copies;
            s.selectedBoneId = copies.back();
        });
    });
    connect(remove, &QPushButton::clicked, this, [this] { removeBonesNow(menuIds_); });
    menu_ = menu;
    menu->move(globalPos);
    menu->show();
}

void HierarchyPanel::closeMenu() {
    if (menu_) menu_->close();
    menu_ = nullptr;
}

void HierarchyPanel::toggleCollapsed(int groupId) {
    // For a group held open by a selected bone the choice is recorded but shows no effect until
    // the selection leaves the group.
    if (!collapsed_.erase(groupId)) collapsed_.insert(groupId);
    refresh();
}

void HierarchyPanel::startRename(int groupId) {
    const SkeletonState& sk = doc_.skeleton.state();
    auto group = std::find_if(sk.boneGroups.begin(), sk.boneGroups.end(), [&](const BoneGroup& g) { return g.id == groupId; });
    if (group == sk.boneGroups.end()) return;
    // An edit of another group's name still open is committed first, as leaving its field would.
    if (renaming_ && *renaming_ != groupId) commitRename(renameText_);
    // Set before the refresh, since the id in the shape is what makes buildGroups() put a field in
    // place of the name.
    renaming_ = groupId;
    renameText_ = QString::fromStdString(group->name);
    refresh();
}

void HierarchyPanel::commitRename(const QString& text) {
    // The edit may have ended already. As renaming_ is cleared before anything else is done, a
    // second commit for the same edit stops here and makes no second undo step.
    if (!renaming_) return;
    const int groupId = *renaming_;
    renaming_.reset();
    renameField_ = nullptr;
    const QString trimmed = text.trimmed();
    const SkeletonState& sk = doc_.skeleton.state();
    auto group = std::find_if(sk.boneGroups.begin(), sk.boneGroups.end(), [&](const BoneGroup& g) { return g.id == groupId; });
    // A blank name, an unchanged one or a group that has gone writes nothing. " Arm " for a group
    // called Arm is trimmed first and so counts as unchanged.
    if (!trimmed.isEmpty() && group != sk.boneGroups.end() && group->name != trimmed.toStdString()) {
        doc_.history.captureSnapshot();
        doc_.skeleton.renameBoneGroup(groupId, trimmed.toStdString());
    }
    // Needed even when nothing was written: the cleared rename changes the shape, and the rebuild
    // puts the label back.
    refresh();
}

// The typed text stays in renameText_ but has no effect, as startRename() overwrites it with the
// group's stored name.
void HierarchyPanel::cancelRename() {
    renaming_.reset();
    renameField_ = nullptr;
    refresh();
}

void HierarchyPanel::deleteGroup(int groupId) {
    closeMenu();
    doc_.history.captureSnapshot();
    // There is no direct refresh here: the list follows through the subscription to the skeleton,
    // and refresh() drops a rename of this group if one was open.
    doc_.skeleton.deleteBoneGroup(groupId);
    // The fold mark goes with the group, so collapsed_ does not gather ids of deleted groups.
    collapsed_.erase(groupId);
}

void HierarchyPanel::setPacing(const AgentPacing* pacing) { paced_->setPacing(pacing); }

}  // namespace quorvant
