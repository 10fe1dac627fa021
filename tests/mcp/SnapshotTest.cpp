// The editor-state snapshot: its members, the 120 ms trailing push schedule, and the host's store and
// bridge information.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTest>

#include <stdexcept>

#include "../Fixtures.h"
#include "core/Pose.h"
#include "host/McpCommands.h"
#include "mcp/Snapshot.h"
#include "render/DataUrl.h"

namespace quorvant::mcp {
namespace {

// Checks what the editor publishes about itself and how the host keeps it. The first tests fill a
// document, build the snapshot text and parse it back to compare members and values. The fixture
// tests then attach a sync object to a document and record each text it pushes; they need a
// running event loop, which the waits provide, or an explicit flush. The last tests work on the
// host state alone: the stored snapshot text and the record of the bridge's last client.
std::vector<std::string> memberNames(const Json& object) {
    std::vector<std::string> names;
    // The names come in the object's own order, so comparing the lists checks the order of the
    // members as well as their presence.
    for (const auto& [key, value] : object.items()) names.push_back(key);
    return names;
}

TEST(SnapshotText, HoldsTheStoresInTheirOrderWithoutImageData) {
    Document doc;
    const Bone hip = doc.skeleton.addBone(Bone{.name = "hip", .x = 5, .y = 6});
    Bone legFields;
    legFields.name = "leg";
    legFields.parentId = hip.id;
    legFields.x = 10;
    const Bone leg = doc.skeleton.addBone(legFields);
    // Computes the world placement from the parent chain: hip at (5, 6) and leg at (10, 0)
    // relative to it put the leg at (15, 6), checked below.
    updateWorldTransforms(doc.skeleton.state().bones);
    const Slot slot = doc.slots.addSlot(leg.id, "leg-art");
    Attachment art;
    art.name = "shin";
    // Path and image data are both set so that their absence from the snapshot's attachment,
    // checked below, means something.
    art.imagePath = "shin.png";
    art.imageData = Blob(test::pngDataUrl(4, 2, Qt::red));
    art.width = 4;
    art.height = 2;
    doc.slots.addAttachment(slot.id, art);
    doc.slots.setSlotAttachment(slot.id, "shin");
    // The key is inserted at the current frame, so this must come first; the key is looked up
    // under "3" below.
    doc.animation.setFrame(3);
    doc.animation.insertKeyframe(leg.id, LocalPose{{1, 2, 30, 1, 1}, "easeIn"});
    // Unlike attachment pictures, the audio track and the background image do appear in the
    // snapshot with their full data.
    doc.animation.setAudioTrack(Blob(std::string("data:audio/wav;base64,UklGRg==")), "beat.wav");
    doc.editor.setBackgroundImage(Blob(std::string("data:image/png;base64,AAAA")));
    doc.editor.selectBone(leg.id);

    const auto parsed = parseJsonText(buildSnapshotText(doc));
    ASSERT_TRUE(parsed) << parsed.error();
    // A reference into the parsed result, which has to outlive it.
    const Json& s = *parsed;
    // clang-format off
    const std::vector<std::string> order = {
        "ready", "projectPath", "mode", "tool", "selectedBoneId", "selectedBoneIds", "playbackRangeStart",
        "playbackRangeEnd", "showBoneIndicators", "onionSkinEnabled", "attachmentDragEnabled", "backgroundImage",
        "camera", "bones", "boneGroups", "skins", "activeSkinId", "ikChainRootIds", "boneCount", "slotCount",
        "attachmentCount", "keyframeBoneCount", "slots", "attachments", "frame", "duration", "fps", "playing",
        "audioData", "audioName", "audioVolume", "audioOffsetFrames", "clips", "activeClip", "keyframes", "revision"};
    // clang-format on
    EXPECT_EQ(memberNames(s), order);
    EXPECT_EQ(s["ready"], true);
    EXPECT_TRUE(s["projectPath"].is_null());
    EXPECT_EQ(s["clips"], Json::array({"animation"}));
    EXPECT_EQ(s["activeClip"], "animation");
    EXPECT_EQ(s["selectedBoneId"], leg.id);
    EXPECT_EQ(s["backgroundImage"], "data:image/png;base64,AAAA");
    EXPECT_EQ(memberNames(s["camera"]), (std::vector<std::string>{"x", "y", "zoom", "canvasWidth", "canvasHeight"}));

    // Asserted rather than expected, because the next line indexes the second bone.
    ASSERT_EQ(s["bones"].size(), 2u);
    const Json& legJson = s["bones"][1];
    EXPECT_EQ(memberNames(legJson), (std::vector<std::string>{"id", "name", "parentId", "x", "y", "rotation", "scaleX", "scaleY",
                                                              "length", "worldX", "worldY", "worldRotation"}));
    EXPECT_EQ(legJson["parentId"], hip.id);
    EXPECT_EQ(legJson["worldX"], 15);  // the cached world placement: the parent's origin plus its own
    EXPECT_EQ(legJson["worldY"], 6);

    EXPECT_EQ(s["boneCount"], 2);
    EXPECT_EQ(s["slotCount"], 1);
    EXPECT_EQ(s["attachmentCount"], 1);
    // Counts bones that have keys, not bones: only the leg of the two has one.
    EXPECT_EQ(s["keyframeBoneCount"], 1);
    // The whole object is compared, so an added or missing slot member fails here too.
    EXPECT_EQ(s["slots"][0], (Json{{"id", slot.id},
                                   {"name", "leg-art"},
                                   {"boneId", leg.id},
                                   {"drawOrder", slot.drawOrder},
                                   {"attachmentName", "shin"}}));
    EXPECT_EQ(memberNames(s["attachments"][0]),
              (std::vector<std::string>{"name", "slotId", "type", "width", "height", "x", "y", "rotation", "scaleX", "scaleY"}));
    EXPECT_EQ(s["frame"], 3);
    EXPECT_EQ(s["audioData"], "data:audio/wav;base64,UklGRg==");
    EXPECT_EQ(s["audioName"], "beat.wav");
    // Two levels of text keys: first the bone's id, then the frame number.
    const Json& key = s["keyframes"][std::to_string(leg.id)]["3"];
    EXPECT_EQ(key["rotation"], 30);
    EXPECT_EQ(key["easing"], "easeIn");
}

TEST(SnapshotText, EmptyEditorHasNoBonesAndAnEmptyKeyMap) {
    Document doc;
    const auto s = parseJsonText(buildSnapshotText(doc));
    ASSERT_TRUE(s);
    EXPECT_TRUE((*s)["bones"].empty());
    // With no keys the map is still there as an empty object, so readers can index it without a
    // null check; a missing audio track, in contrast, is null.
    EXPECT_EQ((*s)["keyframes"], Json::object());
    EXPECT_TRUE((*s)["audioData"].is_null());
}

class SnapshotSyncTest : public ::testing::Test {
protected:
    Document doc;
    // Runs parallel to pushedAt: entry i of both belongs to the same push, so a test that uses the
    // times clears both.
    std::vector<std::string> pushed;
    std::vector<qint64> pushedAt;
    QElapsedTimer clock;

    std::unique_ptr<SnapshotSync> start() {
        // Started before the sync exists, so a recorded time is never shorter than the wait since
        // its construction.
        clock.start();
        // The callback writes into the fixture, so the sync must not outlive it; the tests hold it
        // in a local variable.
        return std::make_unique<SnapshotSync>(doc, [this](std::shared_ptr<const std::string> text) -> Status {
            pushed.push_back(*text);
            pushedAt.push_back(clock.elapsed());
            return ok();
        });
    }
};

TEST_F(SnapshotSyncTest, FirstPushComesAfterTheDebounceAndChangesAreCoalesced) {
    const auto sync = start();
    EXPECT_TRUE(pushed.empty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pushed.empty(); }, 2000));
    // The 5 ms of slack allow for a timer that fires slightly early and for readings in whole
    // milliseconds.
    EXPECT_GE(pushedAt[0], kSnapshotDebounceMs - 5);

    // Changes 40 ms apart for 400 ms keep putting the push off; one push follows the last change.
    pushed.clear();
    pushedAt.clear();
    // Sets a new zero for both lastChange and the push time, which are subtracted from each other
    // below.
    clock.restart();
    qint64 lastChange = 0;
    for (int i = 0; i < 10; ++i) {
        doc.animation.setFrame(i);
        lastChange = clock.elapsed();
        // Waiting runs the event loop, so a push that fell due between two changes would really
        // happen and be counted. At 40 ms, each change comes well within the 120 ms delay.
        QTest::qWait(40);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pushed.empty(); }, 2000));
    // Longer than one delay, so a second push still waiting would show up in the count.
    QTest::qWait(200);
    ASSERT_EQ(pushed.size(), 1u);
    EXPECT_GE(pushedAt[0] - lastChange, kSnapshotDebounceMs - 5);
    // The loop's last frame: the text is built from the state after the changes, not from the one
    // that first scheduled the push.
    EXPECT_EQ((*parseJsonText(pushed[0]))["frame"], 9);
}

TEST_F(SnapshotSyncTest, CameraChangesAloneDoNotPushButTheNextStoreChangeCarriesThem) {
    const auto sync = start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pushed.empty(); }, 2000));
    pushed.clear();
    doc.camera.pan(100, 0);
    // More than twice the delay, so a push scheduled by the camera would have arrived.
    QTest::qWait(300);
    EXPECT_TRUE(pushed.empty());
    doc.editor.setTool("move");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pushed.empty(); }, 2000));
    const Json s = *parseJsonText(pushed.back());
    // Panning by 100 moves the camera to -100. The value was kept and travels with the push that
    // the tool change caused.
    EXPECT_EQ(s["camera"]["x"], -100);
    EXPECT_EQ(s["tool"], "move");
}

TEST_F(SnapshotSyncTest, EachStoreSchedulesAPush) {
    const auto sync = start();
    // Delivers the push that is pending from the start, so that pending() below can only be due to
    // the change under test.
    sync->flush();
    // One change for each of the four stores: skeleton, animation, editor and slots.
    const std::vector<std::function<void()>> changes = {
        [&] { doc.skeleton.addBone(Bone{.name = "a"}); },
        [&] { doc.animation.setFps(30); },
        [&] { doc.editor.setMode("animate"); },
        [&] { doc.slots.addSlot(0, "s"); },
    };
    for (const auto& change : changes) {
        pushed.clear();
        change();
        EXPECT_TRUE(sync->pending());
        // Flushing pushes at once, without the event loop, so the count can be checked on the next
        // line.
        sync->flush();
        EXPECT_EQ(pushed.size(), 1u);
    }
}

TEST(McpHostCommands, StoredSnapshotIsServedAndALockBrokenByAFailedWriterIsReported) {
    host::HostState state;
    EXPECT_TRUE(host::update_mcp_editor_state(state, std::string("{\"ready\":true}")));
    EXPECT_EQ(**state.mcpEditorState->read(), "{\"ready\":true}");
    // The exception passes through to the caller, and leaving the update this way marks the lock
    // as broken for later users.
    EXPECT_THROW(state.mcpEditorState->update([](auto&) { throw std::runtime_error("half-way"); }), std::runtime_error);
    // Later writes are refused with an error value instead of an exception, even though this one
    // would have been valid.
    const Status after = host::update_mcp_editor_state(state, std::string("{}"));
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error(), "Failed to lock MCP editor state");
}

TEST(McpHostCommands, BridgeInfoReportsTheLastClientAndWhetherItIsActive) {
    host::HostState state;
    state.mcpBridgePort = 48571;
    // The time is passed in rather than read from the system, which makes the ages below exact.
    const std::uint64_t now = 1'700'000'000'000;
    // Before a client has called, the path and age are null rather than empty or 0, since 0
    // seconds would mean a call just now.
    Json info = host::get_mcp_bridge_info(state, now);
    EXPECT_EQ(info.dump(), "{\"port\":48571,\"url\":\"http://127.0.0.1:48571\",\"externalClientActive\":false,"
                           "\"lastClientPath\":null,\"lastClientSeenSecondsAgo\":null}");

    struct Case {
        std::uint64_t agoMs;
        bool active;
        int seconds;
    };
    // Ages are cut down to whole seconds, and a client is active for less than 16 seconds: 15,999
    // ms gives 15 and active, 16,000 ms gives 16 and inactive.
    for (const Case c : {Case{0, true, 0}, Case{10'000, true, 10}, Case{15'999, true, 15}, Case{16'000, false, 16}}) {
        state.mcpBridgeActivity->update([&](host::BridgeActivitySnapshot& a) {
            a.lastPath = "/command";
            a.lastAtMs = now - c.agoMs;
        });
        info = host::get_mcp_bridge_info(state, now);
        EXPECT_EQ(info["externalClientActive"], c.active) << c.agoMs;
        EXPECT_EQ(info["lastClientSeenSecondsAgo"], c.seconds) << c.agoMs;
        EXPECT_EQ(info["lastClientPath"], "/command");
    }
    // A clock that went back counts as now.
    state.mcpBridgeActivity->update([&](host::BridgeActivitySnapshot& a) { a.lastAtMs = now + 5000; });
    // The times are unsigned, so plainly subtracting a time 5000 ms ahead would wrap to a huge
    // age; the answer has to be 0.
    EXPECT_EQ(host::get_mcp_bridge_info(state, now)["lastClientSeenSecondsAgo"], 0);
}

}  // namespace
}  // namespace quorvant::mcp
