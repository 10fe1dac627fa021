// The properties panel of the right column: the selected bone's name, transform and length as fields
// (keyed at the current frame in animate mode), its parent, its two-bone IK chain, and below them the
// section of the image it shows (offset, rotation, scale, and dragging it in the viewport).
#pragma once

#include <QWidget>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/Document.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QScrollArea;

namespace quorvant {

class AgentPacing;
class PacedRefresh;

class DropDown;
class EditField;

class PropertiesPanel : public QWidget {
    Q_OBJECT
public:
    explicit PropertiesPanel(Document& doc, QWidget* parent = nullptr);
    // Refreshes put off while an agent's command runs (see AgentPacing).
    void setPacing(const AgentPacing* pacing);
    ~PropertiesPanel() override;

    // The bone fields by label ("Name", "X", "Y", "Length", "Rotation", "Scale X", "Scale Y") and the
    // attachment fields ("Offset X", "Offset Y", "Rotation", "Scale X", "Scale Y"); null when not shown.
    EditField* boneField(const QString& label) const;
    EditField* attachmentField(const QString& label) const;
    DropDown* parentList() const { return parent_; }
    QLabel* parentNote() const { return parentNote_; }
    QCheckBox* ikBox() const { return ik_; }
    QLabel* ikCaption() const { return ikCaption_; }
    // The note under the name field; shown while the name typed belongs to another bone.
    QLabel* nameNote() const { return nameNote_; }
    QPushButton* dragToggle() const { return dragToggle_; }
    // The text shown when there is nothing to edit, or the image section's message; its header as shown
    // ("Image: arm", and "Image: arm — setup" in animate mode, where the image's fields are not keyed).
    QString emptyText() const;
    QString attachmentHeader() const;

private:
    // What the panel's layout depends on: rebuilt only when this changes, values refreshed otherwise.
    struct Shape {
        std::optional<BoneId> bone;
        std::string mode;
        std::vector<BoneId> bones;  // the parent list (names follow in place)
        std::vector<BoneId> chain;  // the IK chain found for the bone
        int attachmentSlot = 0;     // 0: no attachment section content
        std::string attachmentName;
        bool attachmentMissing = false;  // the slot names an attachment that is not there
        bool operator==(const Shape&) const = default;
    };
    Shape shapeNow() const;
    void refresh();
    void rebuild(const Shape& shape);
    void showValues();
    void editBone(QString label, const QString& text);
    void editAttachment(QString label, const QString& text);
    void chooseParent(int index);
    // Fields apply what is typed as it is typed; Escape puts back what the typing changed.
    void makeLive(EditField* field, const QString& label, bool attachment);
    void cancelTyping(EditField* field, const QString& label, bool attachment);
    // A field edit that ends where it began leaves no undo step.
    void endTyping(EditField* field, const QString& label, bool attachment);
    // The undo step of an edit: one per field edit, so the typing in a field takes it at its first
    // change and its later changes join it (unless something else took a step meanwhile).
    void captureEditStep();

    // The document as it was before the typing in `field` began, and as that typing last left it.
    struct Typing {
        EditField* field = nullptr;
        std::shared_ptr<const SkeletonState> skeletonBefore, skeletonAfter;
        std::shared_ptr<const AnimationState> animationBefore, animationAfter;
        std::shared_ptr<const SlotState> slotsBefore, slotsAfter;
        std::shared_ptr<const HistoryState> historyBefore, historyAfter;
        bool stepTaken = false;
    };
    // Whether nothing but this typing has changed the document since it began.
    bool onlyTypingChanged(const Typing& typing) const;
    // Whether the typing left the field's value (and a bone's key at the current frame) as it found it.
    bool leftAsFound(const Typing& typing, const QString& label, bool attachment) const;
    // Puts the document and the history back as they were before the typing.
    void putBack(const Typing& typing);

    Document& doc_;
    std::optional<Typing> typing_;
    EditField* committing_ = nullptr;  // the field whose text is being applied
    QScrollArea* scroll_ = nullptr;
    std::optional<Shape> shown_;
    bool flushing_ = false;
    std::map<QString, EditField*> boneFields_;
    std::map<QString, EditField*> attachmentFields_;
    DropDown* parent_ = nullptr;
    QLabel* parentNote_ = nullptr;
    QCheckBox* ik_ = nullptr;
    QLabel* ikCaption_ = nullptr;
    QLabel* nameNote_ = nullptr;
    QPushButton* dragToggle_ = nullptr;
    QLabel* empty_ = nullptr;
    QLabel* attachmentHeader_ = nullptr;
    QLabel* setupNote_ = nullptr;  // "— setup" after the image's name in animate mode
    PacedRefresh* paced_ = nullptr;
    std::vector<Subscription> subscriptions_;
};

}  // namespace quorvant
