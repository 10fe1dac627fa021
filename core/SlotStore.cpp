/*
 * Keeps slots and their attachments in two flat lists joined by slot id, and changes both through
 * set(), which edits a copy of the state and publishes it once. Removing slots therefore removes
 * their attachments in the same change, so listeners do not see one list without the other. Draw
 * order is a number stored in each slot; reordering shifts the numbers between the old and new
 * place, then sorts the list to match.
 */
#include "core/SlotStore.h"

#include <algorithm>

namespace quorvant {

const Slot* SlotState::findSlot(int slotId) const {
    auto it = std::find_if(slots.begin(), slots.end(), [&](const Slot& s) { return s.id == slotId; });
    return it == slots.end() ? nullptr : &*it;
}

// Gives null both when the slot names no attachment and when the name matches none of its own. The
// slot id is compared too, since attachments of different slots may share a name.
const Attachment* SlotState::activeAttachment(const Slot& slot) const {
    if (!slot.attachmentName) return nullptr;
    auto it = std::find_if(attachments.begin(), attachments.end(),
                           [&](const Attachment& a) { return a.slotId == slot.id && a.name == *slot.attachmentName; });
    return it == attachments.end() ? nullptr : &*it;
}

double initialAttachmentScale(int width, int height) {
    const int longer = std::max(width, height);
    // An 800 by 400 image gets 200.0 / 800 = 0.25. Sizes of 200 or less, zero included, skip the
    // division.
    return longer > 200 ? 200.0 / longer : 1.0;
}

Slot SlotStore::addSlot(BoneId boneId, const std::string& name) {
    Slot slot;
    slot.id = state().nextSlotId;
    slot.name = name;
    slot.boneId = boneId;
    // The new slot goes on top of a list numbered from 0: with orders 0, 1 and 2 taken it gets 3.
    slot.drawOrder = static_cast<int>(state().slots.size());
    set([&](SlotState& s) {
        s.slots.push_back(slot);
        s.nextSlotId += 1;
    });
    return slot;
}

void SlotStore::updateSlot(int slotId, const SlotPatch& patch) {
    // An unknown id publishes nothing; setSlotAttachment relies on this check as well.
    if (!state().findSlot(slotId)) return;
    set([&](SlotState& s) {
        for (Slot& slot : s.slots) {
            if (slot.id == slotId) patch.applyTo(slot);
        }
    });
}

void SlotStore::deleteSlot(int slotId) {
    set([&](SlotState& s) {
        std::erase_if(s.slots, [&](const Slot& slot) { return slot.id == slotId; });
        std::erase_if(s.attachments, [&](const Attachment& a) { return a.slotId == slotId; });
    });
}

void SlotStore::deleteBoneSlots(const std::vector<BoneId>& boneIds) {
    const auto ofThem = [&](const Slot& slot) { return std::find(boneIds.begin(), boneIds.end(), slot.boneId) != boneIds.end(); };
    if (std::none_of(state().slots.begin(), state().slots.end(), ofThem)) return;
    set([&](SlotState& s) {
        // Attachments know their slot but not its bone, so the slot ids must be noted before the
        // slots are erased.
        std::vector<int> gone;
        for (const Slot& slot : s.slots) {
            if (ofThem(slot)) gone.push_back(slot.id);
        }
        std::erase_if(s.slots, ofThem);
        std::erase_if(s.attachments,
                      [&](const Attachment& a) { return std::find(gone.begin(), gone.end(), a.slotId) != gone.end(); });
    });
}

void SlotStore::addAttachment(int slotId, Attachment fields) {
    // Whatever slot id the caller filled in is replaced, so the attachment belongs to the slot
    // named in the call.
    fields.slotId = slotId;
    set([&](SlotState& s) { s.attachments.push_back(std::move(fields)); });
}

void SlotStore::updateAttachment(int slotId, const std::string& name, const AttachmentPatch& patch) {
    set([&](SlotState& s) {
        for (Attachment& a : s.attachments) {
            if (a.slotId == slotId && a.name == name) patch.applyTo(a);
        }
    });
}

void SlotStore::deleteAttachment(int slotId, const std::string& name) {
    set([&](SlotState& s) {
        std::erase_if(s.attachments, [&](const Attachment& a) { return a.slotId == slotId && a.name == name; });
    });
}

void SlotStore::setSlotAttachment(int slotId, std::optional<std::string> name) {
    updateSlot(slotId, SlotPatch{.attachmentName = std::move(name)});
}

std::vector<Slot> SlotStore::getSlotsByBone(BoneId boneId) const {
    std::vector<Slot> out;
    for (const Slot& s : state().slots) {
        if (s.boneId == boneId) out.push_back(s);
    }
    return out;
}

std::vector<Attachment> SlotStore::getAttachmentsBySlot(int slotId) const {
    std::vector<Attachment> out;
    for (const Attachment& a : state().attachments) {
        if (a.slotId == slotId) out.push_back(a);
    }
    return out;
}

void SlotStore::reorderSlots(int slotId, int newDrawOrder) {
    const Slot* moved = state().findSlot(slotId);
    if (!moved) return;
    // Both ends of the move are taken as plain numbers from the published state, because the loop
    // overwrites the moved slot's order while the others still need the old one.
    const int from = moved->drawOrder;
    const int to = newDrawOrder;
    set([&](SlotState& s) {
        for (Slot& slot : s.slots) {
            if (slot.id == slotId) {
                slot.drawOrder = to;
            } else if (from < to) {
                // Moving up closes the gap left behind: for orders 0, 1, 2, 3 and a move from 0 to
                // 2, the slots at 1 and 2 drop to 0 and 1, and 3 stays.
                if (slot.drawOrder >= from + 1 && slot.drawOrder <= to) slot.drawOrder -= 1;
            } else if (slot.drawOrder >= to && slot.drawOrder <= from - 1) {
                // Moving down makes room instead: from 3 to 1, the slots at 1 and 2 rise to 2 and
                // 3. When from equals to, this range is empty and no other slot shifts.
                slot.drawOrder += 1;
            }
        }
        // List order follows draw order again; slots with equal numbers keep their relative
        // places.
        std::stable_sort(s.slots.begin(), s.slots.end(), [](const Slot& a, const Slot& b) { return a.drawOrder < b.drawOrder; });
    });
}

}  // namespace quorvant
