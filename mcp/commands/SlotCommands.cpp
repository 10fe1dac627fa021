// Slot and attachment commands: slots on bones, the attachment a slot shows, image attachments made
// from files, their placement, and the draw order.
#include <algorithm>

#include "mcp/CommandContext.h"
#include "render/DataUrl.h"
#include "render/ImageCache.h"

namespace quorvant::mcp {

namespace {

using C = CommandContext;

Json addSlot(C& c, const Json& p) {
    const Bone* bone = c.findBone(p);
    if (!bone) c.failBone(p, "Bone not found for add_slot");
    // The fallback name uses the next slot id: with nextSlotId at 7 the slot is called "slot_7".
    const std::string name = C::newName(p, "name", "slot").value_or("slot_" + std::to_string(c.doc.slots.state().nextSlotId));
    return {{"slot", toJson(c.doc.slots.addSlot(bone->id, name))}};
}

// Serves both rename_slot and update_slot. Only the fields found in the request enter the patch,
// and `updates` mirrors them for the answer, so a request with none of them answers with an empty
// object.
Json updateSlot(C& c, const Json& p) {
    const Slot* slot = c.findSlot(p);
    if (!slot) c.failSlot(p, "Slot not found");
    const int id = slot->id;
    SlotPatch patch;
    Json updates = Json::object();
    if (auto name = C::newName(p, "name", "slot")) {
        patch.name = *name;
        updates["name"] = *name;
    }
    if (auto order = C::number(p, "drawOrder")) {
        // The draw order is a whole number, so 2.5 becomes 3. The answer carries the rounded
        // value, not the one sent.
        patch.drawOrder = roundHalfUp(*order);
        updates["drawOrder"] = *patch.drawOrder;
    }
    const Json& boneId = jsonread::member(p, "boneId");
    // The bone is looked up only if the request names one, by a numeric boneId or a textual
    // boneName. Without this test a plain rename would have to name a bone too.
    if (boneId.is_number() || jsonread::member(p, "boneName").is_string()) {
        const Bone* bone = c.findBone(p);
        if (!bone) c.failBone(p, "Bone not found for update_slot");
        patch.boneId = bone->id;
        updates["boneId"] = bone->id;
    }
    // The single write comes after all the checks: a request with a good name but an unknown bone
    // changes nothing.
    c.doc.slots.updateSlot(id, patch);
    return {{"slotId", id}, {"updates", updates}};
}

Json deleteSlot(C& c, const Json& p) {
    const Slot* slot = c.findSlot(p);
    if (!slot) c.failSlot(p, "Slot not found");
    // The id is needed for the answer, and the slot behind the pointer is gone after the delete.
    const int id = slot->id;
    c.doc.slots.deleteSlot(id);
    return {{"slotId", id}};
}

Json setSlotAttachment(C& c, const Json& p, bool clear) {
    const Slot* slot = c.findSlot(p);
    if (!slot) c.failSlot(p, "Slot not found");
    const int id = slot->id;
    // When clearing, attachmentName is not read at all. When setting, a request that yields no
    // name also ends as nullopt, which empties the slot in the same way.
    const std::optional<std::string> name = clear ? std::nullopt : C::text(p, "attachmentName");
    Json result = {{"slotId", id}, {"attachmentName", orNull(name)}};
    // A name the slot has no attachment for is kept (one of that name may be added later), but the
    // slot shows nothing until then: the agent hears so.
    if (name && !c.hasAttachment(id, *name))
        result["warning"] = c.missingAttachment(*slot, *name) +
                            ". The slot now shows nothing until an attachment of that name is added.";
    // The edit comes after the warning is built, because the warning still reads the slot through
    // the pointer found before it.
    c.doc.slots.setSlotAttachment(id, name);
    return result;
}

Json createAttachment(C& c, const Json& p) {
    const Slot* slot = c.findSlot(p);
    if (!slot) c.failSlot(p, "Slot not found for create_attachment");
    const int slotId = slot->id;
    const auto file = c.media(p, {"attachmentPath", "path"});
    if (!file) fail("Missing attachment path for create_attachment (give attachmentPath, path, or the image's bytes in data)");
    // The name is taken from attachmentName, then from name, and last from the file's name without
    // its extension, cut to kMaxNameLength: "arm.png" gives "arm".
    std::string name = C::newName(p, "attachmentName", "attachment").value_or(C::newName(p, "name", "attachment").value_or(""));
    if (name.empty()) name = cutToCharacters(stem(file->name), kMaxNameLength);

    // The image is decoded at once, both to refuse a file that is no image and because its pixel
    // size is needed below.
    const auto image = ImageCache::instance().loadNow(file->media);
    if (!image || image->isNull()) fail("Failed to decode image: " + file->path.value_or(file->name));
    // The slot is looked up again by id after the file has been read and decoded, so nothing below
    // depends on the pointer found at the start.
    if (!c.doc.slots.state().findSlot(slotId)) fail("Slot not found for create_attachment");

    const Json& transform = C::object(p, "transform");
    // A starting scale worked out from the pixel size, used for an axis that the request gives no
    // scale for.
    const double s = initialAttachmentScale(image->width(), image->height());
    Attachment a;
    a.name = name;
    a.type = "image";
    a.imagePath = file->path.value_or(file->name);
    a.imageData = file->media;
    a.width = image->width();
    a.height = image->height();
    a.x = C::number(p, "x").value_or(0);
    a.y = C::number(p, "y").value_or(0);
    a.rotation = C::number(p, "rotation").value_or(0);
    a.scaleX = C::number(transform, "scaleX").value_or(C::number(p, "value").value_or(s));
    a.scaleY = C::number(transform, "scaleY").value_or(s);
    c.doc.slots.addAttachment(slotId, std::move(a));
    // The new attachment is shown straight away in place of whatever the slot showed before.
    // `name` is used here because `a` has been moved from.
    c.doc.slots.setSlotAttachment(slotId, name);
    return {{"slotId", slotId}, {"attachmentName", name}};
}

Json updateAttachment(C& c, const Json& p) {
    const Slot* slot = c.findSlot(p);
    const auto name = C::text(p, "attachmentName");
    if (!slot) c.failSlot(p, "Slot or attachment not found for update_attachment");
    if (!name) fail("Slot or attachment not found for update_attachment: give attachmentName");
    // The attachment must already exist on this slot; the same name on another slot does not
    // count, since the lookup takes the slot's id.
    if (!c.hasAttachment(slot->id, *name))
        fail("Slot or attachment not found for update_attachment: " + c.missingAttachment(*slot, *name));
    const int id = slot->id;
    AttachmentPatch patch;
    Json updates = Json::object();
    if (auto newName = C::newName(p, "name", "attachment")) {
        patch.name = *newName;
        updates["name"] = *newName;
    }
    const Json& transform = C::object(p, "transform");
    // Fills the patch and the echoed `updates` together, so that the two cannot differ. The test
    // is for presence and not for the value: x = 0 is applied, while a missing x leaves the
    // attachment's own.
    auto take = [&](std::optional<double>& field, const char* key, std::optional<double> value) {
        if (!value) return;
        field = *value;
        updates[key] = *value;
    };
    take(patch.x, "x", C::number(p, "x"));
    take(patch.y, "y", C::number(p, "y"));
    take(patch.rotation, "rotation", C::number(p, "rotation"));
    // The scales are read from the nested `transform` object, whereas x, y and rotation are read
    // from the top level of the request.
    take(patch.scaleX, "scaleX", C::number(transform, "scaleX"));
    take(patch.scaleY, "scaleY", C::number(transform, "scaleY"));
    // The attachment is addressed by its old name, and a new name travels in the patch. The answer
    // does the same: attachmentName holds the old name and updates.name the new one.
    c.doc.slots.updateAttachment(id, *name, patch);
    return {{"slotId", id}, {"attachmentName", *name}, {"updates", updates}};
}

Json deleteAttachment(C& c, const Json& p) {
    const Slot* slot = c.findSlot(p);
    const auto name = C::text(p, "attachmentName");
    if (!slot) c.failSlot(p, "Slot or attachment not found for delete_attachment");
    if (!name) fail("Slot or attachment not found for delete_attachment: give attachmentName");
    if (!c.hasAttachment(slot->id, *name))
        fail("Slot or attachment not found for delete_attachment: " + c.missingAttachment(*slot, *name));
    const int id = slot->id;
    // Noted before the delete, while the slot still says what it shows. A slot that shows nothing
    // compares unequal to any name.
    const bool shown = slot->attachmentName == *name;
    c.doc.slots.deleteAttachment(id, *name);
    // The slot is emptied only if it showed the deleted attachment: deleting "a" from a slot that
    // shows "b" leaves "b" shown.
    if (shown) c.doc.slots.setSlotAttachment(id, std::nullopt);
    return {{"slotId", id}, {"attachmentName", *name}};
}

Json reorderSlots(C& c, const Json& p) {
    const Slot* slot = c.findSlot(p);
    if (!slot) c.failSlot(p, "Slot not found for reorder_slots");
    const int id = slot->id;
    const auto order = C::number(p, "drawOrder");
    // Unlike in update_slot, the draw order is required here, and the change goes through the
    // store's reorderSlots instead of a patch.
    if (!order) fail("Missing drawOrder for reorder_slots");
    const int drawOrder = roundHalfUp(*order);
    c.doc.slots.reorderSlots(id, drawOrder);
    return {{"slotId", id}, {"drawOrder", drawOrder}};
}

}  // namespace

void addSlotCommands(CommandTable& t) {
    t.add("add_slot", "MCP slot mutation:", kEdit, addSlot);
    // Both names lead to the same handler, so rename_slot also accepts a draw order or a bone.
    t.add("rename_slot", "MCP slot mutation:", kEdit, updateSlot);
    t.add("update_slot", "MCP slot mutation:", kEdit, updateSlot);
    t.add("delete_slot", "MCP slot mutation:", kEdit, deleteSlot);
    // This command and clear_slot_attachment differ only in the flag passed on; only this one
    // looks at attachmentName.
    t.add("set_slot_attachment", "MCP slot attachment:", kEdit,
          [](C& c, const Json& p) { return setSlotAttachment(c, p, false); });
    t.add("clear_slot_attachment", "MCP slot attachment:", kEdit,
          [](C& c, const Json& p) { return setSlotAttachment(c, p, true); });
    t.add("create_attachment", "MCP create_attachment:", kEdit, createAttachment);
    t.add("update_attachment", "MCP update_attachment:", kEdit, updateAttachment);
    t.add("delete_attachment", "MCP delete_attachment:", kEdit, deleteAttachment);
    t.add("reorder_slots", "MCP reorder_slots:", kEdit, reorderSlots);
}

}  // namespace quorvant::mcp
