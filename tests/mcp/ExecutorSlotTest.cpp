// The agent command executor's slot and attachment commands, and the images and sound that agents
// hand over as data or as paths beside the project.
#include "ExecutorTest.h"

#include <QBuffer>

#include <string>
#include <utility>
#include <vector>

namespace quorvant::mcp {
namespace {

// ---------------------------------------------------------------------------------------------------
// Slots and attachments

TEST_F(ExecutorTest, SlotsAreAddedUpdatedShownAndDeleted) {
    // The fixture's slot has id 1, so this one gets 2. The bone is found whatever the case of its
    // name, and the new name is stored without the blanks around it.
    Json added = ok(command("add_slot", {{"boneName", "ARM"}, {"name", "  sleeve "}}))["slot"];
    EXPECT_EQ(added["id"], 2);
    EXPECT_EQ(added["name"], "sleeve");
    EXPECT_EQ(added["boneId"], kArm);
    // Without a name the slot is called after its own id, 3 here.
    EXPECT_EQ(ok(command("add_slot", {{"boneId", kArm}}))["slot"]["name"], "slot_3");
    ASSERT_TRUE(slot(3));

    struct Case {
        const char* type;
        Json fields;
        Json updates;
    };
    // clang-format off
    const Case cases[] = {
        {"update_slot", {{"slotName", "sleeve"}, {"name", " cuff "}, {"drawOrder", 2.6}, {"boneName", "tail"}},
         {{"name", "cuff"}, {"drawOrder", 3}, {"boneId", kTail}}},
        {"rename_slot", {{"slotId", 2}, {"name", "glove"}}, {{"name", "glove"}}},
        {"update_slot", {{"slotId", 2}, {"name", "  "}, {"drawOrder", "1"}, {"boneId", "1"}}, Json::object()},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields.dump());
        // The answer's updates list just the members that were taken. A drawOrder of 2.6 is
        // rounded to 3. In the last case a blank name and numbers written as text are passed over,
        // so the command succeeds with nothing updated.
        EXPECT_EQ(ok(command(c.type, c.fields)), (Json{{"ok", true}, {"slotId", 2}, {"updates", c.updates}}));
    }
    EXPECT_EQ(slot(2)->name, "glove");
    EXPECT_EQ(slot(2)->drawOrder, 3);
    EXPECT_EQ(slot(2)->boneId, kTail);

    // Any attachment name may be shown (with a warning when the slot has none of that name); none when
    // absent or cleared.
    EXPECT_EQ(ok(command("set_slot_attachment", {{"slotId", kBody}, {"attachmentName", "not there"}})),
              (Json{{"ok", true},
                    {"slotId", kBody},
                    {"attachmentName", "not there"},
                    {"warning", "body has no attachment 'not there'; it has: img. The slot now shows nothing until an attachment "
                                "of that name is added."}}));
    EXPECT_EQ(slot(kBody)->attachmentName, "not there");
    EXPECT_EQ(ok(command("set_slot_attachment", {{"slotId", kBody}}))["attachmentName"], nullptr);
    EXPECT_FALSE(slot(kBody)->attachmentName);
    ok(command("set_slot_attachment", {{"slotId", kBody}, {"attachmentName", "img"}}));
    // The name sent along with a clear is not shown: the slot ends with none, even though img
    // exists on it.
    EXPECT_EQ(ok(command("clear_slot_attachment", {{"slotId", kBody}, {"attachmentName", "img"}}))["attachmentName"], nullptr);
    EXPECT_FALSE(slot(kBody)->attachmentName);

    EXPECT_EQ(ok(command("delete_slot", {{"slotName", "body"}})), (Json{{"ok", true}, {"slotId", kBody}}));
    EXPECT_FALSE(slot(kBody));
    EXPECT_TRUE(attachmentsOf(kBody).empty());
}

// The cases fix which member wins: attachmentPath before path, attachmentName before name unless
// it is blank, then the file's name without its last extension. The default scale fits the longer
// side into 200 pixels, so 400 gives 0.5, while a picture of 100 keeps 1. A scaleX in transform
// beats value, and value beats the default. Each axis is decided by itself, which leaves scaleY at
// 0.5 when scaleX is given.
TEST_F(ExecutorTest, CreateAttachmentFromAnImageFile) {
    const std::string wide = writePng("wide.v2.png", 400, 100);
    const std::string small = writePng("small.png", 100, 50);
    struct Case {
        Json fields;
        std::string name;
        std::string file;
        PoseFields placement;  // x, y, rotation, scaleX, scaleY
        int width, height;
    };
    // clang-format off
    const Case cases[] = {
        // Named after the file; the longer side of 400 shows at 200 pixels.
        {{{"slotName", "body"}, {"path", wide}}, "wide.v2", wide, {0, 0, 0, 0.5, 0.5}, 400, 100},
        {{{"slotId", kBody}, {"attachmentPath", wide}, {"path", small}, {"attachmentName", " Sword "}, {"name", "no"},
          {"x", 3}, {"y", 4}, {"rotation", 5}, {"transform", {{"scaleX", 2}}}, {"value", 9}},
         "Sword", wide, {3, 4, 5, 2, 0.5}, 400, 100},
        {{{"slotId", kBody}, {"path", wide}, {"attachmentName", " "}, {"name", " blade "}, {"value", 3}},
         "blade", wide, {0, 0, 0, 3, 0.5}, 400, 100},
        {{{"slotId", kBody}, {"path", small}, {"transform", {{"scaleY", 4}}}}, "small", small, {0, 0, 0, 1, 4}, 100, 50},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields.dump());
        EXPECT_EQ(ok(command("create_attachment", c.fields)),
                  (Json{{"ok", true}, {"slotId", kBody}, {"attachmentName", c.name}}));
        const auto a = attachment(kBody, c.name);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->type, "image");
        EXPECT_EQ(a->imagePath, c.file);
        EXPECT_EQ(a->imageData.str().rfind("data:image/png;base64,", 0), 0u);
        EXPECT_EQ(a->width, c.width);
        EXPECT_EQ(a->height, c.height);
        EXPECT_EQ((PoseFields{a->x, a->y, a->rotation, a->scaleX, a->scaleY}), c.placement);
        EXPECT_EQ(slot(kBody)->attachmentName, c.name);  // shown at once
    }
}

TEST_F(ExecutorTest, UpdateDeleteAttachmentsAndReorderSlots) {
    Attachment other;
    other.name = "spare";
    doc.slots.addAttachment(kBody, other);

    // The x of 4 beside transform wins over the 8 inside it, the y given as text is ignored, and
    // scaleY counts inside transform but not beside it. What is left is x, rotation, scaleX and
    // the trimmed name.
    Json r = ok(command("update_attachment", {{"slotName", "body"},
                                              {"attachmentName", "img"},
                                              {"name", " picture "},
                                              {"x", 4},
                                              {"rotation", 9},
                                              {"y", "2"},
                                              {"scaleY", 7},
                                              {"transform", {{"scaleX", 3}, {"x", 8}}}}));
    // The answer names the attachment as the command did, by its old name; the new one stands
    // among the updates.
    EXPECT_EQ(r, (Json{{"ok", true},
                       {"slotId", kBody},
                       {"attachmentName", "img"},
                       {"updates", {{"name", "picture"}, {"x", 4}, {"rotation", 9}, {"scaleX", 3}}}}));
    const auto a = attachment(kBody, "picture");
    ASSERT_TRUE(a);
    EXPECT_EQ((PoseFields{a->x, a->y, a->rotation, a->scaleX, a->scaleY}), (PoseFields{4, 0, 9, 3, 1}));
    EXPECT_EQ(attachment(kBody, "spare")->x, 0);

    // Deleting the shown attachment leaves the slot showing none; deleting another keeps it.
    ok(command("set_slot_attachment", {{"slotId", kBody}, {"attachmentName", "picture"}}));
    EXPECT_EQ(ok(command("delete_attachment", {{"slotId", kBody}, {"attachmentName", "spare"}})),
              (Json{{"ok", true}, {"slotId", kBody}, {"attachmentName", "spare"}}));
    EXPECT_EQ(slot(kBody)->attachmentName, "picture");
    ok(command("delete_attachment", {{"slotId", kBody}, {"attachmentName", "picture"}}));
    EXPECT_FALSE(slot(kBody)->attachmentName);
    EXPECT_TRUE(attachmentsOf(kBody).empty());

    // Draw order: the slot moves, the others close up.
    doc.slots.addSlot(kArm, "s2");
    doc.slots.addSlot(kTail, "s3");
    // The drawOrder of 1.6 is rounded to 2. Body goes from the bottom to the top, and s2 and s3
    // move down to 0 and 1.
    EXPECT_EQ(ok(command("reorder_slots", {{"slotName", "body"}, {"drawOrder", 1.6}})),
              (Json{{"ok", true}, {"slotId", kBody}, {"drawOrder", 2}}));
    std::vector<std::pair<std::string, int>> order;
    for (const Slot& s : doc.slots.state().slots) order.emplace_back(s.name, s.drawOrder);
    EXPECT_EQ(order, (std::vector<std::pair<std::string, int>>{{"s2", 0}, {"s3", 1}, {"body", 2}}));
}

// ---------------------------------------------------------------------------------------------------
// Media as data or as paths

TEST_F(ExecutorTest, ImagesAndSoundComeAsDataOrAsPathsBesideTheProject) {
    // An attachment from a data URL and from bare base64.
    QByteArray png;
    {
        QImage image(300, 150, QImage::Format_ARGB32);
        image.fill(Qt::green);
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
    }
    const std::string dataUrl = "data:image/png;base64," + png.toBase64().toStdString();
    ok(command("create_attachment", {{"slotId", kBody}, {"data", dataUrl}, {"attachmentName", "leaf"}}));
    const auto leaf = attachment(kBody, "leaf");
    ASSERT_TRUE(leaf);
    EXPECT_EQ(leaf->width, 300);
    // The picture's longer side is 300 pixels and is to show at 200, so the default scale is two
    // thirds.
    EXPECT_DOUBLE_EQ(leaf->scaleX, 200.0 / 300);
    ok(command("create_attachment", {{"slotId", kBody}, {"data", png.toBase64().toStdString()}}));
    EXPECT_TRUE(attachment(kBody, "data")) << "named after the data when nothing names it";
    EXPECT_TRUE(failure(command("create_attachment", {{"slotId", kBody}, {"data", "%%%"}}))
                    .starts_with("The data is neither base64 nor a data URL"));
    // This text is valid base64, so it passes the check for data and is refused only when the
    // image is decoded.
    EXPECT_TRUE(failure(command("set_background", {{"data", QByteArray("not an image").toBase64().toStdString()}}))
                    .starts_with("Failed to decode image"));

    // Sound as data.
    const QByteArray wav = wavFile(4000);
    const Json audio = ok(command("set_audio_track", {{"data", wav.toBase64().toStdString()}, {"fileName", "beat.wav"}}));
    EXPECT_EQ(audio["audioName"], "beat.wav");
    // Data has no file behind it, so the answer's path is null.
    EXPECT_EQ(audio["path"], nullptr);

    // A relative path needs a project with a file, and then is taken beside it.
    const std::string refused = failure(command("set_background", {{"path", "ref.png"}}));
    EXPECT_TRUE(refused.starts_with("The path \"ref.png\" is relative, and the project has no file")) << refused;
    // The picture lies in the folder the project is about to be saved in. The save gives relative
    // paths a folder to start from, and the command refused just above then succeeds.
    writePng("ref.png", 8, 8);
    ok(command("save_project", {{"path", path("walk.qvp")}}));
    EXPECT_EQ(ok(command("set_background", {{"path", "ref.png"}}))["path"], path("ref.png"));
    writeFile("beat.wav", wav);
    // The leading dot and slash are resolved, so the answer holds the plain full path.
    EXPECT_EQ(ok(command("set_audio_track", {{"path", "./beat.wav"}}))["path"], path("beat.wav"));
}

}  // namespace
}  // namespace quorvant::mcp
