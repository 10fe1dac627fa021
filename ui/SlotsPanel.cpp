/*
 * Shows the selected bone's slots with their attachments, and lets the user add, delete and fill
 * slots or choose the attachment shown. A change in the skeleton, slot or editor store asks the
 * paced refresh to run; it takes a fresh Shape from the stores and rebuilds the body only if that
 * differs from the one on display. The buttons do not touch the widgets themselves: they capture a
 * history snapshot, change the document, and the store's notification brings the panel up to date.
 * Because a refresh can be put off, the handlers look up what they act on at the time of the
 * click.
 */
#include "ui/SlotsPanel.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <QtDebug>

#include <algorithm>

#include "core/BoneEditing.h"
#include "render/DataUrl.h"
#include "render/ImageCache.h"
#include "ui/ElidedLabel.h"
#include "ui/Theme.h"
#include "viewport/RefreshPacing.h"

namespace quorvant {

namespace {

// The button starts without a parent; the layout it is added to later gives it one. `name` becomes
// the object name, by which slotButton() tells the upload and delete buttons apart, so renaming
// one breaks that lookup. Without a focus policy, a click leaves the keyboard focus where it was.
QPushButton* iconButton(const QString& icon, const QString& tooltip, const char* name) {
    auto* button = new QPushButton;
    button->setObjectName(name);
    button->setIcon(theme::icon(icon, theme::kTextDim, 12));
    button->setIconSize(QSize(12, 12));
    button->setToolTip(tooltip);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

}  // namespace

// The header widgets, column_ and paced_ have to exist before the closing refresh(), which draws
// the first body straight away, and before the subscriptions, whose callback uses paced_.
SlotsPanel::SlotsPanel(Document& doc, FileAccess& files, QWidget* parent) : QWidget(parent), doc_(doc), files_(files) {
    setObjectName("slotsPanel");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    title_ = new QLabel;
    add_ = iconButton("plus", "Add Slot", "addSlot");
    // The effect stays on the button for good; rebuild() fetches it again to set its opacity.
    add_->setGraphicsEffect(new QGraphicsOpacityEffect(add_));
    connect(add_, &QPushButton::clicked, this, [this] {
        const auto bone = doc_.editor.state().selectedBoneId;
        const Bone* b = bone ? doc_.skeleton.state().findBone(*bone) : nullptr;
        if (!b) return;
        const auto count = doc_.slots.getSlotsByBone(b->id).size();
        // Checked here as well as through the disabled state, which may lag behind the document
        // while a refresh is put off. Past this line count is 0, so the suffix is "_slot_0": a
        // bone "arm" gets the slot "arm_slot_0", and a long bone name is cut to kMaxNameLength - 7
        // so that the whole still fits.
        if (count > 0) return;  // one slot per bone
        // Taken after the guards, so a click that does nothing leaves no undo step, and before the
        // change, so undo returns to the state without the slot.
        doc_.history.captureSnapshot();
        const std::string suffix = "_slot_" + std::to_string(count);
        doc_.slots.addSlot(b->id, cutToCharacters(b->name, kMaxNameLength - suffix.size()) + suffix);
    });
    column->addWidget(theme::panelHeader(title_, add_));
    column_ = column;

    paced_ = new PacedRefresh([this] { refresh(); }, this);
    // The states passed in are ignored, because refresh() reads the stores afresh when it finally
    // runs.
    const auto changed = [this](const auto&, const auto&) { paced_->request(); };
    subscriptions_.push_back(doc_.skeleton.subscribe(changed));
    subscriptions_.push_back(doc_.slots.subscribe(changed));
    subscriptions_.push_back(doc_.editor.subscribe(changed));
    refresh();
}

// Collects all that rebuild() draws from the document. Anything new the body shows must be put in
// here as well, or a change to it alone would not trigger a rebuild. With no selection, or a
// selected id whose bone is gone, the shape stays empty and the panel asks for a bone.
SlotsPanel::Shape SlotsPanel::shapeNow() const {
    Shape shape;
    const auto bone = doc_.editor.state().selectedBoneId;
    const Bone* b = bone ? doc_.skeleton.state().findBone(*bone) : nullptr;
    if (!b) return shape;
    shape.bone = b->id;
    shape.boneName = b->name;
    const SlotState& slots = doc_.slots.state();
    for (const Slot& s : slots.slots) {
        if (s.boneId != b->id) continue;
        SlotView view{s.id, s.name, s.attachmentName, {}, {}};
        // When there is no active attachment, shownPath stays empty.
        if (const Attachment* shown = slots.activeAttachment(s)) view.shownPath = shown->imagePath;
        for (const Attachment& a : slots.attachments) {
            if (a.slotId == s.id) view.attachments.push_back(a.name);
        }
        shape.slots.push_back(std::move(view));
    }
    return shape;
}

void SlotsPanel::refresh() {
    Shape shape = shapeNow();
    // Editor changes that leave the shape equal, such as another tool being picked, keep the
    // existing widgets.
    if (!shown_ || !(*shown_ == shape)) rebuild(shape);
}

void SlotsPanel::rebuild(const Shape& shape) {
    shown_ = shape;
    // The rebuild may have been set off by a click on a button inside this very body, so deleting
    // it at once could destroy the sender while its signal is still being handled. It is hidden
    // because it stays in the column until the event loop deletes it, and a hidden widget takes no
    // room there.
    if (body_) {
        body_->hide();
        body_->deleteLater();
    }
    body_ = new QWidget;
    body_->setObjectName("slotsBody");
    auto* list = new QVBoxLayout(body_);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(0);

    if (!shape.bone) {
        title_->setText(QString::fromUtf8("\U0001F4CE Slots"));
        add_->hide();
        auto* text = new QLabel("Select a bone to manage its slots");
        text->setObjectName("emptyText");
        text->setContentsMargins(12, 8, 12, 8);
        list->addWidget(text);
    } else {
        title_->setText(QString::fromUtf8("\U0001F4CE Slots (") + QString::fromStdString(shape.boneName) + ")");
        add_->show();
        const bool full = !shape.slots.empty();
        add_->setEnabled(!full);
        // Disabled, the whole button fades to 30 %, as the other dimmed controls of the panels do.
        if (auto* fade = qobject_cast<QGraphicsOpacityEffect*>(add_->graphicsEffect())) fade->setOpacity(full ? 0.3 : 1.0);
        add_->setToolTip(full ? "Only one slot per bone allowed" : "Add Slot");
        if (shape.slots.empty()) {
            auto* text = new QLabel("No slots. Click + to add one.");
            // bodyText() finds the message by this object name.
            text->setObjectName("emptyText");
            text->setContentsMargins(12, 8, 12, 8);
            list->addWidget(text);
        }
        for (const SlotView& slot : shape.slots) {
            auto* block = new QWidget;
            block->setObjectName("slotBlock");
            block->setAttribute(Qt::WA_StyledBackground);
            auto* blockColumn = new QVBoxLayout(block);
            blockColumn->setContentsMargins(0, 0, 0, 4);
            blockColumn->setSpacing(2);

            auto* row = new QWidget;
            row->setObjectName("slotRow");
            row->setAttribute(Qt::WA_StyledBackground);
            auto* rowLayout = new QHBoxLayout(row);
            rowLayout->setContentsMargins(12, 6, 8, 6);
            rowLayout->setSpacing(8);
            auto* names = new QVBoxLayout;
            names->setSpacing(0);
            auto* name = new ElidedLabel(QString::fromStdString(slot.name));
            name->setObjectName("slotName");
            names->addWidget(name);
            if (slot.shown) {
                auto* path = new ElidedLabel(QString::fromStdString(slot.shownPath));
                path->setObjectName("hintText");
                path->setToolTip(path->text());
                names->addWidget(path);
            }
            rowLayout->addLayout(names, 1);
            // Copied so that the handlers below capture a plain id; they outlive both the loop
            // variable and the shape passed in.
            const int slotId = slot.id;
            QPushButton* upload = iconButton("upload", "Upload Image", "upload");
            upload->setProperty("slotId", slotId);
            connect(upload, &QPushButton::clicked, this, [this, slotId] { uploadInto(slotId); });
            QPushButton* remove = iconButton("trash-2", "Delete Slot", "delete");
            remove->setProperty("slotId", slotId);
            connect(remove, &QPushButton::clicked, this, [this, slotId] {
                doc_.history.captureSnapshot();
                doc_.slots.deleteSlot(slotId);
            });
            rowLayout->addWidget(upload);
            rowLayout->addWidget(remove);
            blockColumn->addWidget(row);

            for (const std::string& attachment : slot.attachments) {
                auto* button = new QPushButton(QString::fromStdString(attachment));
                button->setObjectName("attachmentButton");
                button->setProperty("slotId", slotId);
                button->setProperty("attachment", QString::fromStdString(attachment));
                // `slot.shown` may hold no name, and then none of the slot's buttons is marked.
                button->setProperty("shown", slot.shown == attachment);
                button->setFocusPolicy(Qt::NoFocus);
                button->setCursor(Qt::PointingHandCursor);
                connect(button, &QPushButton::clicked, this, [this, slotId, attachment] {
                    // The slot is looked up again, as it may have been deleted since this button
                    // was built.
                    const Slot* shown = doc_.slots.state().findSlot(slotId);
                    if (!shown || shown->attachmentName == attachment) return;  // already shown: no step
                    doc_.history.captureSnapshot();
                    doc_.slots.setSlotAttachment(slotId, attachment);
                });
                auto* holder = new QWidget;
                auto* holderRow = new QHBoxLayout(holder);
                holderRow->setContentsMargins(12, 0, 12, 0);
                holderRow->addWidget(button);
                blockColumn->addWidget(holder);
            }
            list->addWidget(block);
        }
    }
    column_->addWidget(body_);
}

// `which` is "upload", "delete" or an attachment's name. Only the current body is searched, so
// buttons of an old one awaiting deletion are not returned.
QPushButton* SlotsPanel::slotButton(int slotId, const QString& which) const {
    if (!body_) return nullptr;
    for (QPushButton* button : body_->findChildren<QPushButton*>()) {
        if (button->property("slotId").toInt() != slotId) continue;
        if (button->objectName() == which) return button;
        if (button->objectName() == "attachmentButton" && button->property("attachment").toString() == which) return button;
    }
    return nullptr;
}

QString SlotsPanel::bodyText() const {
    if (!body_) return {};
    auto* text = body_->findChild<QLabel*>("emptyText");
    return text ? text->text() : QString();
}

// Picks an image, decodes it, then adds it to the slot and shows it. Every exit comes before
// captureSnapshot(), so a failed or cancelled upload leaves neither a change nor an undo step.
void SlotsPanel::uploadInto(int slotId) {
    auto picked = files_.pickImage({{"Images", {"png", "jpg", "jpeg", "webp", "gif", "svg"}}});
    // The result has two layers: an error in the outer one means picking failed, and an empty
    // inner one means the user cancelled, which passes without a message.
    if (!picked) {
        qCritical("Failed to upload image: %s", picked.error().c_str());
        files_.dialogs().alert("Failed to upload image. Check console for details.", picked.error());
        return;
    }
    if (!*picked) return;  // cancelled
    const PickedFile& file = **picked;
    // Decoded once here; the image cache then holds it for the viewport.
    const auto image = ImageCache::instance().loadNow(file.media);
    if (!image || image->isNull()) {
        files_.dialogs().alert("Failed to decode image.");
        return;
    }
    if (!doc_.slots.state().findSlot(slotId)) return;  // the slot went while the picker was open
    std::vector<std::string> taken;
    // Only this slot's names count as taken, so two slots may hold attachments of the same name.
    for (const Attachment& a : doc_.slots.state().attachments) {
        if (a.slotId == slotId) taken.push_back(a.name);
    }
    Attachment attachment;
    // An image under a name the slot already has gets a free one, so the new image is the one shown.
    attachment.name = freeName(stem(file.name), taken);
    attachment.type = "image";
    // Falls back to the bare file name when the picker supplies no path; this is the text shown
    // under the slot's name.
    attachment.imagePath = file.path.value_or(file.name);
    attachment.imageData = file.media;
    attachment.width = image->width();
    attachment.height = image->height();
    // One factor serves both axes, which keeps the image's proportions.
    attachment.scaleX = attachment.scaleY = initialAttachmentScale(attachment.width, attachment.height);
    // Kept aside because the attachment is moved away before setSlotAttachment() needs its name.
    const std::string name = attachment.name;
    // One snapshot covers both calls below, so a single undo takes back the added image and the
    // switch to it.
    doc_.history.captureSnapshot();
    doc_.slots.addAttachment(slotId, std::move(attachment));
    doc_.slots.setSlotAttachment(slotId, name);
}

void SlotsPanel::setPacing(const AgentPacing* pacing) { paced_->setPacing(pacing); }

}  // namespace quorvant
