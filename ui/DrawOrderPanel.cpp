/*
 * Lists the slots with the one drawn in front at the top and turns a drop of one row on another
 * into a reordering. Changes in the skeleton, slot and editor stores lead through a paced request
 * to refresh, which builds new rows only when their content differs and otherwise just restyles
 * the selection. Rows hold a slot id and hand clicks, drags and drops to the panel. A drop edits
 * the stores rather than the list, so the new order comes back by the same path as any other
 * change.
 */
#include "ui/DrawOrderPanel.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <unordered_map>

#include "ui/ElidedLabel.h"
#include "ui/ListRow.h"
#include "ui/ScrollContent.h"
#include "ui/Theme.h"
#include "viewport/RefreshPacing.h"

namespace quorvant {

namespace {

// A slot's drag carries its id under a type of its own, so that bone drags from the bone panel are
// not taken for one.
const char* const kSlotMime = "application/x-quorvant-slot";

// Gives nothing for missing data, another drag type or text that is not a whole number, so callers
// need no check of their own.
std::optional<int> draggedSlot(const QMimeData* data) {
    if (!data || !data->hasFormat(kSlotMime)) return std::nullopt;
    bool ok = false;
    const int id = QString::fromUtf8(data->data(kSlotMime)).toInt(&ok);
    return ok ? std::optional<int>(id) : std::nullopt;
}

// One slot of the list: its name over its bone's.
class OrderRow : public ListRow {
public:
    OrderRow(DrawOrderPanel* panel, int slotId, const QString& slotName, const QString& boneName)
        : panel_(panel), slotId_(slotId) {
        setObjectName("drawOrderRow");
        // A custom widget paints the background of its style sheet only with this attribute.
        setAttribute(Qt::WA_StyledBackground);
        setAcceptDrops(true);
        setCursor(Qt::SizeVerCursor);
        setToolTip("Drag onto another slot to draw it there");
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(12, 3, 12, 3);
        column->setSpacing(0);
        auto* name = new ElidedLabel(slotName);
        name->setObjectName("slotName");
        // The labels cover most of the row; mouse events pass through them to the row, which tells
        // a click from a drag.
        name->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* bone = new ElidedLabel(boneName);
        bone->setObjectName("drawOrderBone");
        bone->setAttribute(Qt::WA_TransparentForMouseEvents);
        column->addWidget(name);
        column->addWidget(bone);
    }

protected:
    void dragStarted() override { panel_->rowDragStarted(slotId_); }
    void clicked(Qt::KeyboardModifiers) override { panel_->rowClicked(slotId_); }
    void dragEnterEvent(QDragEnterEvent* event) override {
        // A drag not accepted here sends this row no moves and no drop, which is why the two
        // handlers below accept without looking at the type.
        if (!draggedSlot(event->mimeData())) return;
        event->setDropAction(Qt::MoveAction);
        event->accept();
        setStyleFlag(this, "highlighted", true);
    }
    void dragMoveEvent(QDragMoveEvent* event) override {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    }
    void dragLeaveEvent(QDragLeaveEvent*) override { setStyleFlag(this, "highlighted", false); }
    void dropEvent(QDropEvent* event) override {
        event->setDropAction(Qt::MoveAction);
        event->accept();
        setStyleFlag(this, "highlighted", false);
        // Comes last, since the drop can lead to a rebuild that discards this very row.
        panel_->dropOnRow(slotId_, event->mimeData());
    }

private:
    DrawOrderPanel* panel_;
    int slotId_;
};

}  // namespace

DrawOrderPanel::DrawOrderPanel(Document& doc, QWidget* parent) : QWidget(parent), doc_(doc) {
    setObjectName("drawOrderPanel");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* title = new QLabel("Draw Order");
    title->setToolTip("The slot at the top is drawn in front; drag a slot onto another to take its place");
    column->addWidget(theme::panelHeader(title));
    scroll_ = new QScrollArea;
    scroll_->setObjectName("drawOrderList");
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // About four rows: the bone panel above keeps the column's room, the list scrolls.
    scroll_->setMinimumHeight(56);
    scroll_->setMaximumHeight(150);
    column->addWidget(scroll_, 1);

    paced_ = new PacedRefresh([this] { refresh(); }, this);
    const auto changed = [this](const auto&, const auto&) { paced_->request(); };
    subscriptions_.push_back(doc_.skeleton.subscribe(changed));
    subscriptions_.push_back(doc_.slots.subscribe(changed));
    subscriptions_.push_back(doc_.editor.subscribe(changed));
    // Needs scroll_ in place. This first call also sets shown_, which restyleSelection reads
    // without a check.
    refresh();
}

// The order is that of the bones first and, within a bone, that of the slot list. With bones A, B
// and slots 1 (B), 2 (A), 3 (B) the result is 2, 1, 3, back to front. A slot whose bone is not in
// the skeleton is left out.
std::vector<int> DrawOrderPanel::drawnSlots(const SkeletonState& skeleton, const SlotState& slots) {
    std::unordered_map<BoneId, std::vector<int>> byBone;
    for (const Slot& s : slots.slots) byBone[s.boneId].push_back(s.id);
    std::vector<int> order;
    for (const Bone& b : skeleton.bones) {
        auto it = byBone.find(b.id);
        if (it != byBone.end()) order.insert(order.end(), it->second.begin(), it->second.end());
    }
    return order;
}

std::vector<DrawOrderPanel::Row> DrawOrderPanel::rowsNow() const {
    const SkeletonState& sk = doc_.skeleton.state();
    const SlotState& slots = doc_.slots.state();
    std::vector<Row> rows;
    const std::vector<int> drawn = drawnSlots(sk, slots);
    for (auto it = drawn.rbegin(); it != drawn.rend(); ++it) {  // the front first
        const Slot* s = slots.findSlot(*it);
        const Bone* b = s ? sk.findBone(s->boneId) : nullptr;
        if (b) rows.push_back({s->id, b->id, s->name, b->name});
    }
    return rows;
}

void DrawOrderPanel::refresh() {
    std::vector<Row> rows = rowsNow();
    // A mere change of selection keeps the row widgets, so the list is not torn down at every
    // click. shown_ is empty only before the first build.
    if (!shown_ || !(*shown_ == rows)) rebuild(rows);
    restyleSelection();
}

void DrawOrderPanel::rebuild(const std::vector<Row>& rows) {
    shown_ = rows;
    // These pointers lead to rows about to go, so they are dropped together with the old content.
    rowWidgets_.clear();
    // The old list goes once control is back in the event loop: one of its rows may be handling the
    // drop that led here.
    dropScrollContentLater(scroll_);
    auto* content = new QWidget;
    content->setObjectName("drawOrderContent");
    auto* list = new QVBoxLayout(content);
    list->setContentsMargins(0, 2, 0, 2);
    list->setSpacing(0);
    for (const Row& row : rows) {
        auto* widget = new OrderRow(this, row.slotId, QString::fromStdString(row.slotName), QString::fromStdString(row.boneName));
        rowWidgets_[row.slotId] = widget;
        list->addWidget(widget);
    }
    if (rows.empty()) {
        auto* empty = new QLabel("No slots yet: the Slots panel adds one to a bone");
        empty->setObjectName("emptyText");
        empty->setWordWrap(true);
        empty->setContentsMargins(12, 6, 12, 6);
        list->addWidget(empty);
    }
    // Takes up the spare height, so that a short list stays at the top instead of spreading out.
    list->addStretch(1);
    // The scroll area takes ownership, and it would delete at once any content it still held,
    // which is why the old one is taken out beforehand.
    scroll_->setWidget(content);
}

void DrawOrderPanel::restyleSelection() {
    const auto& selected = doc_.editor.state().selectedBoneIds;
    for (const Row& row : *shown_) {
        auto it = rowWidgets_.find(row.slotId);
        if (it == rowWidgets_.end()) continue;
        // Selection belongs to bones, so every slot of a selected bone is marked.
        setStyleFlag(it->second, "selected", std::find(selected.begin(), selected.end(), row.boneId) != selected.end());
    }
}

QWidget* DrawOrderPanel::slotRow(int slotId) const {
    auto it = rowWidgets_.find(slotId);
    return it == rowWidgets_.end() ? nullptr : it->second;
}

std::vector<int> DrawOrderPanel::shownOrder() const {
    std::vector<int> ids;
    if (shown_) {
        for (const Row& row : *shown_) ids.push_back(row.slotId);
    }
    return ids;
}

// The caller owns the result; rowDragStarted passes it on to the drag.
QMimeData* DrawOrderPanel::dragData(int slotId) {
    auto* data = new QMimeData;
    data->setData(kSlotMime, QByteArray::number(slotId));
    return data;
}

void DrawOrderPanel::rowDragStarted(int slotId) {
    // The parent is the panel and not the row, because the row can be replaced while the drag
    // runs.
    auto* drag = new QDrag(this);
    drag->setMimeData(dragData(slotId));
    // Does not return until the drag ends, so dropOnRow can run inside this call.
    drag->exec(Qt::MoveAction);
}

void DrawOrderPanel::rowClicked(int slotId) {
    // A click picks the slot's bone, as picking the bone elsewhere would.
    if (const Slot* s = doc_.slots.state().findSlot(slotId)) doc_.editor.selectBone(s->boneId);
}

void DrawOrderPanel::dropOnRow(int target, const QMimeData* mime) {
    const auto dragged = draggedSlot(mime);
    // A slot dropped on itself changes nothing and leaves no undo step.
    if (!dragged || *dragged == target) return;
    const SlotState& slots = doc_.slots.state();
    const Slot* moved = slots.findSlot(*dragged);
    const Slot* onto = slots.findSlot(target);
    // Both ids are looked up anew, since a slot may have been deleted while the drag was under
    // way.
    if (!moved || !onto) return;
    if (moved->boneId == onto->boneId) {
        // Two slots of one bone: their own order decides which is drawn over the other.
        doc_.history.captureSnapshot();
        // The dragged slot is given the target's drawOrder; the bones keep their places.
        doc_.slots.reorderSlots(moved->id, onto->drawOrder);
        return;
    }
    // Slots of different bones are drawn in the order of their bones: the moved slot's bone takes the
    // target's bone's place in the bone list (with its other slots, if it has more).
    const auto& bones = doc_.skeleton.state().bones;
    const auto indexOf = [&](BoneId id) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < bones.size(); ++i) {
            if (bones[i].id == id) return i;
        }
        return std::nullopt;
    };
    const auto from = indexOf(moved->boneId);
    const auto to = indexOf(onto->boneId);
    if (!from || !to || *from == *to) return;
    // Taken after all the early returns and before the change, so that an undo step exists only
    // for a real move. With bones A, B, C, a slot of C dropped on one of A moves index 2 to 0.
    doc_.history.captureSnapshot();
    doc_.skeleton.reorderBones(*from, *to);
}

void DrawOrderPanel::setPacing(const AgentPacing* pacing) { paced_->setPacing(pacing); }

}  // namespace quorvant
