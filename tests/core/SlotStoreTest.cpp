/*
 * Exercises the store of slots and their attachments: adding, deleting, reordering, patching and
 * looking up. Slots are found by id, while attachments are found by slot id and name, and the name
 * need not be unique. A slot refers to its active attachment by name only, so that reference can
 * dangle. The list of slots is kept sorted by draw order after a reorder, which is why tests check
 * both the numbers and the list.
 */
#include <gtest/gtest.h>

#include "core/SlotStore.h"

namespace quorvant {
namespace {

// Leaves slotId alone, since the tests pass the slot to addAttachment. Both axes get one scale,
// which keeps the proportions.
Attachment image(const std::string& name, int width, int height) {
    Attachment a;
    a.name = name;
    a.width = width;
    a.height = height;
    a.scaleX = a.scaleY = initialAttachmentScale(width, height);
    return a;
}

std::vector<int> slotIds(const SlotStore& store) {
    std::vector<int> ids;
    for (const Slot& s : store.state().slots) ids.push_back(s.id);
    return ids;
}

TEST(SlotStore, IdsAndDrawOrdersFollowTheCountersAndCount) {
    SlotStore store;
    const Slot first = store.addSlot(0, "a");
    const Slot second = store.addSlot(0, "b");
    EXPECT_EQ(first.id, 1);
    EXPECT_EQ(first.drawOrder, 0);
    EXPECT_EQ(first.color, "#ffffff");
    EXPECT_FALSE(first.attachmentName);
    EXPECT_EQ(second.id, 2);
    EXPECT_EQ(second.drawOrder, 1);

    store.addAttachment(1, image("img", 10, 10));
    store.deleteSlot(1);
    EXPECT_TRUE(store.state().attachments.empty());
    // The id comes from a counter, but the draw order is the number of slots present. With one
    // slot left the new one gets 1, the same as the second slot: draw orders are not unique.
    const Slot third = store.addSlot(0, "c");
    EXPECT_EQ(third.id, 3);
    EXPECT_EQ(third.drawOrder, 1);
}

TEST(SlotStore, ReorderRenumbersAndSortsStably) {
    struct Case {
        int from, to;
        std::vector<int> orders;  // drawOrder of slots 1..4 afterwards
        std::vector<int> listIds;
    };
    const Case cases[] = {
        {0, 2, {2, 0, 1, 3}, {2, 3, 1, 4}},
        {3, 1, {0, 2, 3, 1}, {1, 4, 2, 3}},
        {1, 99, {0, 99, 1, 2}, {1, 3, 4, 2}},  // not clamped: sorts to the end
    };
    for (const Case& c : cases) {
        SlotStore store;
        for (int i = 0; i < 4; ++i) store.addSlot(0, "s");
        // Slot ids start at 1 while the case counts positions from 0.
        store.reorderSlots(c.from + 1, c.to);
        std::vector<int> orders(4);
        for (const Slot& s : store.state().slots) orders[static_cast<std::size_t>(s.id - 1)] = s.drawOrder;
        EXPECT_EQ(orders, c.orders) << c.from << "->" << c.to;
        EXPECT_EQ(slotIds(store), c.listIds) << c.from << "->" << c.to;
    }
}

TEST(SlotStore, InitialAttachmentScale) {
    struct Case {
        int w, h;
        double scale, coverW, coverH;
    };
    // An image 400 wide is halved, so it is drawn 200 wide and reaches 100 from its centre. At 200
    // the scale is still 1, and smaller images are not enlarged.
    for (const Case& c : {Case{400, 100, 0.5, 100, 25}, Case{150, 80, 1, 75, 40}, Case{200, 200, 1, 100, 100}}) {
        const double s = initialAttachmentScale(c.w, c.h);
        EXPECT_DOUBLE_EQ(s, c.scale);
        EXPECT_DOUBLE_EQ(c.w * s * 0.5, c.coverW);
        EXPECT_DOUBLE_EQ(c.h * s * 0.5, c.coverH);
    }
}

TEST(SlotStore, SameNamedAttachmentsActTogetherAndTheFirstIsActive) {
    SlotStore store;
    const int slot = store.addSlot(0, "s").id;
    Attachment first = image("arm", 10, 10);
    first.imagePath = "first.png";
    Attachment second = image("arm", 10, 10);
    second.imagePath = "second.png";
    store.addAttachment(slot, first);
    store.addAttachment(slot, second);
    store.setSlotAttachment(slot, "arm");
    // With equal names the attachment added first wins the lookup.
    EXPECT_EQ(store.state().activeAttachment(*store.state().findSlot(slot))->imagePath, "first.png");

    store.updateAttachment(slot, "arm", AttachmentPatch{.x = 5.0});
    for (const Attachment& a : store.getAttachmentsBySlot(slot)) EXPECT_EQ(a.x, 5);

    store.deleteAttachment(slot, "arm");
    EXPECT_TRUE(store.getAttachmentsBySlot(slot).empty());
    EXPECT_EQ(store.state().findSlot(slot)->attachmentName, "arm");  // left for the caller to clear
    // The slot still names "arm", so a lookup must answer null for a name without an attachment.
    EXPECT_EQ(store.state().activeAttachment(*store.state().findSlot(slot)), nullptr);
}

TEST(SlotStore, LookupsByBoneAndSlot) {
    SlotStore store;
    store.addSlot(3, "a");
    store.addSlot(4, "b");
    store.addSlot(3, "c");
    const auto slots = store.getSlotsByBone(3);
    ASSERT_EQ(slots.size(), 2u);
    EXPECT_EQ(slots[1].name, "c");
    // Slot id 2 sits at index 1 of the list.
    store.updateSlot(2, SlotPatch{.name = std::string("renamed")});
    EXPECT_EQ(store.state().slots[1].name, "renamed");
}

}  // namespace
}  // namespace quorvant
