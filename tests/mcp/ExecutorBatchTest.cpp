// The agent command executor's batches (all or nothing, one undo step), the undo step that a burst
// of agent edits shares, and list commands that fail leaving nothing half done.
#include "ExecutorTest.h"

#include <chrono>
#include <string>
#include <vector>

namespace quorvant::mcp {
namespace {

// ---------------------------------------------------------------------------------------------------
// Batches and undo steps

TEST_F(ExecutorTest, ABatchRunsAllOrNothingAndIsOneUndoStep) {
    doc.editor.setMode("animate");
    const Json before = fingerprint();
    // 50 good keys, then one that names no bone: nothing of the batch stays.
    Json commands = Json::array();
    for (int i = 0; i < 50; ++i)
        commands.push_back(command("set_keyframe", {{"boneId", kArm}, {"frame", i}, {"transform", {{"x", i}}}}));
    commands.push_back(command("set_keyframe", {{"boneName", "amr"}, {"frame", 3}}));
    const std::string error = failure(command("batch", {{"commands", commands}}));
    EXPECT_TRUE(error.starts_with("Batch entry 50 (set_keyframe) failed: Bone not found for set_keyframe: no bone is named "
                                  "'amr'; the bones are: arm (id 1)"))
        << error;
    EXPECT_TRUE(error.ends_with("Nothing in the batch was applied.")) << error;
    EXPECT_EQ(fingerprint(), before);
    EXPECT_TRUE(doc.history.state().past.empty()) << "a batch that failed is no undo step";

    // Commands that cannot be taken back (or need the whole project) are refused before any runs.
    for (const char* type : {"save_project", "undo", "open_project", "export_video", "batch", "clear_recent_projects"}) {
        SCOPED_TRACE(type);
        const std::string refused = failure(Json::array({command("add_bone"), command(type)}));
        EXPECT_NE(refused.find("Batch entry 1 (" + std::string(type) + ") cannot run inside a batch"), std::string::npos)
            << refused;
        EXPECT_EQ(fingerprint(), before);
    }

    // A good batch (a bare list works too): one answer per entry, one undo step, taken back whole.
    commands.erase(commands.end() - 1);
    commands.push_back(command("add_bone", {{"name", "extra"}}));
    commands.push_back(command("add_slot", {{"boneName", "extra"}}));
    const Json done = ok(commands);
    EXPECT_EQ(done["count"], 52);
    ASSERT_EQ(done["results"].size(), 52u);
    EXPECT_EQ(done["results"][49], (Json{{"ok", true}, {"boneId", kArm}, {"frame", 49}}));
    EXPECT_EQ(done["results"][50]["bone"]["name"], "extra");
    EXPECT_EQ(keyFrames(kArm).size(), 50u);
    ASSERT_EQ(doc.history.state().past.size(), 1u);
    EXPECT_EQ(doc.history.state().past.back()->label, "Agent Edits");
    EXPECT_EQ(ok(command("undo"))["pastCount"], 0);
    EXPECT_EQ(fingerprint(), before) << "the undo takes back keys, the bone and its slot";
    ok(command("redo"));
    EXPECT_EQ(keyFrames(kArm).size(), 50u);
    EXPECT_EQ(doc.slots.state().slots.size(), 2u);
}

TEST_F(ExecutorTest, AgentEditsOfOneBurstShareAnUndoStepThatPeopleAndAgentsTakeBack) {
    executor->setBurstPause(std::chrono::hours(1));
    const Json start = fingerprint();
    ok(command("add_bone", {{"name", "a"}}));
    ok(command("set_bone_transform", {{"boneName", "a"}, {"transform", {{"x", 40}}}}));
    ok(command("select_bone", {{"boneName", "root"}}));  // no edit: no step of its own
    ok(command("add_slot", {{"boneName", "a"}}));
    ASSERT_EQ(doc.history.state().past.size(), 1u) << "one burst, one step";
    // A failed command changes nothing and adds no step.
    failure(command("rename_bone", {{"boneName", "nobody"}, {"name", "x"}}));
    EXPECT_EQ(doc.history.state().past.size(), 1u);

    // A person's own step ends the burst: the next agent edit is a new step.
    doc.history.captureSnapshot();
    doc.skeleton.updateBone(kTail, BonePatch{.x = 7.0});
    ok(command("rename_bone", {{"boneName", "a"}, {"name", "b"}}));
    ASSERT_EQ(doc.history.state().past.size(), 3u);
    EXPECT_EQ(doc.history.state().past[0]->label, "Agent Edits");
    EXPECT_EQ(doc.history.state().past[1]->label, "");
    EXPECT_EQ(doc.history.state().past[2]->label, "Agent Edits");

    doc.history.undo();  // the person's Ctrl+Z
    EXPECT_EQ(bone(doc.skeleton.state().bones.back().id).name, "a");
    doc.history.undo();
    EXPECT_EQ(bone(kTail).x, -50);
    EXPECT_EQ(ok(command("undo")), (Json{{"ok", true}, {"pastCount", 0}, {"futureCount", 3}}));
    EXPECT_EQ(fingerprint()["bones"], start["bones"]);
    EXPECT_EQ(fingerprint()["slots"], start["slots"]) << "the agent's slot goes with its step";

    // With no pause allowed, every agent edit is a step of its own.
    executor->setBurstPause(std::chrono::milliseconds(0));
    ok(command("add_bone", {{"name", "c"}}));
    ok(command("add_bone", {{"name", "d"}}));
    EXPECT_EQ(doc.history.state().past.size(), 2u);
}

TEST_F(ExecutorTest, AFailedListCommandLeavesNothingHalfDone) {
    const Json before = fingerprint();
    failure(command("set_multiple_keyframes",
                    {{"keyframes", {{{"boneId", kArm}, {"frame", 4}}, {{"boneId", 77}, {"frame", 5}}}}}));
    failure(command("set_multiple_bone_transforms", {{"transforms", {{{"boneId", kArm}, {"x", 9}}, {{"boneName", "x"}}}}}));
    EXPECT_EQ(fingerprint(), before);
}

}  // namespace
}  // namespace quorvant::mcp
