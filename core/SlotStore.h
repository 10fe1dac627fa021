// Slots bind artwork to bones; each slot shows at most one of its image attachments, chosen by name.
// Every undo step holds the slot state as it was (shared, never copied).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/Records.h"
#include "core/Store.h"

namespace quorvant {

struct SlotState {
    std::vector<Slot> slots;
    std::vector<Attachment> attachments;
    int nextSlotId = 1;

    const Slot* findSlot(int slotId) const;
    // The first attachment of the slot with the slot's active name, or nothing.
    const Attachment* activeAttachment(const Slot& slot) const;
};

// Starting scale of a new image attachment: its longer side shows at 100 world units when it exceeds
// 200 pixels, else the image keeps scale 1 (attachments show at half their pixel size).
double initialAttachmentScale(int width, int height);

class SlotStore : public Store<SlotState> {
public:
    using Store::Store;

    Slot addSlot(BoneId boneId, const std::string& name);
    void updateSlot(int slotId, const SlotPatch& patch);
    void deleteSlot(int slotId);
    // Removes the slots of these bones with their attachments, as one change (none when they have none).
    void deleteBoneSlots(const std::vector<BoneId>& boneIds);
    void addAttachment(int slotId, Attachment fields);
    void updateAttachment(int slotId, const std::string& name, const AttachmentPatch& patch);
    void deleteAttachment(int slotId, const std::string& name);
    void setSlotAttachment(int slotId, std::optional<std::string> name);
    std::vector<Slot> getSlotsByBone(BoneId boneId) const;
    std::vector<Attachment> getAttachmentsBySlot(int slotId) const;
    void reorderSlots(int slotId, int newDrawOrder);
};

}  // namespace quorvant
