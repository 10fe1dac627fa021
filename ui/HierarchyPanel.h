// The bone panel of the left column, in two views: the hierarchy as a tree (children under their parent,
// folded and opened, a bone dragged onto another reparented keeping its world placement) and the bones
// under their group headings (reordered and moved between groups by dragging; groups made, renamed,
// collapsed and deleted). In both, bones are selected by name, duplicated and removed.
#pragma once

#include <QFrame>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/Document.h"

class QLabel;
class QLineEdit;
class QMimeData;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace quorvant {

class AgentPacing;
class PacedRefresh;

class EditField;

class HierarchyPanel : public QWidget {
    Q_OBJECT
public:
    enum class View { Tree, Groups };

    explicit HierarchyPanel(Document& doc, QWidget* parent = nullptr);
    // Refreshes put off while an agent's command runs (see AgentPacing).
    void setPacing(const AgentPacing* pacing);
    ~HierarchyPanel() override;

    // Where a refused gesture says why (the window's status line).
    std::function<void(const QString&)> onStatus;

    View view() const { return view_; }
    void setView(View view);
    QPushButton* viewButton(View view) const { return view == View::Tree ? treeTab_ : groupsTab_; }

    // The widgets gestures land on (null when not shown), for the window's tests. A bone's row is the
    // one of the view shown.
    QWidget* boneRow(BoneId id) const;
    QWidget* treeToggle(BoneId id) const;  // the fold mark of a bone with children, in the tree
    QWidget* treeSpace() const;            // the tree's ground: a bone dropped there becomes a root
    QWidget* rowRemoveButton(BoneId id) const;
    QWidget* groupHeader(int groupId) const;
    QWidget* groupToggle(int groupId) const;
    QWidget* groupRemoveButton(int groupId) const;
    QLabel* groupNameLabel(int groupId) const;
    QWidget* ungroupedBox() const;
    QPushButton* addGroupButton() const { return addGroup_; }
    // The open context menu, or null; its buttons are named "duplicate" and "remove".
    QWidget* contextMenu() const { return menu_; }
    QLineEdit* renameField() const;

    // The drag data of a drag of these bones: "text/plain", the JSON array of their ids.
    static QMimeData* dragData(const std::vector<BoneId>& ids);

    // Gesture handlers, called by the rows, headers and boxes of the list.
    void rowPressed(BoneId id, Qt::MouseButton button, const QPoint& globalPos);
    void rowClicked(BoneId id, bool several);
    void rowDragStarted(BoneId id);
    void removeBonesNow(const std::vector<BoneId>& ids);
    void dropOnRow(BoneId target, const QMimeData* mime);
    void dropOnGroup(std::optional<int> groupId, const QMimeData* mime);
    void dropOnTreeSpace(const QMimeData* mime);
    void toggleBoneOpen(BoneId id);
    void dragEnded();
    void setDropHighlight(QWidget* target, bool on);
    void toggleCollapsed(int groupId);
    void startRename(int groupId);
    void commitRename(const QString& text);
    void cancelRename();
    void deleteGroup(int groupId);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    // What the list shows, apart from the selection: rebuilt only when this changes.
    struct Shape {
        View view = View::Tree;
        std::vector<std::tuple<BoneId, std::string, std::optional<BoneId>>> bones;  // id, name, parent
        std::vector<std::tuple<int, std::string, std::vector<BoneId>>> groups;      // id, name, members
        std::set<int> expanded;
        std::set<BoneId> folded;  // bones of the tree whose children are hidden
        std::optional<int> renaming;
        bool operator==(const Shape&) const = default;
    };
    Shape shapeNow() const;
    void refresh();
    void rebuild(const Shape& shape);
    void buildGroups(QVBoxLayout* list, const Shape& shape);
    void buildTree(QVBoxLayout* list, const Shape& shape);
    void revealNewlySelected();
    void reparentDropped(const std::vector<BoneId>& ids, std::optional<BoneId> parent);
    void status(const QString& message) const;
    void restyleSelection();
    void openMenu(std::vector<BoneId> ids, const QPoint& globalPos);
    void closeMenu();
    std::optional<std::vector<BoneId>> droppedIds(const QMimeData* mime) const;

    Document& doc_;
    QPushButton* addGroup_ = nullptr;
    QPushButton* treeTab_ = nullptr;
    QPushButton* groupsTab_ = nullptr;
    View view_ = View::Tree;
    QScrollArea* scroll_ = nullptr;
    QWidget* content_ = nullptr;
    QPointer<QWidget> menu_;
    std::vector<BoneId> menuIds_;
    std::vector<BoneId> dragged_;
    std::set<int> collapsed_;
    std::set<BoneId> foldedBones_;
    std::vector<BoneId> lastSelection_;
    std::optional<int> renaming_;
    QString renameText_;
    QPointer<EditField> renameField_;
    std::optional<Shape> shown_;
    std::map<BoneId, QWidget*> rows_;  // the rows of the list shown
    PacedRefresh* paced_ = nullptr;
    std::vector<Subscription> subscriptions_;
};

}  // namespace quorvant
