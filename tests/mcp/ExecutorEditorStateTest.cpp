// The agent command executor's editor-state and timeline commands: mode, tool, selection, switches,
// camera, background, history, timeline events, frames, playback, duration, rate and the audio track.
#include "ExecutorTest.h"

#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace quorvant::mcp {
namespace {

// ---------------------------------------------------------------------------------------------------
// Editor state

TEST_F(ExecutorTest, ModeToolAndSelection) {
    // The key puts the arm at x 33 on frame 0, away from its setup x of 100, so the later check
    // can tell an applied pose from an untouched bone.
    key(kArm, 0, 33);
    struct ModeCase {
        Json fields;
        std::string mode;
    };
    // Only the exact string "animate" selects animate mode. Another letter case, a missing member
    // or a number all give "setup", and the command still succeeds.
    const ModeCase modes[] = {{{{"mode", "animate"}}, "animate"},
                              {{{"mode", "Animate"}}, "setup"},
                              {Json::object(), "setup"},
                              {{{"mode", 1}}, "setup"}};
    for (const ModeCase& c : modes) {
        SCOPED_TRACE(c.fields.dump());
        // Each case starts in the opposite mode, so a command that left the mode alone would fail
        // the check.
        doc.editor.setMode(c.mode == "animate" ? "setup" : "animate");
        EXPECT_EQ(ok(command("set_mode", c.fields))["mode"], c.mode);
        EXPECT_EQ(doc.editor.state().mode, c.mode);
    }
    ok(command("set_mode", {{"mode", "animate"}}));
    EXPECT_EQ(bone(kArm).x, 33);  // the frame's keys applied on entering animate mode

    for (const char* tool : {"bone", "move", "rotate", "scale", "pose"}) {
        EXPECT_EQ(ok(command("set_tool", {{"tool", tool}}))["tool"], tool);
        EXPECT_EQ(doc.editor.state().tool, tool);
    }

    // A name that matches no bone clears the selection instead of failing.
    ok(command("select_bone", {{"boneName", "arm"}}));
    EXPECT_EQ(doc.editor.state().selectedBoneId, kArm);
    // The arm is still selected at this point, so the null in the reply and the two checks after
    // it show a real clearing of both the single id and the id set.
    EXPECT_EQ(ok(command("select_bone", {{"boneName", "nobody"}}))["selectedBoneId"], nullptr);
    EXPECT_FALSE(doc.editor.state().selectedBoneId);
    EXPECT_TRUE(doc.editor.state().selectedBoneIds.empty());

    // Two bones are selected first so that clearing has something to empty. The reply is then
    // compared as a whole, which also rules out extra members.
    ok(command("select_multiple_bones", {{"boneIds", {kArm, kHand}}}));
    EXPECT_EQ(ok(command("clear_selection")), (Json{{"ok", true}}));
    EXPECT_FALSE(doc.editor.state().selectedBoneId);
    EXPECT_TRUE(doc.editor.state().selectedBoneIds.empty());
}

// Every switch command is run with every kind of value from both starting states, and both the
// reply and the stored flag are checked.
TEST_F(ExecutorTest, SwitchesTakeValueAsATruthValue) {
    struct Flag {
        const char* type;
        const char* member;
        bool EditorState::*field;
        bool whenAbsent;
    };
    const Flag flags[] = {
        {"set_onion_skin", "onionSkinEnabled", &EditorState::onionSkinEnabled, false},
        {"set_bone_indicators", "showBoneIndicators", &EditorState::showBoneIndicators, false},
        // The drag switch is set, never toggled.
        {"toggle_attachment_drag", "attachmentDragEnabled", &EditorState::attachmentDragEnabled, false},
        {"set_help_dialog", "showHelpDialog", &EditorState::showHelpDialog, true},
        {"set_project_browser", "showProjectBrowser", &EditorState::showProjectBrowser, true},
    };
    struct Value {
        // The optional keeps an absent member apart from a JSON null: null is a given value and
        // counts as false, while an absent member falls back to the flag's own default. Zero and
        // the empty string are false too. Any other number or string is true, even the text
        // "false", and so are empty arrays and objects.
        std::optional<Json> value;
        std::optional<bool> expected;  // none: the flag's value when absent
    };
    // clang-format off
    const Value values[] = {
        {Json(true), true}, {Json(false), false},      {Json(1), true},          {Json(0), false},
        {Json(-0.5), true}, {Json("yes"), true},       {Json("false"), true},    {Json(""), false},
        {Json(nullptr), false}, {Json::array(), true}, {Json::object(), true},   {std::nullopt, std::nullopt},
    };
    // clang-format on
    for (const Flag& f : flags) {
        for (const Value& v : values) {
            // With no value given, set_help_dialog expects true but set_onion_skin expects false,
            // because whenAbsent differs between them.
            const bool expected = v.expected.value_or(f.whenAbsent);
            SCOPED_TRACE(std::string(f.type) + " " + (v.value ? v.value->dump() : "absent"));
            // Starting from both states tells setting from toggling: a toggle would give the
            // expected result from one start and the wrong one from the other.
            for (const bool start : {false, true}) {
                doc.editor.set([&](EditorState& s) { s.*(f.field) = start; });
                Json fields = Json::object();
                if (v.value) fields["value"] = *v.value;
                EXPECT_EQ(ok(command(f.type, fields))[f.member], expected);
                EXPECT_EQ(doc.editor.state().*(f.field), expected);
            }
        }
    }
}

TEST_F(ExecutorTest, CameraCommands) {
    // The canvas size is set here so that the end of the test can show that a camera reset leaves
    // it alone.
    doc.camera.setCanvasSize(320, 240);
    auto camera = [&] { return std::tuple(doc.camera.state().x, doc.camera.state().y, doc.camera.state().zoom); };

    EXPECT_EQ(ok(command("set_camera", {{"x", 5}, {"y", -3}, {"zoom", 50}})),
              (Json{{"ok", true}, {"x", 5.0}, {"y", -3.0}, {"zoom", 10.0}}));
    // The zoom is raised to the lower limit of 0.1. The string "7" is not taken as a number, so x
    // stays 5, and the absent y stays -3.
    ok(command("set_camera", {{"zoom", 0.01}, {"x", "7"}}));
    EXPECT_EQ(camera(), std::tuple(5.0, -3.0, 0.1));
    ok(command("set_camera", {{"zoom", 1e12}}));  // clamped like any other zoom, not refused
    EXPECT_EQ(camera(), std::tuple(5.0, -3.0, 10.0));
    ok(command("set_camera", {{"zoom", 2}}));

    // The pan is divided by the zoom and subtracted from the position: x is 5 - 10 / 2 = 0 and y
    // is -3 - (-4) / 2 = -1.
    ok(command("pan_camera", {{"x", 10}, {"y", -4}}));  // screen pixels at zoom 2
    EXPECT_EQ(camera(), std::tuple(0.0, -1.0, 2.0));
    // An absent axis does not move; y goes from -1 to -1 - 2 / 2 = -2.
    ok(command("pan_camera", {{"y", 2}}));
    EXPECT_EQ(camera(), std::tuple(0.0, -2.0, 2.0));

    struct Zoom {
        Json fields;
        double zoom;
    };
    // The factor multiplies the current zoom of 2, and the product is limited to 0.1..10: 1.5
    // gives 3, 100 would give 200 and stops at 10, and zero or a negative factor ends at 0.1. An
    // absent factor or a string leaves the zoom at 2.
    const Zoom zooms[] = {{{{"factor", 1.5}}, 3}, {Json::object(), 2},     {{{"factor", 100}}, 10},
                          {{{"factor", 0}}, 0.1}, {{{"factor", -3}}, 0.1}, {{{"factor", "2"}}, 2}};
    for (const Zoom& z : zooms) {
        SCOPED_TRACE(z.fields.dump());
        // The zoom goes back to 2 before each case, since the factor works on whatever the
        // previous case left.
        doc.camera.set([](CameraState& s) { s.zoom = 2; });
        EXPECT_EQ(ok(command("zoom_camera", z.fields))["zoom"], z.zoom);
        EXPECT_EQ(doc.camera.state().zoom, z.zoom);
    }

    EXPECT_EQ(ok(command("reset_camera")), (Json{{"ok", true}, {"x", 0.0}, {"y", 0.0}, {"zoom", 1.0}}));
    EXPECT_EQ(doc.camera.state().canvasWidth, 320);
    EXPECT_EQ(doc.camera.state().canvasHeight, 240);
}

TEST_F(ExecutorTest, BackgroundHistoryAndTimelineEvents) {
    const std::string png = writePng("back drop.png", 6, 4);
    EXPECT_EQ(ok(command("set_background", {{"path", png}})), (Json{{"ok", true}, {"path", png}, {"name", "back drop.png"}}));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The state holds the image's contents as a data URL, not the file's path.
    EXPECT_EQ(doc.editor.state().backgroundImage.str().rfind("data:image/png;base64,", 0), 0u);
    EXPECT_EQ(ok(command("clear_background")), (Json{{"ok", true}, {"backgroundImage", nullptr}}));
    EXPECT_TRUE(doc.editor.state().backgroundImage.isEmpty());

    // The agent's two background changes were one step of its own, before the person's.
    ASSERT_EQ(doc.history.state().past.size(), 1u);
    // The snapshot makes the direct bone edit below a second history step. Undo therefore leaves
    // one step in the past and one in the future, and puts the tail back at x -50.
    doc.history.captureSnapshot();
    BonePatch moved;
    moved.x = 50;
    setBone(kTail, moved);
    EXPECT_EQ(ok(command("undo")), (Json{{"ok", true}, {"pastCount", 1}, {"futureCount", 1}}));
    EXPECT_EQ(bone(kTail).x, -50);
    EXPECT_EQ(ok(command("redo")), (Json{{"ok", true}, {"pastCount", 2}, {"futureCount", 0}}));
    EXPECT_EQ(bone(kTail).x, 50);
    // Nothing to redo, or (once every step is undone) nothing to undo: an error that says so.
    const Json before = fingerprint();
    EXPECT_EQ(failure(command("redo")),
              "Nothing to redo: no step was undone since the last edit (an edit after an undo drops the steps undone)");
    ok(command("undo"));
    ok(command("undo"));
    EXPECT_EQ(failure(command("undo")), "Nothing to undo: the history holds no step before the present state");
    ok(command("redo"));
    ok(command("redo"));
    EXPECT_EQ(fingerprint(), before);

    for (const auto& [type, event] :
         {std::pair{"prev_keyframe", "quorv:timeline-prev-key"}, std::pair{"next_keyframe", "quorv:timeline-next-key"},
          std::pair{"select_frame_keyframes", "quorv:timeline-select-frame-keys"}}) {
        // The list is emptied for each command so that the comparison proves exactly one event,
        // with this name, was sent.
        events.clear();
        EXPECT_EQ(ok(command(type)), (Json{{"ok", true}, {"commandType", type}}));
        EXPECT_EQ(events, (std::vector<std::string>{event}));
    }
}

// ---------------------------------------------------------------------------------------------------
// Timeline

TEST_F(ExecutorTest, FramesAreRoundedAndLimitedToTheDurationAndAbsentMeansTheCurrentFrame) {
    // The two keys give a pose that is easy to check: frame 10 lies halfway between x 0 and x 20,
    // so the arm should stand at 10 there.
    key(kArm, 0, 0);
    key(kArm, 20, 20);
    doc.animation.setFrame(4);
    struct Case {
        Json fields;
        int frame;
    };
    // Fractions round to the nearest frame with halves going up, so 2.5 gives 3 and 2.49 gives 2,
    // and the result stays within 0..60. A string or null counts as absent and keeps frame 4.
    const Case cases[] = {
        {{{"frame", 10}}, 10},   {{{"frame", 500}}, 60},  {{{"frame", -3}}, 0},  {{{"frame", 2.5}}, 3},
        {{{"frame", 2.49}}, 2},  {Json::object(), 4},     {{{"frame", "7"}}, 4}, {{{"frame", nullptr}}, 4},
        {{{"frame", 1e12}}, 60}, {{{"frame", -1e300}}, 0}};  // numbers of any size are clamped, as small ones are
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields.dump());
        doc.animation.setFrame(4);
        EXPECT_EQ(ok(command("set_frame", c.fields))["frame"], c.frame);
        EXPECT_EQ(doc.animation.state().frame, c.frame);
    }
    // In setup mode the bones keep the setup pose; in animate mode the frame's pose is applied.
    ok(command("set_frame", {{"frame", 10}}));
    EXPECT_EQ(bone(kArm).x, 100);
    ok(command("set_mode", {{"mode", "animate"}}));
    ok(command("set_frame", {{"frame", 10}}));
    EXPECT_EQ(bone(kArm).x, 10);
}

// These values are clamped and rounded rather than refused, so every command here succeeds and
// replies with the value actually stored.
TEST_F(ExecutorTest, PlaybackRangeDurationAndFrameRate) {
    // The start is held at 0 or above but not capped by the duration. The end is capped at the
    // duration of 60 and then raised to the start if it lies before it: 100 and 200 become 100 and
    // 60, then 100 and 100. State carries over between cases, so the second case shows that an
    // absent end clears the earlier 20, and the fourth that an absent start means 0, not the
    // earlier 10.
    struct Range {
        Json fields;
        int start;
        std::optional<int> end;
    };
    // clang-format off
    const Range ranges[] = {
        {{{"startFrame", 5}, {"endFrame", 20}}, 5, 20},  {{{"startFrame", -5}}, 0, std::nullopt},
        {{{"startFrame", 10}, {"endFrame", 3}}, 10, 10}, {{{"endFrame", 999}}, 0, 60},
        {{{"startFrame", 100}, {"endFrame", 200}}, 100, 100}, {{{"startFrame", 2.5}, {"endFrame", 7.5}}, 3, 8},
        {{{"startFrame", 5}, {"endFrame", 1e12}}, 5, 60},
    };
    // clang-format on
    for (const Range& c : ranges) {
        SCOPED_TRACE(c.fields.dump());
        Json r = ok(command("set_playback_range", c.fields));
        EXPECT_EQ(r["startFrame"], c.start);
        EXPECT_EQ(r["endFrame"], jsonOrNull(c.end));
        EXPECT_EQ(doc.editor.state().playbackRangeStart, c.start);
        EXPECT_EQ(doc.editor.state().playbackRangeEnd, c.end);
    }

    // Durations are limited to 1..100000 and frame rates to 1..120, with halves rounded up. The
    // huge values do not fit a 32-bit int, so the limit has to be applied while the number is
    // still a double; converting first would be undefined.
    struct Limit {
        const char* type;
        const char* field;
        double given;
        int set;
    };
    // clang-format off
    const Limit limits[] = {
        {"set_duration", "duration", 5, 5},     {"set_duration", "duration", 400, 400},
        {"set_duration", "duration", 29.5, 30}, {"set_duration", "duration", 120, 120},
        {"set_duration", "duration", 0, 1},     {"set_duration", "duration", 1, 1},
        {"set_duration", "duration", 100000, 100000}, {"set_duration", "duration", 100001, 100000},
        {"set_fps", "fps", 240, 120},           {"set_fps", "fps", 0, 1},
        {"set_fps", "fps", -5, 1},              {"set_fps", "fps", 23.5, 24},
        {"set_duration", "duration", 1e12, 100000}, {"set_fps", "fps", 1e12, 120},
        {"set_duration", "duration", -1e15, 1}, {"set_fps", "fps", -1e300, 1},
    };
    // clang-format on
    for (const Limit& c : limits) {
        SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.given));
        EXPECT_EQ(ok(command(c.type, {{c.field, c.given}}))[c.field], c.set);
        // Each case changes one of the two settings, so the field's name picks which one to read
        // back.
        EXPECT_EQ(std::string(c.field) == "fps" ? doc.animation.state().fps : doc.animation.state().duration, c.set);
    }
}

TEST_F(ExecutorTest, PlayPauseAndStop) {
    // Frame 0 has x 1, which differs from both frame 30's 31 and the setup pose's 100, so the last
    // check can only pass if stopping applies the pose of frame 0.
    key(kArm, 0, 1);
    key(kArm, 30, 31);
    EXPECT_EQ(ok(command("play_animation")), (Json{{"ok", true}, {"playing", true}}));
    EXPECT_TRUE(doc.animation.state().playing);
    EXPECT_EQ(ok(command("pause_animation")), (Json{{"ok", true}, {"playing", false}, {"paused", true}}));
    EXPECT_FALSE(doc.animation.state().playing);
    // Playback is started again and the frame moved to 30, so that stopping has both something to
    // halt and a frame to rewind.
    ok(command("play_animation"));
    ok(command("set_mode", {{"mode", "animate"}}));
    ok(command("set_frame", {{"frame", 30}}));
    EXPECT_EQ(ok(command("stop_animation")), (Json{{"ok", true}, {"playing", false}, {"frame", 0}}));
    EXPECT_FALSE(doc.animation.state().playing);
    EXPECT_EQ(doc.animation.state().frame, 0);
    EXPECT_EQ(bone(kArm).x, 1);  // frame 0's pose, in animate mode
}

TEST_F(ExecutorTest, AudioTrackVolumeAndOffset) {
    const std::string wav = writeFile("beep.wav", wavFile(800));
    EXPECT_EQ(ok(command("set_audio_track", {{"path", wav}})), (Json{{"ok", true}, {"audioName", "beep.wav"}, {"path", wav}}));
    EXPECT_EQ(doc.animation.state().audioName, "beep.wav");
    EXPECT_EQ(doc.animation.state().audioData.str().rfind("data:audio/wav;base64,", 0), 0u);

    // Both members work for either command; the volume is limited to 0..1.
    Json both = ok(command("set_audio_volume", {{"volume", 2}, {"offsetFrames", 4}}));
    EXPECT_EQ(both["audioVolume"], 1.0);
    EXPECT_EQ(both["audioOffsetFrames"], 4);
    EXPECT_EQ(both["hasAudio"], true);
    EXPECT_EQ(both["audioName"], "beep.wav");
    // The reply carries the whole data URL of the track, not just its name.
    EXPECT_EQ(both["audioData"], doc.animation.state().audioData.str());
    EXPECT_EQ(doc.animation.state().audioVolume, 1);
    EXPECT_EQ(doc.animation.state().audioOffsetFrames, 4);

    // Offsets are rounded to whole frames, so 7.6 becomes 8.
    ok(command("set_audio_offset_frames", {{"offsetFrames", 7.6}}));
    EXPECT_EQ(doc.animation.state().audioOffsetFrames, 8);
    EXPECT_EQ(doc.animation.state().audioVolume, 1);  // no volume given: unchanged
    // The volume is set here through the offset command: -3 is raised to 0, and the offset, not
    // given this time, stays 8.
    ok(command("set_audio_offset_frames", {{"volume", -3}}));
    EXPECT_EQ(doc.animation.state().audioVolume, 0);
    EXPECT_EQ(doc.animation.state().audioOffsetFrames, 8);

    EXPECT_EQ(ok(command("clear_audio_track")), (Json{{"ok", true}}));
    EXPECT_TRUE(doc.animation.state().audioData.isNull());
    // With no members given the command changes neither setting and simply reports. It succeeds
    // without a track too, giving null for the name and data.
    Json none = ok(command("set_audio_volume"));
    EXPECT_EQ(none["hasAudio"], false);
    EXPECT_EQ(none["audioData"], nullptr);
    EXPECT_EQ(none["audioName"], nullptr);
}

}  // namespace
}  // namespace quorvant::mcp
