#include "ui/PropertiesPanel.h"

#include <QCheckBox>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

#include "core/Geometry.h"
#include "core/Names.h"
#include "ui/DropDown.h"
#include "ui/EditField.h"
#include "ui/EditorActions.h"
#include "ui/ElidedLabel.h"
#include "ui/ScrollContent.h"
#include "ui/Theme.h"
#include "viewport/RefreshPacing.h"

namespace quorvant {

namespace {

struct BoneFieldInfo {
    const char* label;
    double step;
    int decimals;
    bool keyed;  // written as a key at the current frame in animate mode
};
// clang-format off
constexpr BoneFieldInfo kBoneFields[] = {
    {"X", 1, 1, true},        {"Y", 1, 1, true},          {"Length", 1, 1, false},
    {"Rotation", 1, 1, true}, {"Scale X", 0.1, 2, true},  {"Scale Y", 0.1, 2, true},
};
// clang-format on

struct AttachmentFieldInfo {
    const char* label;
    double step;
    double fallback;  // the value of a text that is no number
};
constexpr AttachmentFieldInfo kAttachmentFields[] = {
    {"Offset X", 1, 0}, {"Offset Y", 1, 0}, {"Rotation", 1, 0}, {"Scale X", 0.1, 1}, {"Scale Y", 0.1, 1},
};

double boneValue(const Bone& b, const QString& label) {
    if (label == "X") return b.x;
    if (label == "Y") return b.y;
    if (label == "Length") return b.length;
    if (label == "Rotation") return b.rotation;
    if (label == "Scale X") return b.scaleX;
    return b.scaleY;
}

double attachmentValue(const Attachment& a, const QString& label) {
    if (label == "Offset X") return a.x;
    if (label == "Offset Y") return a.y;
    if (label == "Rotation") return a.rotation;
    if (label == "Scale X") return a.scaleX;
    return a.scaleY;
}

// A labelled row: the label (60 px, or `labelWidth`) and its control.
QWidget* labelledRow(const QString& label, QWidget* control, int labelWidth = 60) {
    auto* row = new QWidget;
    row->setObjectName("propertyRow");
    row->setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 6, 12, 6);
    layout->setSpacing(6);
    auto* name = new QLabel(label);
    name->setObjectName("propertyLabel");
    name->setFixedWidth(labelWidth);
    layout->addWidget(name);
    layout->addWidget(control, 1);
    return row;
}

void setFlag(QWidget* w, const char* name, bool on) {
    if (w->property(name).toBool() == on) return;
    w->setProperty(name, on);
    w->style()->unpolish(w);
    w->style()->polish(w);
}

// The attachment the bone shows: the one its first showing slot names (the first in the slot list).
struct ActiveAttachment {
    const Slot* slot = nullptr;
    const Attachment* attachment = nullptr;  // null when the slot names one that does not exist
};
std::optional<ActiveAttachment> activeAttachmentOf(const SlotState& slots, BoneId bone) {
    for (const Slot& s : slots.slots) {
        if (s.boneId != bone || !s.attachmentName) continue;
        return ActiveAttachment{&s, slots.activeAttachment(s)};
    }
    return std::nullopt;
}

}  // namespace

PropertiesPanel::PropertiesPanel(Document& doc, QWidget* parent) : QWidget(parent), doc_(doc) {
    setObjectName("propertiesPanel");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(theme::panelHeader(new QLabel(QString::fromUtf8("\u2699\uFE0F Properties"))));
    scroll_ = new QScrollArea;
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column->addWidget(scroll_, 1);

    paced_ = new PacedRefresh([this] { refresh(); }, this);
    const auto changed = [this](const auto&, const auto&) { paced_->request(); };
    subscriptions_.push_back(doc_.skeleton.subscribe(changed));
    subscriptions_.push_back(doc_.slots.subscribe(changed));
    subscriptions_.push_back(doc_.editor.subscribe(changed));
    refresh();
}

PropertiesPanel::~PropertiesPanel() {
    // Fields losing the focus while the panel is taken down commit nothing.
    for (auto* fields : {&boneFields_, &attachmentFields_}) {
        for (auto& [label, field] : *fields) {
            field->onCommit = nullptr;
            field->onTypingEnded = nullptr;
        }
    }
}

PropertiesPanel::Shape PropertiesPanel::shapeNow() const {
    Shape shape;
    const EditorState& ed = doc_.editor.state();
    const SkeletonState& sk = doc_.skeleton.state();
    if (!ed.selectedBoneId || !sk.findBone(*ed.selectedBoneId)) return shape;
    const BoneId id = *ed.selectedBoneId;
    shape.bone = id;
    shape.mode = ed.mode;
    for (const Bone& b : sk.bones) shape.bones.push_back(b.id);
    if (const Bone* root = chainRoot(id, sk.bones)) {
        shape.chain.push_back(root->id);
        if (const Bone* child = onlyChild(root->id, sk.bones)) {
            shape.chain.push_back(child->id);
            if (const Bone* end = onlyChild(child->id, sk.bones)) shape.chain.push_back(end->id);
        }
    }
    if (const auto active = activeAttachmentOf(doc_.slots.state(), id)) {
        if (active->attachment) {
            shape.attachmentSlot = active->slot->id;
            shape.attachmentName = active->attachment->name;
        } else {
            shape.attachmentMissing = true;
        }
    }
    return shape;
}

void PropertiesPanel::refresh() {
    if (flushing_) return;  // the edits being committed below: the panel is brought up to date after them
    Shape shape = shapeNow();
    if (!shown_ || !(*shown_ == shape)) {
        // What the user typed is for the bone the fields showed (a click in the bone list moves no
        // focus): it is committed to that bone before the fields are made anew.
        flushing_ = true;
        for (auto* fields : {&boneFields_, &attachmentFields_}) {
            for (auto& [label, field] : *fields) {
                if (field->isTyping()) field->commitTyping();
            }
        }
        flushing_ = false;
        shape = shapeNow();
        rebuild(shape);
    }
    showValues();
}

void PropertiesPanel::rebuild(const Shape& shape) {
    shown_ = shape;
    for (auto* fields : {&boneFields_, &attachmentFields_}) {
        for (auto& [label, field] : *fields) {
            field->onCommit = nullptr;  // the old fields go; losing the focus is no edit
            field->onCancel = nullptr;
            field->onTypingStarted = nullptr;
            field->onTypingEnded = nullptr;
        }
        fields->clear();
    }
    typing_.reset();
    // The panel stays where the user scrolled it (to the bone fields, say) when another bone is chosen.
    const int scrolledTo = scroll_->verticalScrollBar()->value();
    parent_ = nullptr;
    parentNote_ = nullptr;
    ik_ = nullptr;
    ikCaption_ = nullptr;
    dragToggle_ = nullptr;
    nameNote_ = nullptr;
    empty_ = nullptr;
    attachmentHeader_ = nullptr;
    setupNote_ = nullptr;
    dropScrollContentLater(scroll_);
    auto* content = new QWidget;
    content->setObjectName("propertiesContent");
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    if (!shape.bone) {
        empty_ = new QLabel("Select a bone to edit its properties");
        empty_->setObjectName("emptyText");
        empty_->setWordWrap(true);
        empty_->setContentsMargins(12, 12, 12, 12);
        column->addWidget(empty_);
        column->addStretch(1);
        scroll_->setWidget(content);
        return;
    }
    const SkeletonState& sk = doc_.skeleton.state();
    const auto nameOf = [&](BoneId id) {
        const Bone* b = sk.findBone(id);
        return b ? QString::fromStdString(b->name) : QString();
    };

    // The bone's own fields.
    auto* name = new EditField;
    name->setMaxLength(static_cast<int>(kMaxNameLength));
    name->onCommit = [this](const QString& text) { editBone("Name", text); };
    makeLive(name, "Name", false);
    boneFields_["Name"] = name;
    column->addWidget(labelledRow("Name", name));
    // Says why a name typed is not taken (another bone has it), with a free one.
    nameNote_ = new QLabel;
    nameNote_->setObjectName("nameNote");
    nameNote_->setWordWrap(true);
    nameNote_->setContentsMargins(12, 4, 12, 4);
    nameNote_->hide();
    column->addWidget(nameNote_);
    for (const BoneFieldInfo& info : kBoneFields) {
        auto* field = new EditField;
        field->setStep(info.step);
        const QString label = info.label;
        field->onCommit = [this, label](const QString& text) { editBone(label, text); };
        makeLive(field, label, false);
        boneFields_[label] = field;
        column->addWidget(labelledRow(label, field));
    }

    // The parent: "None", then every other bone by name; only in setup mode.
    parent_ = new DropDown;
    parent_->setObjectName("parentList");
    // Long bone names are cut in the list, not allowed to widen the column.
    parent_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    parent_->setMinimumContentsLength(8);
    parent_->addItem("None");
    for (BoneId id : shape.bones) {
        if (id != *shape.bone) parent_->addItem(nameOf(id), id);
    }
    const bool setup = shape.mode == "setup";
    parent_->setEnabled(setup);
    parent_->setToolTip(setup ? "Change parent relationship" : "Parent changes are only available in Setup mode");
    connect(parent_, &QComboBox::activated, this, &PropertiesPanel::chooseParent);
    QWidget* parentRow = labelledRow("Parent", parent_);
    if (!setup) {
        auto* fade = new QGraphicsOpacityEffect(parentRow);
        fade->setOpacity(0.5);
        parent_->setGraphicsEffect(fade);
        parentRow->setCursor(Qt::ForbiddenCursor);
    }
    column->addWidget(parentRow);
    if (!setup) {
        parentNote_ = new QLabel("Parent relationships can only be changed in Setup mode.");
        parentNote_->setObjectName("noteText");
        parentNote_->setWordWrap(true);
        parentNote_->setContentsMargins(12, 4, 12, 4);
        column->addWidget(parentNote_);
    }

    // The two-bone IK chain the bone belongs to, when it belongs to one.
    if (!shape.chain.empty()) {
        auto* holder = new QWidget;
        auto* holderRow = new QHBoxLayout(holder);
        holderRow->setContentsMargins(0, 0, 0, 0);
        holderRow->setSpacing(6);
        ik_ = new QCheckBox;
        ik_->setObjectName("ikBox");
        ik_->setFocusPolicy(Qt::TabFocus);  // a click leaves the keys with the editor
        ikCaption_ = new QLabel;
        ikCaption_->setObjectName("ikCaption");
        ikCaption_->setWordWrap(true);
        const BoneId root = shape.chain.front();
        connect(ik_, &QCheckBox::clicked, this, [this, root] {
            doc_.history.captureSnapshot();
            doc_.skeleton.toggleIkChain(root);
        });
        holderRow->addWidget(ik_);
        holderRow->addWidget(ikCaption_, 1);
        column->addWidget(labelledRow("2-Bone IK", holder));
    }

    // The image section, below the bone's rows so that those keep their place whether the bone shows
    // an image or not; left out when the slot names an attachment that is not there.
    if (!shape.attachmentMissing) {
        auto* section = new QWidget;
        section->setObjectName("attachmentSection");
        section->setAttribute(Qt::WA_StyledBackground);
        auto* sectionColumn = new QVBoxLayout(section);
        sectionColumn->setContentsMargins(0, 8, 0, 6);  // a gap between the bone's rows and the image's
        sectionColumn->setSpacing(0);
        auto* sectionHeader = new QWidget;
        sectionHeader->setObjectName("sectionHeader");
        sectionHeader->setAttribute(Qt::WA_StyledBackground);
        auto* headerRow = new QHBoxLayout(sectionHeader);
        headerRow->setContentsMargins(12, 6, 8, 6);
        attachmentHeader_ = new ElidedLabel(shape.attachmentSlot ? "Image: " + QString::fromStdString(shape.attachmentName)
                                                                 : QString("Image"));
        attachmentHeader_->setToolTip(attachmentHeader_->text());
        attachmentHeader_->setObjectName("sectionTitle");
        headerRow->addWidget(attachmentHeader_, 1);
        // The image's placement is never keyed: in animate mode the header says that its fields edit
        // the setup, which every frame shows (a label of its own, so a long name cut short keeps it).
        if (shape.attachmentSlot && shape.mode == "animate") {
            setupNote_ = new QLabel(QString::fromUtf8("\u2014 setup"));
            setupNote_->setObjectName("setupNote");
            const QString why = "Not keyed: the image keeps this placement in every frame";
            setupNote_->setToolTip(why);
            attachmentHeader_->setToolTip(attachmentHeader_->text() + "\n" + why);
            headerRow->addWidget(setupNote_);
        }
        if (shape.attachmentSlot) {
            dragToggle_ = new QPushButton;
            dragToggle_->setObjectName("dragToggle");
            dragToggle_->setFocusPolicy(Qt::NoFocus);
            dragToggle_->setMinimumWidth(88);
            dragToggle_->setCursor(Qt::PointingHandCursor);
            QFont upper = dragToggle_->font();
            upper.setCapitalization(QFont::AllUppercase);
            dragToggle_->setFont(upper);
            connect(dragToggle_, &QPushButton::clicked, this, [this] { toggleAttachmentDrag(doc_); });
        }
        sectionColumn->addWidget(sectionHeader);
        if (shape.attachmentSlot) {
            auto* hint = new QLabel("Adjust offset to change rotation pivot");
            hint->setObjectName("hintText");
            hint->setWordWrap(true);  // the narrow column cuts no field short to fit the hint's line
            hint->setContentsMargins(12, 4, 12, 2);
            sectionColumn->addWidget(hint);
            // A row of its own, so the header keeps its width for the image's name.
            sectionColumn->addWidget(labelledRow("Drag", dragToggle_, 64));
            for (const AttachmentFieldInfo& info : kAttachmentFields) {
                auto* field = new EditField;
                field->setStep(info.step);
                const QString label = info.label;
                field->onCommit = [this, label](const QString& text) { editAttachment(label, text); };
                makeLive(field, label, true);
                attachmentFields_[label] = field;
                sectionColumn->addWidget(labelledRow(label, field, 64));
            }
        } else {
            empty_ = new QLabel("No active attachment for this bone");
            empty_->setObjectName("emptyText");
            empty_->setWordWrap(true);
            empty_->setContentsMargins(12, 6, 12, 6);
            sectionColumn->addWidget(empty_);
        }
        column->addWidget(section);
    }

    column->addStretch(1);
    scroll_->setWidget(content);
    content->adjustSize();  // the scroll range follows at once, so the old position can be kept
    scroll_->verticalScrollBar()->setValue(scrolledTo);
}

void PropertiesPanel::showValues() {
    if (!shown_ || !shown_->bone) return;
    const Bone* bone = doc_.skeleton.state().findBone(*shown_->bone);
    if (!bone) return;
    if (EditField* name = boneField("Name")) name->showText(QString::fromStdString(bone->name));
    for (const BoneFieldInfo& info : kBoneFields) {
        if (EditField* field = boneField(info.label)) field->showNumber(boneValue(*bone, info.label), info.decimals);
    }
    const SkeletonState& sk = doc_.skeleton.state();
    const auto nameOf = [&](BoneId id) {
        const Bone* b = sk.findBone(id);
        return b ? QString::fromStdString(b->name) : QString();
    };
    if (parent_) {
        // Names change in place: a renamed bone keeps the list (and the focus) as it is.
        for (int i = 1; i < parent_->count(); ++i) {
            const QString name = nameOf(parent_->itemData(i).toInt());
            if (parent_->itemText(i) != name) parent_->setItemText(i, name);
        }
        const int index = bone->parentId ? parent_->findData(*bone->parentId) : 0;
        parent_->setCurrentIndex(std::max(0, index));
    }
    if (ik_ && !shown_->chain.empty()) {
        const auto& roots = sk.ikChainRootIds;
        ik_->setChecked(std::find(roots.begin(), roots.end(), shown_->chain.front()) != roots.end());
        QStringList names;
        for (BoneId id : shown_->chain) names << nameOf(id);
        ikCaption_->setText("Target on " + names.join(" -> "));
    }
    if (shown_->attachmentSlot) {
        const SlotState& slots = doc_.slots.state();
        const Slot* slot = slots.findSlot(shown_->attachmentSlot);
        const Attachment* a = slot ? slots.activeAttachment(*slot) : nullptr;
        if (a) {
            for (const AttachmentFieldInfo& info : kAttachmentFields) {
                if (EditField* field = attachmentField(info.label)) field->showNumber(attachmentValue(*a, info.label), -1);
            }
        }
    }
    if (dragToggle_) {
        const bool on = doc_.editor.state().attachmentDragEnabled;
        dragToggle_->setText(on ? "Drag On" : "Canvas Drag");
        dragToggle_->setToolTip(on ? "Disable canvas drag for this attachment" : "Enable canvas drag for this attachment");
        setFlag(dragToggle_, "on", on);
        // On, the button glows in the accent colour (14 px).
        if (on && !dragToggle_->graphicsEffect()) {
            auto* glow = new QGraphicsDropShadowEffect(dragToggle_);
            glow->setOffset(0, 0);
            glow->setBlurRadius(14);
            glow->setColor(QColor(124, 58, 237, 89));
            dragToggle_->setGraphicsEffect(glow);
        } else if (!on && dragToggle_->graphicsEffect()) {
            dragToggle_->setGraphicsEffect(nullptr);
        }
    }
}

EditField* PropertiesPanel::boneField(const QString& label) const {
    auto it = boneFields_.find(label);
    return it == boneFields_.end() ? nullptr : it->second;
}

EditField* PropertiesPanel::attachmentField(const QString& label) const {
    auto it = attachmentFields_.find(label);
    return it == attachmentFields_.end() ? nullptr : it->second;
}

QString PropertiesPanel::emptyText() const { return empty_ ? empty_->text() : QString(); }

QString PropertiesPanel::attachmentHeader() const {
    if (!attachmentHeader_) return {};
    return setupNote_ ? attachmentHeader_->text() + " " + setupNote_->text() : attachmentHeader_->text();
}

void PropertiesPanel::editBone(QString label, const QString& text) {
    if (!shown_ || !shown_->bone) return;
    const BoneId id = *shown_->bone;
    const Bone* bone = doc_.skeleton.state().findBone(id);
    if (!bone) return;
    if (label == "Name") {
        // Taken as typed: not trimmed, and an empty name is a name. A name another bone has is not
        // taken: the bone keeps the name it had before the typing, and the note says why.
        std::string name = text.toStdString();
        const auto problem = boneNameProblem(doc_.skeleton.state().bones, name, id);
        nameNote_->setVisible(problem.has_value());
        if (problem) {
            const Bone* before = typing_ ? typing_->skeletonBefore->findBone(id) : nullptr;
            name = before ? before->name : bone->name;
            nameNote_->setText(QString::fromStdString(*problem + ". The name stays \"" + name + "\"."));
        }
        if (bone->name == name) return;
        captureEditStep();
        doc_.skeleton.updateBone(id, BonePatch{.name = name});
        return;
    }
    const auto value = leadingNumber(text);
    if (!value) {
        showValues();  // not a number: the bone stays as it was, and so does the field
        return;
    }
    const bool keys = doc_.editor.state().mode == "animate" && label != "Length";
    // The same value again changes nothing, unless it is keyed and the current frame has no key with
    // it yet: a key is still written then. (Typing "50deg" after "50" edits nothing more.)
    if (*value == boneValue(*bone, label)) {
        const AnimationState& an = doc_.animation.state();
        const BoneKeys* boneKeys = an.keysOf(id);
        const auto key = boneKeys ? boneKeys->find(an.frame) : BoneKeys::const_iterator();
        const bool alreadyKeyed = boneKeys && key != boneKeys->end() &&
                                  static_cast<const PoseFields&>(key->second) == bone->pose();
        if (!keys || alreadyKeyed) {
            showValues();
            return;
        }
    }
    const PoseFields before = bone->pose();
    captureEditStep();
    BonePatch patch;
    PoseFields keyed = before;
    if (label == "X") patch.x = keyed.x = *value;
    else if (label == "Y") patch.y = keyed.y = *value;
    else if (label == "Length") patch.length = *value;
    else if (label == "Rotation") patch.rotation = keyed.rotation = *value;
    else if (label == "Scale X") patch.scaleX = keyed.scaleX = *value;
    else if (label == "Scale Y") patch.scaleY = keyed.scaleY = *value;
    doc_.skeleton.updateBone(id, patch);
    // In animate mode a transform edit is a key at the current frame; the length is not animated.
    if (keys) {
        LocalPose pose;
        static_cast<PoseFields&>(pose) = keyed;
        doc_.animation.insertKeyframe(id, pose);
    }
}

void PropertiesPanel::editAttachment(QString label, const QString& text) {
    if (!shown_ || !shown_->attachmentSlot) return;
    const AttachmentFieldInfo* info = nullptr;
    for (const AttachmentFieldInfo& candidate : kAttachmentFields) {
        if (label == candidate.label) info = &candidate;
    }
    if (!info) return;
    double value = leadingNumber(text).value_or(info->fallback);
    const bool scale = label.startsWith("Scale");
    if (scale && value == 0) value = 1;  // a scale of 0 would hide the image: it means 1
    const SlotState& slots = doc_.slots.state();
    const Slot* slot = slots.findSlot(shown_->attachmentSlot);
    const Attachment* attachment = slot ? slots.activeAttachment(*slot) : nullptr;
    if (attachment && attachmentValue(*attachment, label) == value) {
        showValues();  // the value it has: no edit, no undo step
        return;
    }
    AttachmentPatch patch;
    if (label == "Offset X") patch.x = value;
    else if (label == "Offset Y") patch.y = value;
    else if (label == "Rotation") patch.rotation = value;
    else if (label == "Scale X") patch.scaleX = value;
    else patch.scaleY = value;
    captureEditStep();
    doc_.slots.updateAttachment(shown_->attachmentSlot, shown_->attachmentName, patch);
    showValues();
}

void PropertiesPanel::captureEditStep() {
    const bool typed = typing_ && committing_ == typing_->field && typing_->field->isTyping();
    if (typed && typing_->stepTaken && doc_.history.shared() == typing_->historyAfter) return;
    doc_.history.captureSnapshot();
    if (typed) typing_->stepTaken = true;
}

void PropertiesPanel::makeLive(EditField* field, const QString& label, bool attachment) {
    field->setLiveCommit(true);
    field->onTypingStarted = [this, field] {
        typing_ = Typing{field,
                         doc_.skeleton.shared(),
                         doc_.skeleton.shared(),
                         doc_.animation.shared(),
                         doc_.animation.shared(),
                         doc_.slots.shared(),
                         doc_.slots.shared(),
                         doc_.history.shared(),
                         doc_.history.shared()};
    };
    const auto apply = field->onCommit;
    field->onCommit = [this, field, apply](const QString& text) {
        committing_ = field;
        apply(text);
        committing_ = nullptr;
        if (typing_ && typing_->field == field && field->isTyping()) {
            typing_->skeletonAfter = doc_.skeleton.shared();
            typing_->animationAfter = doc_.animation.shared();
            typing_->slotsAfter = doc_.slots.shared();
            typing_->historyAfter = doc_.history.shared();
        }
    };
    field->onCancel = [this, field, label, attachment] { cancelTyping(field, label, attachment); };
    field->onTypingEnded = [this, field, label, attachment] { endTyping(field, label, attachment); };
}

bool PropertiesPanel::onlyTypingChanged(const Typing& typing) const {
    return doc_.skeleton.shared() == typing.skeletonAfter && doc_.animation.shared() == typing.animationAfter &&
           doc_.slots.shared() == typing.slotsAfter && doc_.history.shared() == typing.historyAfter;
}

void PropertiesPanel::putBack(const Typing& typing) {
    doc_.history.replace(*typing.historyBefore);
    doc_.slots.restore(typing.slotsBefore);
    doc_.animation.restore(typing.animationBefore);
    doc_.skeleton.restore(typing.skeletonBefore);
}

bool PropertiesPanel::leftAsFound(const Typing& typing, const QString& label, bool attachment) const {
    if (!shown_) return false;
    if (attachment) {
        const auto attachmentIn = [&](const SlotState& slots) -> const Attachment* {
            const Slot* slot = slots.findSlot(shown_->attachmentSlot);
            return slot ? slots.activeAttachment(*slot) : nullptr;
        };
        const Attachment* before = attachmentIn(*typing.slotsBefore);
        const Attachment* now = attachmentIn(doc_.slots.state());
        return before && now && before->name == now->name && attachmentValue(*before, label) == attachmentValue(*now, label);
    }
    if (!shown_->bone) return false;
    const Bone* before = typing.skeletonBefore->findBone(*shown_->bone);
    const Bone* now = doc_.skeleton.state().findBone(*shown_->bone);
    if (!before || !now || before->name != now->name || before->pose() != now->pose() || before->length != now->length)
        return false;
    // The key the typing may have written at the current frame: as it was, or still absent.
    const AnimationState& an = doc_.animation.state();
    const AnimationState& was = *typing.animationBefore;
    if (an.activeClip != was.activeClip || an.frame != was.frame) return false;
    const auto keyIn = [&](const AnimationState& s) -> const Keyframe* {
        const BoneKeys* keys = s.keysOf(now->id);
        const auto it = keys ? keys->find(s.frame) : BoneKeys::const_iterator();
        return keys && it != keys->end() ? &it->second : nullptr;
    };
    const Keyframe* keyBefore = keyIn(was);
    const Keyframe* keyNow = keyIn(an);
    if (!keyBefore || !keyNow) return keyBefore == keyNow;
    return static_cast<const PoseFields&>(*keyBefore) == static_cast<const PoseFields&>(*keyNow) &&
           keyBefore->easing == keyNow->easing && keyBefore->curve == keyNow->curve && keyBefore->extra == keyNow->extra;
}

void PropertiesPanel::endTyping(EditField* field, const QString& label, bool attachment) {
    std::optional<Typing> typing = std::exchange(typing_, std::nullopt);
    if (!typing || typing->field != field || !typing->stepTaken) return;
    // Typing another bone's name (which is not taken), or a value and then back to the old one: the
    // edit changed nothing in the end, so its step goes, and the redo steps it dropped come back.
    if (onlyTypingChanged(*typing) && leftAsFound(*typing, label, attachment)) putBack(*typing);
}

void PropertiesPanel::cancelTyping(EditField* field, const QString& label, bool attachment) {
    std::optional<Typing> typing = std::exchange(typing_, std::nullopt);
    if (!typing || typing->field != field) return;
    // Nothing else has changed the document since the typing: it goes back as it was, its undo step
    // included. Otherwise the field's value from before the typing (and for a bone the key the typing
    // wrote at this frame) is put back as one more edit, and the other changes stay.
    if (onlyTypingChanged(*typing)) {
        putBack(*typing);
        return;
    }
    if (attachment) {
        editAttachment(label, field->textBeforeTyping());
        return;
    }
    if (!shown_ || !shown_->bone) return;
    const BoneId id = *shown_->bone;
    const Bone* before = typing->skeletonBefore->findBone(id);
    if (!before || !doc_.skeleton.state().findBone(id)) return;
    doc_.history.captureSnapshot();
    BonePatch patch;
    if (label == "Name") patch.name = before->name;
    else if (label == "X") patch.x = before->x;
    else if (label == "Y") patch.y = before->y;
    else if (label == "Length") patch.length = before->length;
    else if (label == "Rotation") patch.rotation = before->rotation;
    else if (label == "Scale X") patch.scaleX = before->scaleX;
    else if (label == "Scale Y") patch.scaleY = before->scaleY;
    doc_.skeleton.updateBone(id, patch);
    // The key the typing wrote is in the clip that showed then: another clip shown now keeps its keys.
    if (doc_.animation.state().activeClip != typing->animationBefore->activeClip ||
        doc_.animation.state().clips.size() != typing->animationBefore->clips.size())
        return;
    const int frame = doc_.animation.state().frame;
    const BoneKeys* keysBefore = typing->animationBefore->keysOf(id);
    const BoneKeys* keysNow = doc_.animation.state().keysOf(id);
    const auto keyBefore = keysBefore ? keysBefore->find(frame) : BoneKeys::const_iterator();
    const bool hadKey = keysBefore && keyBefore != keysBefore->end();
    const bool hasKey = keysNow && keysNow->contains(frame);
    if (hadKey) doc_.animation.insertKeyframe(id, keyBefore->second);
    else if (hasKey) doc_.animation.deleteKeyframe(id, frame);
}

void PropertiesPanel::chooseParent(int index) {
    if (!shown_ || !shown_->bone || doc_.editor.state().mode != "setup") return;
    const QVariant chosen = parent_->itemData(index);
    const std::optional<BoneId> parent = chosen.isValid() ? std::optional<BoneId>(chosen.toInt()) : std::nullopt;
    // A descendant, or the parent it has, changes nothing (and takes no undo step).
    reparentKeepingWorldPlacement(doc_.skeleton, doc_.animation, &doc_.history, *shown_->bone, parent);
    showValues();
}

void PropertiesPanel::setPacing(const AgentPacing* pacing) { paced_->setPacing(pacing); }

}  // namespace quorvant
