// The agent command executor: dispatch, answers and console lines; how commands find bones, slots,
// groups and skins; and the errors of commands that find nothing or refuse their input.
#include "ExecutorTest.h"

#include <limits>
#include <string>
#include <vector>

namespace quorvant::mcp {
namespace {

// ---------------------------------------------------------------------------------------------------
// Dispatch, answers and console lines

TEST_F(ExecutorTest, UnknownCommandsAreWarnedAboutAndAnsweredWithAnError) {
    // The snapshot is taken once for the whole test. No payload below may change the document, so
    // the single comparison at the end covers the loop, the direct ADD_BONE call and the list
    // payload together.
    const Json before = fingerprint();
    struct Case {
        Json payload;
        // The message up to the point where suggestions may follow. The four payloads without a
        // text commandType (a number, a missing field, a bare string, null) share the word
        // "unknown" in place of a type, while the empty string is a type and is echoed as it is,
        // leaving nothing after the colon.
        std::string error;
    };
    const Case cases[] = {
        {command("explode"), "Unknown MCP command: explode"},
        {command("ADD_BONE"), "Unknown MCP command: ADD_BONE"},  // types are matched exactly
        {command(" add_bone"), "Unknown MCP command:  add_bone"},
        {command(""), "Unknown MCP command: "},
        {Json{{"commandType", 5}}, "Unknown MCP command: unknown"},
        {Json{{"name", "x"}}, "Unknown MCP command: unknown"},
        {Json("add_bone"), "Unknown MCP command: unknown"},
        {Json(nullptr), "Unknown MCP command: unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload.dump());
        warnings.clear();
        // run() is used instead of failure() so that the raw answer is at hand: the ok flag and
        // the error text are then checked as two separate fields.
        const Json answer = run(c.payload);
        EXPECT_EQ(answer["ok"], false);
        // A type that is a string is answered with the nearest commands (a typo is among them).
        const std::string error = answer.value("error", std::string());
        // Two forms pass: the bare message, or the message followed by the start of the suggestion
        // list. Since the opening words of that list belong to the compared prefix, an answer that
        // merely ran on after the echoed type would not match.
        EXPECT_TRUE(error == c.error || error.starts_with(c.error + " (the nearest are: ")) << error;
        // The warning quotes the whole payload and not just the type, so a payload such as null or
        // {"commandType":5} can still be recognised in the console. Comparing with a one-element
        // list also demands exactly one warning per command, which is why the list is cleared at
        // the start of each round.
        EXPECT_EQ(warnings, (std::vector<std::string>{"Unknown MCP command received: " + c.payload.dump()}));
    }
    // The complete suggestion text is pinned here once, its order included. ADD_BONE is refused
    // because types are matched exactly, yet add_bone, which differs only in case, comes first of
    // the six. A change to the ranking, or a new command that ranks among these six, will show up
    // in this expectation.
    EXPECT_EQ(
        failure(command("ADD_BONE")),
        "Unknown MCP command: ADD_BONE (the nearest are: add_bone, add_slot, rename_bone, set_mode, copy_pose, delete_bone)");
    // A list is a batch: its entries must be commands.
    EXPECT_EQ(failure(Json::array({"add_bone"})),
              "Batch entry 0 (no commandType) is not a command object; nothing in the batch was applied");
    // infos is not cleared anywhere in this test, so its being empty covers the refused list
    // payload as well as the table.
    EXPECT_TRUE(infos.empty());
    EXPECT_EQ(fingerprint(), before);
}

// The rows run in order on one document, and the ids in the expected lines rest on that: the new
// skin gets id 1 because the default skin holds 0, and the first bone group gets id 0. The label
// after "MCP" need not be the command's name: mirror_vertical is logged as mirror, pause_animation
// as playback, and next_keyframe as timeline UI with the payload itself behind it.
TEST_F(ExecutorTest, ConsoleLinesCarryTheRowLabelAndTheResult) {
    struct Case {
        Json payload;
        // The exact console text. It is compared as a string, so the order of the JSON keys counts
        // too: the playback row, for instance, needs "playing" before "paused".
        std::string line;
    };
    // clang-format off
    const Case cases[] = {
        {command("set_fps", {{"fps", 30}}), R"(MCP set_fps: {"fps":30})"},
        {command("set_tool", {{"tool", "move"}}), R"(MCP set_tool: {"tool":"move"})"},
        {command("mirror_vertical", {{"boneId", kTail}}), R"(MCP mirror: {"axis":"vertical","boneIds":[3]})"},
        {command("clear_bone_parent", {{"boneName", "hand"}}),
         R"(MCP set_bone_parent: {"boneId":2,"boneName":"hand","parentId":null,"parentName":null})"},
        {command("save_setup_pose"), "MCP save_setup_pose: {}"},
        {command("next_keyframe"), R"(MCP timeline UI: {"commandType":"next_keyframe"})"},
        {command("pause_animation"), R"(MCP playback: {"playing":false,"paused":true})"},
        {command("set_bone_indicators", {{"value", true}}), R"(MCP view flags: {"showBoneIndicators":true})"},
        {command("set_project_browser", {{"value", false}}), R"(MCP project state: {"showProjectBrowser":false})"},
        {command("clear_recent_projects"), "MCP mutate recent projects: {}"},
        {command("set_slot_attachment", {{"slotId", kBody}, {"attachmentName", "img"}}),
         R"(MCP slot attachment: {"slotId":1,"attachmentName":"img"})"},
        {command("create_skin", {{"name", "red"}, {"color", "#f00"}}),
         R"(MCP skin mutation: {"skin":{"id":1,"name":"red","color":"#f00"}})"},
        {command("create_bone_group", {{"name", "arms"}}),
         R"(MCP bone_group: {"group":{"id":0,"name":"arms","boneIds":[]}})"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload.dump());
        infos.clear();
        ok(c.payload);
        // A one-element list means that a successful command writes exactly one information line;
        // a second line, or none, fails the row.
        EXPECT_EQ(infos, (std::vector<std::string>{c.line}));
    }

    // A failed command writes an error line and no information line.
    infos.clear();
    // The text is kept in a variable because it must appear twice, unchanged: as the error in the
    // answer, and behind the "MCP command rename_bone failed: " prefix in the console.
    const std::string missing =
        "Bone not found for rename_bone: no bone has id 99; the bones are: root (id 0), arm (id 1), hand (id 2), tail (id 3)";
    EXPECT_EQ(failure(command("rename_bone", {{"boneId", 99}, {"name", "x"}})), missing);
    EXPECT_TRUE(infos.empty());
    // errors has not been cleared since the test began, so this equality also shows that none of
    // the successful commands in the table wrote an error line.
    EXPECT_EQ(errors, (std::vector<std::string>{"MCP command rename_bone failed: " + missing}));

    // A long string in a result (the audio track's data URL) is cut in the line, not in the answer.
    const std::string track = "data:audio/wav;base64," + std::string(5000, 'A');
    // The track is put straight into the document, so no sound file is needed. The prefix has 22
    // characters, which with the 5000 that follow makes a data URL of 5022.
    doc.animation.setAudioTrack(Blob(track), "beep.wav");
    infos.clear();
    Json r = ok(command("set_audio_volume", {{"volume", 0.5}}));
    // The caller gets the data URL whole, all 5022 characters of it; shortening applies to the
    // console line alone.
    EXPECT_EQ(r["audioData"], track);
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].rfind("MCP audio: {", 0), 0u) << infos[0];
    // The limit is on the entire line, label and other fields included, and is far below the 5022
    // characters of the URL. The next check then asks for the note "(5022 characters)", so a
    // reader of the console can tell how much was left out.
    EXPECT_LT(infos[0].size(), 600u);
    EXPECT_NE(infos[0].find("(" + std::to_string(track.size()) + " characters)"), std::string::npos) << infos[0];
}

// ---------------------------------------------------------------------------------------------------
// Lookups

TEST_F(ExecutorTest, BonesAreFoundByIdElseByTrimmedCaseFreeNameNeverFallingBackFromAnId) {
    addBone("Arm", 5, 5);  // a second bone of the same name, later in the list
    struct Case {
        // The part of the payload that names the bone, passed unchanged to select_bone. Whether
        // boneId counts depends on its JSON type: any number, even 1.5 or 1e300, settles the
        // lookup alone, whereas text or null is treated as if no id had been given and the name is
        // used.
        Json fields;
        // Held as Json and not as a bone id so that null can stand for "nothing found" and be
        // compared directly with both the answer and the editor's state.
        Json selected;
    };
    // clang-format off
    const Case cases[] = {
        {{{"boneName", "  ARM "}}, kArm},            // the first match in list order
        {{{"boneName", "hand\t"}}, kHand},
        {{{"boneId", kHand}, {"boneName", "arm"}}, kHand},  // the id wins
        {{{"boneId", 99}, {"boneName", "arm"}}, nullptr},   // an id of no bone: no fallback to the name
        {{{"boneId", 1.5}, {"boneName", "arm"}}, nullptr},  // a number that is no id
        {{{"boneId", -1}, {"boneName", "arm"}}, nullptr},
        {{{"boneId", 1e300}, {"boneName", "arm"}}, nullptr},
        {{{"boneId", "2"}, {"boneName", "arm"}}, kArm},  // an id given as text is no id
        {{{"boneId", nullptr}, {"boneName", "arm"}}, kArm},
        {{{"boneName", ""}}, nullptr},
        {{{"boneName", "   "}}, nullptr},
        {{{"boneName", 1}}, nullptr},
        {{{"boneName", "ar"}}, nullptr},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields.dump());
        // Tail is selected first because no row expects it. A row that expects null therefore
        // shows that the command cleared the selection, and a command that did nothing would leave
        // tail selected and fail the row.
        doc.editor.selectBone(kTail);
        // select_bone serves as the probe because a miss is not an error for it: it answers ok
        // with a null selection, where commands such as rename_bone fail. Hits and misses can thus
        // share one table.
        EXPECT_EQ(ok(command("select_bone", c.fields))["selectedBoneId"], c.selected);
        EXPECT_EQ(jsonOrNull(doc.editor.state().selectedBoneId), c.selected);
    }
}

// The three kinds are tested in the same way. A name with stray spaces and different case is
// found; then a payload pairing an id that matches nothing with a name that does exist must fail,
// which shows that the name is not consulted once a numeric id is present.
TEST_F(ExecutorTest, SlotsGroupsAndSkinsFollowTheirLookupRules) {
    // Slots: id, else trimmed case-free name; an id of no slot does not fall back.
    EXPECT_EQ(ok(command("update_slot", {{"slotName", " BODY "}}))["slotId"], kBody);
    // The message reports the id that was looked for and says nothing of the name "body", although
    // that slot exists and is listed as the alternative.
    EXPECT_EQ(failure(command("update_slot", {{"slotId", 7}, {"slotName", "body"}})),
              "Slot not found: no slot has id 7; the slots are: body (id 1)");

    // Groups: by id, else trimmed case-free name; an id of no group fails (no fallback to the name).
    ok(command("create_bone_group", {{"name", "Arms"}}));
    // The answer gives the id of the group found. Zero is a real id here, held by the first group
    // created, so it must not be mistaken for a missing one.
    EXPECT_EQ(ok(command("assign_bone_to_group", {{"groupName", "  arms "}, {"boneId", kArm}}))["groupId"], 0);
    EXPECT_EQ(doc.skeleton.state().boneGroups.at(0).boneIds, (std::vector<BoneId>{kArm}));
    EXPECT_EQ(failure(command("assign_bone_to_group", {{"groupId", 77}, {"groupName", "arms"}, {"boneId", kArm}})),
              "Bone group not found: no bone group has id 77; the groups are: Arms (id 0)");
    EXPECT_EQ(doc.skeleton.state().boneGroups.at(0).boneIds, (std::vector<BoneId>{kArm})) << "left where it was";
    // In this command groupName is the lookup key and name the new name. The id 0.5 is a number,
    // so it counts as given: it matches no group, it is not rounded to 0, and the valid groupName
    // beside it is ignored.
    EXPECT_EQ(failure(command("rename_bone_group", {{"groupId", 0.5}, {"groupName", "arms"}, {"name", "x"}})),
              "Bone group not found: no bone group has id 0.5; the groups are: Arms (id 0)");

    // Skins: the same rule.
    ok(command("create_skin", {{"name", "Red"}}));
    // Red has id 1 because the default skin already holds id 0, as the list in the next message
    // shows.
    EXPECT_EQ(ok(command("set_active_skin", {{"skinName", " red "}}))["skinId"], 1);
    EXPECT_EQ(doc.skeleton.state().activeSkinId, 1);
    EXPECT_EQ(failure(command("set_active_skin", {{"skinId", 42}, {"skinName", "red"}})),
              "Skin not found: no skin has id 42; the skins are: default (id 0), Red (id 1)");
    // Red was made active just above and must still be active: a failed lookup neither switches
    // skins nor falls back to the default one.
    EXPECT_EQ(doc.skeleton.state().activeSkinId, 1);
}

// The first row shows the order kept: hand, hand, 99, arm, hand becomes hand, 99, arm. Entries
// that are not whole-number ids are dropped, and a list that still holds an id wins over boneId,
// so tail is ignored in the second row. The single bone is used when the list is empty, is not an
// array or is absent.
TEST_F(ExecutorTest, BoneListsDropRepeatsKeepUnknownIdsAndElseUseTheSingleBone) {
    struct Case {
        Json fields;
        Json selectedIds;
        // The main selected bone is the last entry once repeats are gone. In the first row that is
        // arm, even though the payload's own list ends with hand. With an empty list it is null.
        Json selected;
    };
    // clang-format off
    const Case cases[] = {
        {{{"boneIds", {kHand, kHand, 99, kArm, kHand}}}, {kHand, 99, kArm}, kArm},
        {{{"boneIds", {kHand, "x", 1.5, nullptr}}, {"boneId", kTail}}, {kHand}, kHand},
        {{{"boneIds", Json::array()}, {"boneName", " TAIL"}}, {kTail}, kTail},
        {{{"boneIds", "1,2"}, {"boneId", kArm}}, {kArm}, kArm},
        {{{"boneName", "nobody"}}, Json::array(), nullptr},
        {Json::object(), Json::array(), nullptr},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields.dump());
        // No row expects root, so a selection left over from here cannot be taken for a result;
        // the rows that find nothing must clear it.
        doc.editor.selectBone(kRoot);
        Json r = ok(command("select_multiple_bones", c.fields));
        EXPECT_EQ(r["selectedBoneIds"], c.selectedIds);
        EXPECT_EQ(r["selectedBoneId"], c.selected);
        // The editor's state holds the same list as the answer, unknown id 99 included, so code
        // reading selectedBoneIds has to cope with ids that belong to no bone.
        EXPECT_EQ(Json(doc.editor.state().selectedBoneIds), c.selectedIds);
        EXPECT_EQ(jsonOrNull(doc.editor.state().selectedBoneId), c.selected);
    }
}

// ---------------------------------------------------------------------------------------------------
// Errors: each fails the command, writes its error line and leaves the document as it was

TEST_F(ExecutorTest, CommandsWhoseReferenceFindsNothingFailAndChangeNothing) {
    // The group (id 0) and the skin (id 1) exist so that rows fail for the reason they name.
    // Assigning bone 99 to group 0 gets past the group lookup and reports the bone, and
    // delete_skin with skinId "1" fails because the id is text, not because there is no skin 1.
    ok(command("create_bone_group", {{"name", "arms"}}));
    ok(command("create_skin", {{"name", "red"}}));
    key(kArm, 0, 100);
    // A real image is written so that create_attachment for slot 99 has a usable path, leaving the
    // slot as the only thing that can be wrong.
    const std::string png = writePng("pic.png", 4, 4);
    // clang-format off
    const ErrorCase cases[] = {
        {command("rename_bone", {{"boneId", 99}, {"name", "x"}}), "Bone not found for rename_bone"},
        {command("delete_bone", {{"boneName", "nobody"}}), "Bone not found for delete_bone"},
        {command("reorder_bone", {{"boneId", 99}, {"value", 0}}), "Bone not found for reorder_bone"},
        {command("set_bone_transform", {{"boneId", 99}, {"boneName", "arm"}, {"x", 5}}),
         "Bone not found for set_bone_transform"},
        {command("set_bone_transform", {{"boneName", "  "}, {"x", 5}}), "Bone not found for set_bone_transform"},
        {command("set_multiple_bone_transforms", {{"transforms", Json::array({{{"boneName", "ghost"}, {"x", 1}}})}}),
         "Bone not found for set_multiple_bone_transforms: no bone is named 'ghost'"},
        {command("set_multiple_bone_transforms", {{"transforms", Json::array({{{"boneId", 42}, {"boneName", ""}}})}}),
         "Bone not found for set_multiple_bone_transforms: no bone has id 42"},
        {command("set_multiple_bone_transforms", {{"transforms", Json::array({{{"x", 1}}})}}),
         "Bone not found for set_multiple_bone_transforms: give boneId or boneName"},
        {command("set_multiple_bone_transforms", {{"transforms", Json::array({"arm"})}}),
         "Bone not found for set_multiple_bone_transforms: give boneId or boneName"},
        {command("set_bone_parent", {{"boneName", "nobody"}}), "Bone not found for set_bone_parent"},
        {command("set_bone_parent", {{"boneId", kHand}, {"parentBoneId", 99}, {"parentBoneName", "tail"}}),
         "Parent bone not found for set_bone_parent"},
        {command("set_bone_parent", {{"boneId", kHand}, {"parentBoneName", "ghost"}}),
         "Parent bone not found for set_bone_parent"},
        {command("clear_bone_parent", {{"boneId", 99}}), "Bone not found for set_bone_parent"},
        {command("add_bone", {{"name", "x"}, {"parentBoneId", 99}}), "Parent bone not found for add_bone"},
        {command("add_bone", {{"name", "x"}, {"parentBoneName", ""}}), "Parent bone not found for add_bone"},
        {command("toggle_ik_chain", {{"boneId", 99}}), "Bone not found for toggle_ik_chain"},
        {command("set_ik_target", {{"boneName", "ghost"}, {"x", 1}}), "Bone not found for set_ik_target"},
        {command("assign_bone_to_group", {{"groupId", 0}, {"boneId", 99}}), "Bone not found for group assignment"},
        {command("unassign_bone_from_group", {{"groupName", "arms"}, {"boneName", "ghost"}}),
         "Bone not found for group assignment"},
        {command("assign_bone_to_group", {{"boneId", kArm}}), "Bone group not found"},
        {command("rename_bone_group", {{"groupName", "legs"}, {"name", "x"}}), "Bone group not found"},
        {command("delete_bone_group", {{"groupName", ""}}), "Bone group not found"},
        {command("delete_bone_group", {{"groupId", 1.5}}), "Bone group not found"},
        {command("set_active_skin", {{"skinName", "blue"}}), "Skin not found"},
        {command("rename_skin", {{"name", "x"}}), "Skin not found"},
        {command("delete_skin", {{"skinId", "1"}}), "Skin not found"},
        {command("set_keyframe", {{"boneId", 99}, {"boneName", "arm"}, {"frame", 3}}), "Bone not found for set_keyframe"},
        {command("add_keyframe_for_specific_bone", {{"boneName", "ghost"}}), "Bone not found for set_keyframe"},
        {command("set_multiple_keyframes", {{"keyframes", Json::array({{{"boneName", "ghost"}, {"frame", 3}}})}}),
         "Bone not found for set_multiple_keyframes: no bone is named 'ghost'"},
        {command("set_multiple_keyframes", {{"keyframes", Json::array({{{"boneId", 7}}})}}),
         "Bone not found for set_multiple_keyframes: no bone has id 7"},
        {command("remove_keyframe", {{"boneId", 99}, {"frame", 0}}), "Bone not found for remove_keyframe"},
        {command("move_keyframe", {{"boneId", 99}, {"frame", 0}, {"keyframeFrame", 5}}),
         "Bone not found for move_keyframe"},
        {command("duplicate_keyframe", {{"boneId", 99}, {"frame", 0}, {"keyframeFrame", 5}}),
         "Bone not found for duplicate_keyframe"},
        {command("update_keyframe_easing", {{"boneId", 99}, {"easing", "easeIn"}}),
         "Bone not found for update_keyframe_easing"},
        {command("clear_bone_keyframes", {{"boneName", "ghost"}}), "Bone not found for clear_bone_keyframes"},
        {command("copy_first_keyframe", {{"boneId", 99}, {"boneName", "arm"}}), "Bone not found for copy_first_keyframe"},
        {command("add_slot", {{"boneId", 99}, {"name", "s"}}), "Bone not found for add_slot"},
        {command("update_slot", {{"slotId", kBody}, {"name", "x"}, {"boneId", 99}}), "Bone not found for update_slot"},
        {command("update_slot", {{"slotId", kBody}, {"boneName", ""}}), "Bone not found for update_slot"},
        {command("rename_slot", {{"slotName", "ghost"}, {"name", "x"}}), "Slot not found"},
        {command("update_slot", {{"slotId", 99}, {"drawOrder", 0}}), "Slot not found"},
        {command("delete_slot", {{"slotId", 99}, {"slotName", "body"}}), "Slot not found"},
        {command("set_slot_attachment", {{"slotId", 99}, {"attachmentName", "img"}}), "Slot not found"},
        {command("clear_slot_attachment", {{"slotName", "ghost"}}), "Slot not found"},
        {command("create_attachment", {{"slotId", 99}, {"path", png}}), "Slot not found for create_attachment"},
        {command("update_attachment", {{"slotId", 99}, {"attachmentName", "img"}, {"x", 1}}),
         "Slot or attachment not found for update_attachment"},
        {command("update_attachment", {{"slotId", kBody}, {"x", 1}}), "Slot or attachment not found for update_attachment"},
        {command("delete_attachment", {{"slotId", 99}, {"attachmentName", "img"}}),
         "Slot or attachment not found for delete_attachment"},
        {command("delete_attachment", {{"slotId", kBody}}), "Slot or attachment not found for delete_attachment"},
        {command("delete_attachment", {{"slotId", kBody}, {"attachmentName", "ghost"}}),
         "Slot or attachment not found for delete_attachment"},
        {command("delete_attachment", {{"slotId", kBody}, {"attachmentName", "IMG"}}),  // attachment names are exact
         "Slot or attachment not found for delete_attachment"},
        {command("reorder_slots", {{"slotId", 99}, {"drawOrder", 0}}), "Slot not found for reorder_slots"},
    };
    // clang-format on
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.payload.dump());
        // Taken anew for each row, so a change is pinned on the command that made it, which the
        // trace above names.
        const Json before = fingerprint();
        errors.clear();
        infos.clear();
        // The message, then (after a colon) what there is instead.
        const std::string error = failure(c.payload);
        // The expected text must be followed by nothing or by one of three separators. A plain
        // prefix test would be too loose: "Slot not found" would then also accept "Slot not found
        // for reorder_slots", and the rows tell those two apart.
        EXPECT_TRUE(error == c.error || error.starts_with(c.error + ": ") || error.starts_with(c.error + "; ") ||
                    error.starts_with(c.error + " ("))
            << error;
        // The console line names the command as it was sent, which may differ from the name inside
        // the message: clear_bone_parent reports "Bone not found for set_bone_parent", and
        // add_keyframe_for_specific_bone reports set_keyframe.
        const std::string type = c.payload["commandType"];
        EXPECT_EQ(errors, (std::vector<std::string>{"MCP command " + type + " failed: " + error}));
        EXPECT_TRUE(infos.empty());
        EXPECT_EQ(fingerprint(), before);
    }
}

// Most of these payloads name things that exist and are refused for another reason: a missing or
// wrongly typed value, a rule of the document, unusable file content or a number out of range.
// Text is not converted, so a duration of "60" counts as missing. A boneIds array holding no
// usable id is also refused by mirror, even with a valid boneId beside it.
TEST_F(ExecutorTest, CommandsRefusingTheirInputFailAndChangeNothing) {
    // Arm has its one key at frame 0, so the duplicate_keyframe rows without a usable target start
    // from a key that exists, while those for frames 7 and 999 fail on the source. Tail is given
    // no key, which the copy_first_keyframe row relies on.
    key(kArm, 0, 100);
    // This group and the skin after it let the rows with a blank name get past the lookup and
    // reach the check of the name itself.
    ok(command("create_bone_group", {{"name", "arms"}}));
    ok(command("create_skin", {{"name", "red"}}));
    // A chain whose bones have no length and sit on one point: no solve can turn it.
    const BoneId flat = addBone("flat", 300, 300, std::nullopt, 0, 0);
    // The child gives "flat" a two-bone chain, so its set_ik_target row gets as far as the solve
    // and fails there. The rows for tail and hand stop earlier, with no chain found.
    addBone("flatChild", 0, 0, flat, 0, 0);
    // The file can be read and has an image's extension, but holds plain text, so
    // create_attachment has to fail at decoding and not at reading. The message carries this path.
    const std::string text = writeFile("notes.png", "not an image");
    // Only the path is made; no file is written there. It is used at the end for failures to read.
    const std::string missing = path("missing.png");
    // clang-format off
    const ErrorCase cases[] = {
        {command("rename_bone", {{"boneId", kArm}}), "Missing name for rename_bone"},
        {command("rename_bone", {{"boneId", kArm}, {"name", " \t "}}), "Missing name for rename_bone"},
        {command("rename_bone", {{"boneId", kArm}, {"name", 5}}), "Missing name for rename_bone"},
        {command("rename_bone_group", {{"groupId", 0}, {"name", ""}}), "Missing name for rename_bone_group"},
        {command("rename_skin", {{"skinId", 1}, {"name", "  "}}), "Missing name for rename_skin"},
        {command("delete_skin", {{"skinId", 0}}), "Default skin cannot be deleted"},
        {command("delete_skin", {{"skinName", " DEFAULT "}}), "Default skin cannot be deleted"},
        {command("set_bone_parent", {{"boneId", kArm}, {"parentBoneId", kArm}}), "A bone cannot be parented to itself"},
        {command("set_bone_parent", {{"boneName", "root"}, {"parentBoneName", "hand"}}),
         "Parent change would create a cycle"},
        {command("set_bone_parent", {{"boneName", "root"}, {"parentBoneName", "arm"}}),
         "Parent change would create a cycle"},
        {command("set_ik_target", {{"boneId", kTail}, {"x", 5}}), "No valid 2-bone IK chain found"},
        {command("set_ik_target", {{"boneId", kHand}, {"x", 5}}), "No valid 2-bone IK chain found"},
        {command("set_ik_target", {{"boneId", flat}, {"x", 5}, {"y", 5}}), "Failed to solve IK target"},
        {command("mirror_horizontal"), "No bones selected for mirror"},
        {command("mirror_vertical", {{"boneIds", Json::array()}}), "No bones selected for mirror"},
        {command("mirror_vertical", {{"boneIds", {"arm", nullptr}}, {"boneId", kArm}}), "No bones selected for mirror"},
        {command("mirror_horizontal", {{"boneName", "ghost"}}), "No bones selected for mirror"},
        {command("set_multiple_bone_transforms"), "No transforms supplied for set_multiple_bone_transforms"},
        {command("set_multiple_bone_transforms", {{"transforms", Json::array()}}),
         "No transforms supplied for set_multiple_bone_transforms"},
        {command("set_multiple_bone_transforms", {{"transforms", {{"boneId", kArm}}}}),
         "No transforms supplied for set_multiple_bone_transforms"},
        {command("set_multiple_keyframes", {{"keyframes", nullptr}}), "No keyframes supplied for set_multiple_keyframes"},
        {command("set_multiple_keyframes", {{"keyframes", Json::array()}}),
         "No keyframes supplied for set_multiple_keyframes"},
        {command("set_tool", {{"tool", "hammer"}}), "Invalid tool for set_tool"},
        {command("set_tool", {{"tool", "Pose"}}), "Invalid tool for set_tool"},
        {command("set_tool"), "Invalid tool for set_tool"},
        {command("set_duration"), "Missing duration"},
        {command("set_duration", {{"duration", "60"}}), "Missing duration"},
        {command("set_fps", {{"fps", nullptr}}), "Missing fps"},
        {command("duplicate_keyframe", {{"boneId", kArm}, {"frame", 0}}), "Target frame missing for duplicate_keyframe"},
        {command("duplicate_keyframe", {{"boneId", kArm}, {"frame", 0}, {"keyframeFrame", "5"}}),
         "Target frame missing for duplicate_keyframe"},
        {command("duplicate_keyframe", {{"boneId", kArm}, {"frame", 7}, {"keyframeFrame", 9}}),
         "No keyframe at frame 7 for duplicate_keyframe"},
        {command("duplicate_keyframe", {{"boneId", kArm}, {"frame", 999}, {"endFrame", 9}}),
         "No keyframe at frame 999 for duplicate_keyframe"},
        {command("update_keyframe_easing", {{"boneId", kArm}, {"frame", 0}}), "Missing easing for update_keyframe_easing"},
        {command("update_keyframe_easing", {{"boneId", kArm}, {"easing", 5}, {"transform", {{"easing", nullptr}}}}),
         "Missing easing for update_keyframe_easing"},
        {command("copy_first_keyframe", {{"boneId", kTail}, {"frame", 5}}), "Bone has no keyframes"},
        {command("reorder_slots", {{"slotId", kBody}}), "Missing drawOrder for reorder_slots"},
        {command("reorder_slots", {{"slotId", kBody}, {"drawOrder", "1"}}), "Missing drawOrder for reorder_slots"},
        {command("create_attachment", {{"slotId", kBody}}), "Missing attachment path for create_attachment"},
        {command("create_attachment", {{"slotId", kBody}, {"attachmentPath", ""}, {"path", 5}}),
         "Missing attachment path for create_attachment"},
        {command("create_attachment", {{"slotId", kBody}, {"path", text}}), "Failed to decode image: " + text},
        {command("set_background", {{"path", ""}}), "Missing path for set_background"},
        {command("set_audio_track"), "Missing path for set_audio_track"},
        {command("open_project", {{"path", nullptr}}), "Missing path for open_project"},
        {command("remove_recent_project"), "Missing path for remove_recent_project"},
        {command("export_video"), "Missing outputPath for export"},
        {command("export_sprite_sheet", {{"outputPath", ""}}), "Missing outputPath for export"},
        {command("export_png_sequence", {{"path", path("x.zip")}}), "Missing outputPath for export"},
        // Numbers beyond ±1e9 are refused rather than taken in.
        {command("set_bone_transform", {{"boneId", kArm}, {"x", 1e9 + 1}}),
         "Number out of range for x (at most 1e9 in size)"},
        {command("set_bone_transform", {{"boneId", kArm}, {"transform", {{"scaleY", -1e300}}}}),
         "Number out of range for scaleY (at most 1e9 in size)"},
        {command("add_bone", {{"value", 1e12}}), "Number out of range for value (at most 1e9 in size)"},
        {command("set_camera", {{"x", 1e10}, {"zoom", 2}}), "Number out of range for x (at most 1e9 in size)"},
        {command("set_audio_volume", {{"volume", 0.5}, {"offsetFrames", 3e9}}),
         "Number out of range for offsetFrames (at most 1e9 in size)"},
        {command("export_sprite_sheet", {{"outputPath", path("s.zip")}, {"x", 5e9}}),
         "Number out of range for x (at most 1e9 in size)"},
        {command("set_multiple_keyframes",
                 {{"keyframes", Json::array({{{"boneId", kArm},
                                              {"frame", 3},
                                              {"rotation", std::numeric_limits<double>::infinity()}}})}}),
         "Number out of range for rotation (at most 1e9 in size)"},
    };
    // clang-format on
    auto expectRefused = [&](const ErrorCase& c) {
        SCOPED_TRACE(c.payload.dump());
        // Taken inside the helper, not once for the test, because the helper is used again after
        // the switch to animate mode. That switch must not count as a change made by the refused
        // command.
        const Json before = fingerprint();
        errors.clear();
        // The message, then (after a colon) what there is instead.
        const std::string error = failure(c.payload);
        // The separators matter here as well: without them "Missing name for rename_bone" would
        // also accept "Missing name for rename_bone_group".
        EXPECT_TRUE(error == c.error || error.starts_with(c.error + ": ") || error.starts_with(c.error + "; ") ||
                    error.starts_with(c.error + " ("))
            << error;
        const std::string type = c.payload["commandType"];
        EXPECT_EQ(errors, (std::vector<std::string>{"MCP command " + type + " failed: " + error}));
        EXPECT_EQ(fingerprint(), before);
    };
    // The table has to run before the switch to animate mode below: its set_bone_parent rows
    // expect the errors for a bone parented to itself and for a cycle, and parent changes are
    // refused for the mode there.
    for (const ErrorCase& c : cases) expectRefused(c);

    // Parent links change in setup mode only.
    ok(command("set_mode", {{"mode", "animate"}}));
    expectRefused({command("set_bone_parent", {{"boneId", kHand}, {"parentBoneId", kTail}}),
                   "Parent relationships can only be changed in Setup mode"});
    // Detaching a bone counts as a parent change, so it falls under the same rule as attaching
    // one.
    expectRefused({command("clear_bone_parent", {{"boneId", kHand}}), "Parent relationships can only be changed in Setup mode"});
    ok(command("set_mode", {{"mode", "setup"}}));
    // The export row for s.zip has a good output path and a single bad number, so the range check
    // must come before anything is written to disk.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(path("s.zip"))));
    // No background work may be left over either: the refused exports must not have started a job
    // that is still running.
    EXPECT_EQ(executor->running(), 0);

    // Read failures pass the file layer's error on.
    EXPECT_FALSE(failure(command("set_background", {{"path", missing}})).empty());
    // Only the presence of a message is checked for these read failures, since its wording comes
    // from the file layer and not from the executor.
    EXPECT_FALSE(failure(command("create_attachment", {{"slotId", kBody}, {"path", missing}})).empty());
    // The path given is a directory: it exists, but it cannot be read as an audio file.
    EXPECT_FALSE(failure(command("set_audio_track", {{"path", dir.path().toStdString()}})).empty());
}

// The order of the alternatives depends on what was asked for. For the name 'hnad' the closest
// bone, hand, is put first and the others keep their list order; for an unknown id there is no
// closeness to judge, so the bones come in plain list order, root first.
TEST_F(ExecutorTest, CommandsNamingWhatDoesNotExistSayWhatDoes) {
    // Two keys, at frames 0 and 10, make the message show a list. Frames 3 and 5, asked for below,
    // lie between them, so an exact frame is needed and the nearest key is not taken instead.
    key(kArm, 0, 1);
    key(kArm, 10, 2);
    doc.skeleton.addBoneGroup("Legs");
    struct Case {
        Json payload;
        // Compared as a prefix, so a row may stop where the rest is not its concern: the audio row
        // ends before the reason, and the set_mode_typo row pins only the first suggestion.
        std::string error;
    };
    // clang-format off
    const Case cases[] = {
        {command("set_bone_transform", {{"boneName", "hnad"}}),
         "Bone not found for set_bone_transform: no bone is named 'hnad'; the bones are: hand (id 2), root (id 0), arm (id 1), tail (id 3)"},
        {command("delete_bone", {{"boneId", 42}}),
         "Bone not found for delete_bone: no bone has id 42; the bones are: root (id 0), arm (id 1), hand (id 2), tail (id 3)"},
        {command("delete_slot", {{"slotName", "bdy"}}), "Slot not found: no slot is named 'bdy'; the slots are: body (id 1)"},
        {command("update_attachment", {{"slotId", kBody}, {"attachmentName", "hat"}, {"x", 1}}),
         "Slot or attachment not found for update_attachment: body has no attachment 'hat'; it has: img"},
        {command("move_keyframe", {{"boneId", kArm}, {"frame", 5}, {"keyframeFrame", 7}}),
         "No keyframe at frame 5 for move_keyframe: arm has keys at frames 0, 10"},
        {command("remove_keyframe", {{"boneId", kHand}, {"frame", 5}}), "No keyframe at frame 5 for remove_keyframe: hand has no keys"},
        {command("update_keyframe_easing", {{"boneId", kArm}, {"frame", 3}, {"easing", "easeIn"}}),
         "No keyframe at frame 3 for update_keyframe_easing: arm has keys at frames 0, 10"},
        {command("delete_bone_group", {{"groupName", "legz"}}), "Bone group not found: no bone group is named 'legz'; the groups are: Legs (id 0)"},
        {command("delete_bone_group", {{"groupId", 9}}), "Bone group not found: no bone group has id 9; the groups are: Legs (id 0)"},
        {command("set_active_skin", {{"skinId", 5}}), "Skin not found: no skin has id 5; the skins are: default (id 0)"},
        {command("create_skin", {{"color", "not-a-colour"}}),
         "Not a colour for create_skin: 'not-a-colour' (use #RRGGBB, e.g. \"#7c3aed\", or a colour name)"},
        {command("set_audio_track", {{"path", writePng("still.png", 4, 4)}}), "Not audio for set_audio_track: "},  // an image is no sound
        {command("set_mode_typo"), "Unknown MCP command: set_mode_typo (the nearest are: set_mode, "},
    };
    // clang-format on
    const Json before = fingerprint();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload.dump());
        const std::string error = failure(c.payload);
        EXPECT_TRUE(error.starts_with(c.error)) << error;
        EXPECT_EQ(fingerprint(), before);
    }

    // Showing a name the slot lacks is kept (it may be added later) with a warning that says so.
    const Json shown = ok(command("set_slot_attachment", {{"slotId", kBody}, {"attachmentName", "hat"}}));
    // Unlike the rows above, this command succeeds: ok() passes, and the problem is reported in a
    // separate warning field that lists what the slot does have.
    EXPECT_EQ(shown["warning"],
              "body has no attachment 'hat'; it has: img. The slot now shows nothing until an attachment of that name is added.");
    // The name is stored although nothing matches it, so a slot's attachmentName is no proof that
    // such an attachment exists.
    EXPECT_EQ(slot(kBody)->attachmentName, "hat");
    // With a name the slot does have, the warning key is absent altogether, not present and empty,
    // so a caller can test for the key alone.
    EXPECT_FALSE(ok(command("set_slot_attachment", {{"slotId", kBody}, {"attachmentName", "img"}})).contains("warning"));
}

}  // namespace
}  // namespace quorvant::mcp
