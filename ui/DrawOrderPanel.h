// The drawing order of the left column: every slot, the one drawn in front at the top, each under its
// bone's name. Dragging a slot onto another puts it in that one's place, one undo step.
#pragma once

#include <QWidget>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/Document.h"

class QMimeData;
class QScrollArea;

namespace quorvant {

class AgentPacing;
class PacedRefresh;

class DrawOrderPanel : public QWidget {
    Q_OBJECT
public:
    explicit DrawOrderPanel(Document& doc, QWidget* parent = nullptr);
    // Refreshes put off while an agent's command runs (see AgentPacing).
    void setPacing(const AgentPacing* pacing);

    // The slots as they are drawn, first (at the back) to last (in front): the bones in list order,
    // each bone's slots in slot order.
    static std::vector<int> drawnSlots(const SkeletonState& skeleton, const SlotState& slots);

    // The row of a slot (null when none), and the slots in the order the list shows them.
    QWidget* slotRow(int slotId) const;
    std::vector<int> shownOrder() const;

    // The drag data of a drag of this slot.
    static QMimeData* dragData(int slotId);

    // Gesture handlers, called by the rows.
    void rowDragStarted(int slotId);
    void rowClicked(int slotId);
    void dropOnRow(int target, const QMimeData* mime);

private:
    struct Row {
        int slotId = 0;
        BoneId boneId = 0;
        std::string slotName;
        std::string boneName;
        bool operator==(const Row&) const = default;
    };
    std::vector<Row> rowsNow() const;
    void refresh();
    void rebuild(const std::vector<Row>& rows);
    void restyleSelection();

    Document& doc_;
    QScrollArea* scroll_ = nullptr;
    std::optional<std::vector<Row>> shown_;
    std::map<int, QWidget*> rowWidgets_;
    PacedRefresh* paced_ = nullptr;
    std::vector<Subscription> subscriptions_;
};

}  // namespace quorvant
