// The slots panel of the left column: the selected bone's slot (one per bone here), images uploaded
// into it as attachments, and the choice of the attachment it shows; each change is one undo step.
#pragma once

#include <QWidget>

#include <optional>
#include <string>
#include <vector>

#include "core/Document.h"
#include "project/FileAccess.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace quorvant {

class AgentPacing;
class PacedRefresh;

class SlotsPanel : public QWidget {
    Q_OBJECT
public:
    SlotsPanel(Document& doc, FileAccess& files, QWidget* parent = nullptr);
    // Refreshes put off while an agent's command runs (see AgentPacing).
    void setPacing(const AgentPacing* pacing);

    QLabel* title() const { return title_; }
    QPushButton* addButton() const { return add_; }
    // A slot's buttons (null when not shown): "upload", "delete", or the attachment's name.
    QPushButton* slotButton(int slotId, const QString& which) const;
    QString bodyText() const;  // the text shown instead of slots, if any

    // Uploads an image into the slot through the image picker.
    void uploadInto(int slotId);

private:
    struct SlotView {
        int id = 0;
        std::string name;
        std::optional<std::string> shown;  // the attachment it shows
        std::string shownPath;             // that attachment's image path
        std::vector<std::string> attachments;
        bool operator==(const SlotView&) const = default;
    };
    struct Shape {
        std::optional<BoneId> bone;
        std::string boneName;
        std::vector<SlotView> slots;
        bool operator==(const Shape&) const = default;
    };
    Shape shapeNow() const;
    void refresh();
    void rebuild(const Shape& shape);

    Document& doc_;
    FileAccess& files_;
    QLabel* title_ = nullptr;
    QPushButton* add_ = nullptr;
    QWidget* body_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    std::optional<Shape> shown_;
    PacedRefresh* paced_ = nullptr;
    std::vector<Subscription> subscriptions_;
};

}  // namespace quorvant
