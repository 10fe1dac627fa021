// The agent command executor under hostile payloads: every row swept with wrong types, huge and
// non-finite numbers, and random sequences of commands that build on each other's effects.
#include "ExecutorTest.h"

#include <cmath>
#include <initializer_list>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace quorvant::mcp {
namespace {

// What is wrong with the numbers of the document: a non-finite number, a zoom or a volume outside
// its range; empty when nothing is.
std::string numberFault(const Document& d) {
    // Takes a braced list so each call can name just the fields of its type. NaN and both
    // infinities fail std::isfinite, and the first bad value settles the answer.
    auto finite = [](std::initializer_list<double> values) {
        for (const double v : values) {
            if (!std::isfinite(v)) return false;
        }
        return true;
    };
    for (const Bone& b : d.skeleton.state().bones) {
        if (!finite({b.x, b.y, b.rotation, b.scaleX, b.scaleY, b.length})) return "bone " + b.name;
    }
    for (const auto& [id, e] : d.skeleton.state().setupPose) {
        if (!finite({e.x, e.y, e.rotation, e.scaleX, e.scaleY})) return "setup pose of " + std::to_string(id);
    }
    for (const auto& [id, keys] : d.animation.state().keyframes) {
        // A bone's entry may hold a null pointer instead of a frame map, so it is passed over
        // before the dereference below.
        if (!keys) continue;
        for (const auto& [frame, k] : *keys) {
            if (!finite({k.x, k.y, k.rotation, k.scaleX, k.scaleY})) return "key " + std::to_string(frame);
        }
    }
    for (const Attachment& a : d.slots.state().attachments) {
        if (!finite({a.x, a.y, a.rotation, a.scaleX, a.scaleY})) return "attachment " + a.name;
    }
    const CameraState& cam = d.camera.state();
    // The range test is written as a negated "within", not as "below or above": every comparison
    // with NaN is false, so a NaN zoom also ends up as a fault without being listed in finite().
    if (!finite({cam.x, cam.y}) || !(cam.zoom >= kMinZoom && cam.zoom <= kMaxZoom)) return "camera";
    const double volume = d.animation.state().audioVolume;
    // Same form as for the zoom: NaN and infinity fail the 0 to 1 test, so no separate finite
    // check is needed.
    if (!(volume >= 0 && volume <= 1)) return "audio volume";
    return {};
}

// ---------------------------------------------------------------------------------------------------
// Hostile payloads

TEST_F(ExecutorTest, HostilePayloadsNeverCrashAndNeverLeaveANonFiniteNumber) {
    // The rig with keys, a group, a skin, a zero scale (divisions) and a second slot.
    for (const int f : {0, 10, 20}) key(kArm, f, f, f, f);
    key(kHand, 5, 1);
    BonePatch flat;
    flat.scaleX = 0;
    setBone(kTail, flat);
    doc.skeleton.addBoneGroup("arms");
    doc.skeleton.addSkin("red", "#f00");
    doc.slots.addSlot(kArm, "sleeve");
    doc.skeleton.saveSetupPose();
    const std::string png = writePng("hostile.png", 8, 8);

    // Copies by value, taken once the rig is complete and before the first command. They must stay
    // untouched, since every run below starts from them.
    const SkeletonState skeleton = doc.skeleton.state();
    const AnimationState animation = doc.animation.state();
    const SlotState slots = doc.slots.state();
    const EditorState editor = doc.editor.state();
    const CameraState camera = doc.camera.state();
    // Puts back all five parts of the document, so a fault found after one payload comes from that
    // payload alone and not from an earlier one.
    auto restore = [&] {
        doc.skeleton.replace(skeleton);
        doc.animation.replace(animation);
        doc.slots.replace(slots);
        doc.editor.replace(editor);
        doc.camera.replace(camera);
    };

    // Matched by exact name. A command type that is not listed here is swept as soon as the table
    // has it, so one whose effects reach beyond the five restored states would need an entry.
    const std::set<std::string> skipped{"export_video", "export_sprite_sheet", "export_png_sequence", "new_project",
                                        "open_project", "save_project",        "save_project_as"};
    // clang-format off
    const char* const fields[] = {
        "boneId", "boneName", "boneIds", "parentBoneId", "parentBoneName", "slotId", "slotName", "attachmentName",
        "attachmentPath", "path", "name", "x", "y", "rotation", "scaleX", "scaleY", "transform", "transforms",
        "keyframes", "frame", "keyframeFrame", "endFrame", "startFrame", "value", "groupId", "groupName", "skinId",
        "skinName", "color", "drawOrder", "duration", "fps", "volume", "offsetFrames", "factor", "zoom", "forceDialog",
        "mode", "tool", "easing"};
    // clang-format on
    Json deep = Json::array();
    // Each pass wraps the previous value in a new array beside a small object: [[], {x:0}], then
    // [[[], {x:0}], {x:1}], and so on for 200 levels. It exercises code that walks or copies a
    // payload recursively.
    for (int i = 0; i < 200; ++i) deep = Json::array({deep, Json{{"x", i}}});
    const double inf = std::numeric_limits<double>::infinity();
    // clang-format off
    const std::vector<Json> hostile = {
        Json("text"), Json(""), Json(" "), Json("1"), Json::object(), Json{{"x", "y"}, {"boneId", Json::array()}},
        Json::array(), Json::array({1, "a", nullptr, Json::object()}), Json(nullptr), Json(true), Json(false),
        Json(1e300), Json(-1e300), Json(1e9 + 1), Json(1e9), Json(-1e9), Json(2147483648LL), Json(-2147483649LL),
        Json(std::numeric_limits<std::uint64_t>::max()), Json(-5), Json(0), Json(0.5), Json(-0.0), Json(1e-300),
        Json(std::nan("")), Json(inf), Json(-inf), deep};
    // clang-format on
    // The pose fields of list entries and of `transform`.
    const char* const inner[] = {"boneId", "boneName", "frame", "x", "y", "rotation", "scaleX", "scaleY", "easing"};

    // A plausible value for most of the fields above. The name variants such as boneName and
    // slotName are left out, so that the ids decide unless a shape puts a hostile name in.
    const Json base = {{"boneId", kArm},
                       {"parentBoneId", kTail},
                       {"slotId", kBody},
                       {"attachmentName", "img"},
                       {"attachmentPath", png},
                       {"path", png},
                       {"name", "n"},
                       {"x", 3},
                       {"y", 4},
                       {"rotation", 5},
                       {"frame", 5},
                       {"keyframeFrame", 7},
                       {"startFrame", 2},
                       {"endFrame", 9},
                       {"value", 2},
                       {"groupId", 0},
                       {"skinId", 1},
                       {"drawOrder", 1},
                       {"duration", 30},
                       {"fps", 12},
                       {"volume", 0.5},
                       {"offsetFrames", 2},
                       {"factor", 2},
                       {"zoom", 3},
                       {"mode", "animate"},
                       {"tool", "move"},
                       {"easing", "easeIn"},
                       {"boneIds", {kArm, kHand}},
                       {"transform", {{"x", 1}, {"scaleX", 2}}},
                       {"transforms", Json::array({{{"boneId", kArm}, {"x", 1}}})},
                       {"keyframes", Json::array({{{"boneId", kArm}, {"frame", 3}, {"x", 1}}})}};

    // With 40 fields, 28 hostile values and 9 inner fields this comes to 2 + 40 * (1 + 28) + 9 *
    // 28 = 1414 shapes, each run once for every type. A new field therefore adds 29 runs per type.
    std::vector<Json> shapes;  // every payload but its type
    shapes.push_back(Json::object());
    shapes.push_back(base);
    for (const char* f : fields) {
        Json without = base;
        // Erasing a key that base does not have does nothing, so for those fields this shape
        // simply equals base.
        without.erase(f);
        shapes.push_back(without);
        for (const Json& v : hostile) {
            Json with = base;
            with[f] = v;
            shapes.push_back(with);
        }
    }
    for (const char* f : inner) {
        for (const Json& v : hostile) {
            // Valid apart from the one field set next, so a command gets past the other fields and
            // really reads the hostile one.
            Json entry = {{"boneId", kArm}, {"frame", 3}, {"x", 1}};
            entry[f] = v;
            Json with = base;
            with["transform"] = entry;
            // The lists also mix in elements that are no objects at all: a string, a null, and
            // below a nested array where an entry is expected.
            with["transforms"] = Json::array({entry, "junk", nullptr});
            with["keyframes"] = Json::array({entry, Json::array({entry})});
            shapes.push_back(with);
        }
    }

    std::vector<std::string> faults;
    int runs = 0;
    for (const std::string& type : executor->table().types()) {
        if (skipped.contains(type)) continue;
        // Taken by reference and not const: the shapes are shared by all types, and each run
        // overwrites commandType in place instead of copying the payload.
        for (Json& payload : shapes) {
            restore();
            payload["commandType"] = type;
            // Counts the replies, because a command has to answer exactly once. The count is read
            // right after execute returns, so the answer must also have come by then.
            int calls = 0;
            Json answer;
            std::string fault;
            try {
                executor->execute(payload, [&](Json r) {
                    ++calls;
                    answer = std::move(r);
                });
            } catch (const std::exception& e) {
                // An exception becomes a fault like the others, so the sweep goes on and the
                // report still names the payload.
                fault = std::string("threw ") + e.what();
            }
            ++runs;
            if (fault.empty()) {
                // The order matters: operator[] throws on a value that is neither an object nor
                // null, so is_object comes first. A missing "ok" then reads as null and fails
                // is_boolean.
                if (calls != 1 || !answer.is_object() || !answer["ok"].is_boolean()) {
                    fault = "bad answer " + answer.dump();
                } else if (!answer["ok"].get<bool>()) {
                    // Refusing a hostile payload is fine as long as the reason is a non-empty
                    // text. A text that begins with "Internal error" counts as a fault; rfind with
                    // position 0 tests just the beginning.
                    const Json& error = answer["error"];
                    if (!error.is_string() || error.get<std::string>().empty() ||
                        error.get<std::string>().rfind("Internal error", 0) == 0)
                        fault = "error " + error.dump();
                }
            }
            if (fault.empty()) {
                // The document is checked after refusals as well as successes, since a refused
                // command must not leave a bad number behind either.
                if (const std::string wrong = numberFault(doc); !wrong.empty()) fault = "not finite or out of range: " + wrong;
            }
            // Cut to 400 characters because the deeply nested payload would flood the report. NaN
            // and infinity have no JSON form and are printed as null here.
            if (!fault.empty()) faults.push_back(fault + " after " + payload.dump().substr(0, 400));
            infos.clear();
            warnings.clear();
            errors.clear();
            // Twenty faults are enough to work with. This break leaves only the loop over the
            // shapes, so the loop over the types repeats the test.
            if (faults.size() >= 20) break;
        }
        if (faults.size() >= 20) break;
    }
    std::string listed;
    for (const std::string& f : faults) listed += f + "\n";
    EXPECT_TRUE(faults.empty()) << listed;
    // Guards against a sweep that passes because it ran nothing, for example with an empty command
    // table. One type swept in full already gives 1414 runs.
    EXPECT_GT(runs, 1000);
    // Whatever was thrown at it, the executor must not still count a command as running.
    EXPECT_EQ(executor->running(), 0);
}

// Commands that build on each other's effects (deleted, reparented, reordered and mirrored bones, moved
// and looped keys, removed slots): random sequences of plausible payloads, the document restored
// every few dozen commands.
TEST_F(ExecutorTest, RandomCommandSequencesNeverCrashAndNeverLeaveANonFiniteNumber) {
    const std::string png = writePng("random.png", 8, 8);
    for (const int f : {0, 10, 20}) key(kArm, f, f, f, f);
    doc.skeleton.addBoneGroup("arms");
    doc.skeleton.addSkin("red", "#f00");
    // Only these three parts were changed by the setup above. The editor and the camera go back to
    // default-constructed states instead of copies.
    const SkeletonState skeleton = doc.skeleton.state();
    const AnimationState animation = doc.animation.state();
    const SlotState slots = doc.slots.state();

    const std::set<std::string> skipped{"export_video", "export_sprite_sheet", "export_png_sequence", "new_project",
                                        "open_project", "save_project",        "save_project_as"};
    // Copied into a vector because the random choice below needs an index and a size.
    std::vector<std::string> types;
    for (const std::string& type : executor->table().types()) {
        if (!skipped.contains(type)) types.push_back(type);
    }
    const std::vector<Json> numbers = {0, 1, -1, 0.5, 1e9, -1e9, 1e-300, 100, 37.3, -250, 3, 7, 2};
    const std::vector<Json> names = {"root", "arm", "hand", "tail", "body", "arms", "red", "x", "default", ""};
    const std::vector<const char*> idFields = {"boneId", "parentBoneId", "slotId", "groupId", "skinId"};
    const std::vector<const char*> nameFields = {"boneName", "parentBoneName", "slotName",      "groupName",
                                                 "skinName", "name",           "attachmentName"};
    const std::vector<const char*> numberFields = {
        "x",     "y",         "rotation", "scaleX", "scaleY", "frame",        "keyframeFrame", "endFrame", "startFrame",
        "value", "drawOrder", "duration", "fps",    "volume", "offsetFrames", "factor",        "zoom"};
    // The fixed seed makes a failure repeatable: the standard fixes the output of mt19937, and the
    // helpers below use a plain remainder, not a distribution, whose results differ between
    // standard libraries.
    std::mt19937 random(20240611);
    // Returns a copy of a random element. The list must not be empty, as the size is the divisor.
    auto any = [&random](const auto& list) { return list[random() % list.size()]; };
    // Gives 0 to n - 1, for n above 0.
    auto below = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };

    std::vector<std::string> sequence;
    std::string failures;
    int failed = 0;
    // 20000 steps make 500 rounds of 40 commands, each round from the same document. Three
    // failures end the run early to keep the report readable.
    for (int step = 0; step < 20000 && failed < 3; ++step) {
        if (step % 40 == 0) {
            doc.skeleton.replace(skeleton);
            doc.animation.replace(animation);
            doc.slots.replace(slots);
            doc.editor.replace(EditorState{});
            doc.camera.replace(CameraState{});
            sequence.clear();
        }
        Json payload = command(any(types));
        // Sets between zero and five groups of fields. The same field can be drawn twice, and then
        // the later value stands.
        for (int fields = below(6); fields > 0; --fields) {
            switch (below(5)) {
            // Ids from -1 to 7, so that a negative id turns up among the plausible ones.
            case 0: payload[any(idFields)] = below(9) - 1; break;
            case 1: payload[any(nameFields)] = any(names); break;
            case 2:
            // Two of the five cases lead here, so numbers are drawn twice as often as ids or
            // names.
            case 3: payload[any(numberFields)] = any(numbers); break;
            default: {
                const Json entry = {{"boneId", below(6)}, {any(numberFields), any(numbers)}, {"frame", below(80)}};
                payload["transform"] = entry;
                // The same entry twice, so one command meets the same bone and frame again within
                // its own list.
                payload["transforms"] = Json::array({entry, entry});
                payload["keyframes"] = Json::array({entry, entry});
                payload["boneIds"] = Json::array({below(6), below(6)});
                payload["mode"] = below(2) ? "animate" : "setup";
            }
            }
        }
        // Set last and on every payload, so a command that reads a path finds a real image.
        payload["path"] = png;
        // Recorded before the command runs, so the last line of a reported sequence is the command
        // that failed.
        sequence.push_back(payload.dump());
        Json answer;
        executor->execute(payload, [&answer](Json r) { answer = std::move(r); });
        std::string fault;
        if (!answer.is_object() || !answer["ok"].is_boolean()) {
            // If no reply came, the answer is still null and is reported here.
            fault = "bad answer " + answer.dump();
        } else if (!answer["ok"].get<bool>() && answer["error"].get<std::string>().rfind("Internal error", 0) == 0) {
            fault = answer["error"];
        } else {
            // Reached after a success and after an ordinary refusal alike.
            fault = numberFault(doc);
        }
        if (!fault.empty()) {
            ++failed;
            failures += fault + " after:\n";
            for (const std::string& line : sequence) failures += "  " + line + "\n";
            sequence.clear();
        }
        infos.clear();
        warnings.clear();
        errors.clear();
    }
    EXPECT_EQ(failed, 0) << failures;
}

}  // namespace
}  // namespace quorvant::mcp
