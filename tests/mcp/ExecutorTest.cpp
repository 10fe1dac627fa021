// The agent command executor on a real document: each command row's effects in the stores, result
// members and errors; the lookup and number rules; console lines; the three exports written to real
// files; project commands with a real saved project; and a sweep of hostile payloads over every row.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "../Fixtures.h"
#include "../project/TestDoubles.h"
#include "../project/ZipEntries.h"
#include "core/Pose.h"
#include "mcp/CommandContext.h"
#include "mcp/Executor.h"
#include "mcp/Snapshot.h"
#include "project/Package.h"

namespace quorvant {
// Readable pose values in failure messages.
static void PrintTo(const PoseFields& p, std::ostream* os) {
    *os << "{x " << p.x << ", y " << p.y << ", rotation " << p.rotation << ", scale " << p.scaleX << " × "
        << p.scaleY << "}";
}
}  // namespace quorvant

namespace quorvant::mcp {
namespace {

// Turns an absent optional into JSON null, the way the answers write an absent value, so expected
// members and fingerprints can be compared without a special case.
template <class T>
Json jsonOrNull(const std::optional<T>& v) {
    return v ? Json(*v) : Json(nullptr);
}

// The command payload: `fields` with its `commandType`.
Json command(const std::string& type, Json fields = Json::object()) {
    // Set after the caller's fields, so a commandType among them is replaced by the type given
    // here. The object is taken by value, which leaves the caller's own fields as they were.
    fields["commandType"] = type;
    return fields;
}

// A file that cannot be opened reads as empty bytes. A comparison with the expected content then
// fails in the normal way, but an empty result does not tell an empty file from one that is not
// there.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Bones of the fixture's rig: root → arm → hand (a two-bone IK chain with an end), and tail, a
// second root. Slot 1 ("body") on root shows the attachment "img".
constexpr BoneId kRoot = 0;
constexpr BoneId kArm = 1;
constexpr BoneId kHand = 2;
constexpr BoneId kTail = 3;
constexpr int kBody = 1;

// Gives every test a fresh document with a small rig, an executor working on it, and lists that
// record what the executor says to the outside: information, warning and error lines and window
// events. The tests send commands through run(), ok(), failure() or runLater(), build extra
// content directly in the stores, and read the stores back. Saved files go to a temporary folder
// that is removed with the fixture, and save dialogs are answered from a script instead of being
// shown.
class ExecutorTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    Document doc;
    test::ScriptedDialogs dialogs;
    test::MemoryStore keyValues;
    // Keeps the list of recent projects in memory, so the tests neither read nor change the
    // settings of the person running them.
    RecentProjects recent{&keyValues};
    FileAccess files{dialogs};
    ProjectFlows flows{doc, files, &recent};
    std::vector<std::string> infos;
    std::vector<std::string> warnings;
    std::vector<std::string> errors;
    std::vector<std::string> events;
    // Has to stay the last member. makeExecutor() hands out the addresses of flows, files and
    // recent and callbacks that write to the lists above, so all of these must exist before it
    // runs, and the executor must be destroyed before any of them.
    std::unique_ptr<Executor> executor = makeExecutor(true);

    // Builds the rig directly in the stores, not through commands, so a test starts with an empty
    // undo history. The order of the calls matters: bones are numbered from 0 as they are added,
    // and kRoot, kArm, kHand and kTail stand for exactly these positions. World origins are root
    // (0, 0), arm (100, 0), hand (200, 0) and tail (-50, 0).
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        addBone("root", 0, 0);
        addBone("arm", 100, 0, kRoot);
        addBone("hand", 100, 0, kArm);
        addBone("tail", -50, 0);
        // Stops here if the slot did not get id 1, since every test that uses kBody would
        // otherwise fail for a reason hard to see.
        ASSERT_EQ(addPicture(kRoot, "body", "img", 8, 8, Qt::red), kBody);
        // From here the bones and their setup pose agree, which the tests rely on when they expect
        // a bone back at its setup values.
        doc.skeleton.saveSetupPose();
    }

    // Builds an executor on the fixture's document. With dialogsAvailable false it acts as the
    // headless editor does, which the save tests use. Executors made here share the document, the
    // project flows and the recorded lists, so a second one continues where the first one left
    // off.
    std::unique_ptr<Executor> makeExecutor(bool dialogsAvailable) {
        ExecutorEnvironment env;
        env.flows = &flows;
        env.files = &files;
        env.recent = &recent;
        env.dialogsAvailable = dialogsAvailable;
        env.windowEvent = [this](const std::string& e) { events.push_back(e); };
        env.info = [this](const std::string& line) { infos.push_back(line); };
        env.warning = [this](const std::string& line) { warnings.push_back(line); };
        env.error = [this](const std::string& line) { errors.push_back(line); };
        return std::make_unique<Executor>(doc, std::move(env));
    }

    // ---- running commands ----

    // The answer of a command that finishes at once.
    Json runOn(Executor& target, const Json& payload) {
        // The callback may refer to these locals because the command is expected to answer before
        // execute() returns. Commands that finish later have to go through runLater(), where the
        // answer outlives the call.
        std::optional<Json> answer;
        int calls = 0;
        target.execute(payload, [&](Json r) {
            ++calls;
            answer = std::move(r);
        });
        // Exactly one answer is part of the contract: none would leave an agent waiting, and two
        // would answer a request that is already closed.
        EXPECT_EQ(calls, 1) << payload.dump();
        // Without an answer the result is JSON null, so the caller's checks on its members fail
        // instead of ending the test program.
        return answer.value_or(Json());
    }
    Json run(const Json& payload) { return runOn(*executor, payload); }
    // The answer's members of a command that must succeed.
    Json ok(const Json& payload) {
        Json r = run(payload);
        // Reports a refusal together with the payload and the whole answer, then carries on. The
        // caller gets the answer either way and may fail again on its members.
        EXPECT_EQ(r["ok"], true) << payload.dump() << " → " << r.dump();
        return r;
    }
    // The error of a command that must fail.
    std::string failure(const Json& payload) {
        Json r = run(payload);
        EXPECT_EQ(r["ok"], false) << payload.dump() << " → " << r.dump();
        // An error that is not a string comes back as an empty text. Tests that only care that
        // there is some message can therefore check that the result is not empty.
        return r["error"].is_string() ? r["error"].get<std::string>() : std::string();
    }
    // A command that must fail with exactly `error` and leave the document as it was.
    void expectRefusedExactly(const Json& payload, const std::string& error) {
        SCOPED_TRACE(payload.dump());
        // Taken right before the command, so the comparison below covers what this command did and
        // not what the test set up earlier.
        const Json before = fingerprint();
        EXPECT_EQ(failure(payload), error);
        EXPECT_EQ(fingerprint(), before);
    }
    // The answer of a command that finishes later (exports), pumping the editor's events meanwhile.
    Json runLater(const Json& payload) {
        // Shared between this function and the callback. If the wait below gives up, the export
        // may still answer afterwards, when the locals of this function no longer exist.
        auto answer = std::make_shared<std::optional<Json>>();
        executor->execute(payload, [answer](Json r) { *answer = std::move(r); });
        // Exports run on a thread of their own, and the answer arrives through the event loop, so
        // the loop has to run while waiting. The limit of 120000 milliseconds leaves room for a
        // slow video encoder.
        EXPECT_TRUE(QTest::qWaitFor([&] { return answer->has_value(); }, 120000)) << payload.dump();
        return answer->value_or(Json());
    }

    // ---- building the document ----

    BoneId addBone(const std::string& name, double x, double y, std::optional<BoneId> parent = std::nullopt,
                   double rotation = 0, double length = 100) {
        // Fields not set here keep the defaults of Bone. The length defaults to 100 in this
        // helper, whereas the add_bone command gives 50, so tests of the command must not take
        // their expectations from here.
        Bone b;
        b.name = name;
        b.x = x;
        b.y = y;
        b.rotation = rotation;
        b.length = length;
        b.parentId = parent;
        // Goes straight to the store and skips the command's checks. Tests use this to create rigs
        // that the commands would refuse, such as bones of the same name. The id is read from the
        // bone the store returns.
        return doc.skeleton.addBone(b).id;
    }
    // A new slot `slotName` on `bone` showing a w × h picture `name` of one colour; the slot's id.
    int addPicture(BoneId bone, const char* slotName, const char* name, int w, int h, QColor color) {
        // The slot comes first because the attachment is filed under its id, and the attachment
        // comes before it is shown by name. The recorded size is that of the picture, so it is
        // drawn unscaled.
        const int id = doc.slots.addSlot(bone, slotName).id;
        Attachment a;
        a.name = name;
        a.imageData = Blob(test::pngDataUrl(w, h, color));
        a.width = w;
        a.height = h;
        doc.slots.addAttachment(id, a);
        doc.slots.setSlotAttachment(id, name);
        return id;
    }
    // Puts a key on a bone of the shown clip without going through a command. A key is inserted at
    // the current frame, so the frame is moved there and put back afterwards; the test sees the
    // same current frame as before. Scales are not set and come out as 1.
    void key(BoneId id, int frame, double x, double y = 0, double rotation = 0) {
        const int current = doc.animation.state().frame;
        doc.animation.setFrame(frame);
        LocalPose pose;
        pose.x = x;
        pose.y = y;
        pose.rotation = rotation;
        doc.animation.insertKeyframe(id, pose);
        doc.animation.setFrame(current);
    }
    // Changes the bone in the store and nothing else. A test that needs the setup pose to follow
    // saves it afterwards.
    void setBone(BoneId id, const BonePatch& patch) { doc.skeleton.updateBone(id, patch); }

    // ---- reading the document ----

    Bone bone(BoneId id) const {
        // Returns a copy, so a value read before a command can be compared with one read after it.
        // For an id of no bone the check below reports the id and a default bone is returned,
        // which keeps the test running.
        const Bone* b = doc.skeleton.state().findBone(id);
        EXPECT_TRUE(b) << "no bone " << id;
        return b ? *b : Bone{};
    }
    // The ids in the order of the bone list. That order is what reorder_bone changes and what the
    // deletions are checked against.
    std::vector<BoneId> boneOrder() const {
        std::vector<BoneId> out;
        for (const Bone& b : doc.skeleton.state().bones) out.push_back(b.id);
        return out;
    }
    // The saved setup pose of a bone, or none when it has no entry, as for a bone added to the
    // store after the last save of the setup pose.
    std::optional<SetupPoseEntry> setupOf(BoneId id) const {
        const auto& pose = doc.skeleton.state().setupPose;
        const auto it = pose.find(id);
        return it == pose.end() ? std::nullopt : std::optional<SetupPoseEntry>(it->second);
    }
    std::vector<int> keyFrames(BoneId id) const { return doc.animation.getKeyframesForBone(id); }
    // The key of a bone in the shown clip at exactly this frame, with no interpolation. A bone
    // without any keys and a bone without a key at this frame both give none. It is a copy, so it
    // stays readable after later commands.
    std::optional<Keyframe> keyAt(BoneId id, int frame) const {
        const BoneKeys* keys = doc.animation.state().keysOf(id);
        if (!keys) return std::nullopt;
        const auto it = keys->find(frame);
        return it == keys->end() ? std::nullopt : std::optional<Keyframe>(it->second);
    }
    // Points into the store's present state, or is null when there is no such slot. The tests look
    // the slot up again after each command instead of keeping the pointer.
    const Slot* slot(int id) const { return doc.slots.state().findSlot(id); }
    std::vector<Attachment> attachmentsOf(int slotId) const { return doc.slots.getAttachmentsBySlot(slotId); }
    // Compares names exactly, as the commands do for attachments, and not trimmed and case-free
    // like the names of bones and slots.
    std::optional<Attachment> attachment(int slotId, const std::string& name) const {
        for (const Attachment& a : attachmentsOf(slotId)) {
            if (a.name == name) return a;
        }
        return std::nullopt;
    }

    // Everything a command may change, the bones' world caches aside.
    Json fingerprint() const {
        // References to the stores, read within this one call. Two results can be compared with a
        // plain equality, and a mismatch prints both sides as JSON.
        const SkeletonState& sk = doc.skeleton.state();
        const AnimationState& an = doc.animation.state();
        const EditorState& ed = doc.editor.state();
        Json out = Json::object();
        Json bones = Json::array();
        for (const Bone& b : sk.bones) {
            Json j = toJson(b);
            // Computing a world placement writes to these cached fields even through a read of the
            // document. If they stayed in, a test that merely measured a bone between two
            // fingerprints would see a change that no command made.
            for (const char* cached : {"_wx", "_wy", "_wrot"}) j.erase(cached);
            bones.push_back(std::move(j));
        }
        out["bones"] = std::move(bones);
        out["setupPose"] = setupPoseToJson(sk.setupPose);
        Json groups = Json::array();
        for (const BoneGroup& g : sk.boneGroups) groups.push_back(toJson(g));
        out["groups"] = std::move(groups);
        Json skins = Json::array();
        for (const Skin& s : sk.skins) skins.push_back(toJson(s));
        out["skins"] = std::move(skins);
        out["activeSkinId"] = sk.activeSkinId;
        out["ikChainRootIds"] = sk.ikChainRootIds;
        // These are the keys of the shown clip. Other clips are not part of the fingerprint, so
        // tests that write into a clip not shown look at it through contentOf().
        out["keys"] = keyframeMapToJson(an.keyframes);
        out["frame"] = an.frame;
        out["duration"] = an.duration;
        out["fps"] = an.fps;
        out["playing"] = an.playing;
        // The audio data goes in whole, so a track exchanged for another of the same name is
        // noticed too.
        out["audio"] = Json::array({an.audioData.str(), jsonOrNull(an.audioName), an.audioVolume, an.audioOffsetFrames});
        Json slots = Json::array();
        for (const Slot& s : doc.slots.state().slots) slots.push_back(toJson(s));
        out["slots"] = std::move(slots);
        Json attachments = Json::array();
        for (const Attachment& a : doc.slots.state().attachments) attachments.push_back(toJson(a));
        out["attachments"] = std::move(attachments);
        // Both forms of the selection are listed, the single bone and the list, because a command
        // that changes one must keep the other in step. The project path is in it as well, so a
        // refused save or open cannot silently rename the project.
        out["editor"] = Json::array({ed.tool, ed.mode, jsonOrNull(ed.selectedBoneId), ed.selectedBoneIds,
                                     ed.playbackRangeStart, jsonOrNull(ed.playbackRangeEnd), ed.showHelpDialog,
                                     ed.showProjectBrowser, ed.showBoneIndicators, ed.onionSkinEnabled,
                                     ed.attachmentDragEnabled, ed.backgroundImage.str(),
                                     jsonOrNull(ed.currentProjectPath)});
        // Position and zoom only. The canvas size belongs to the window and not to what a command
        // edits, so it is left out.
        out["camera"] = Json::array({doc.camera.state().x, doc.camera.state().y, doc.camera.state().zoom});
        return out;
    }

    // A w × h PNG file in the scratch folder; its path.
    std::string writePng(const QString& name, int w, int h) const {
        // One opaque colour is enough, since the tests look at size, name and decoding, not at the
        // drawing.
        QImage image(w, h, QImage::Format_ARGB32);
        image.fill(Qt::blue);
        const QString path = dir.filePath(name);
        EXPECT_TRUE(image.save(path, "PNG"));
        return path.toStdString();
    }
    std::string writeFile(const QString& name, const QByteArray& bytes) const {
        QFile f(dir.filePath(name));
        // The file is closed when f goes out of scope at the return, so the bytes are on disk
        // before the caller passes the path to a command.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return dir.filePath(name).toStdString();
    }
    // Only builds a path inside the temporary folder. Nothing is created there, which is why tests
    // can use it for files that must not exist.
    std::string path(const char* name) const { return dir.filePath(name).toStdString(); }
};

// A copy of the bone with its world placement, computed from the bones as they are now.
Bone world(const Document& d, BoneId id) {
    // The whole list is copied, because a bone's placement depends on all of its ancestors.
    // Working on the copy leaves the cached placements in the document alone.
    const std::vector<Bone> bones = d.skeleton.state().bones;
    updateWorldTransforms(bones);
    for (const Bone& b : bones) {
        if (b.id == id) return b;
    }
    // An id of no bone is reported as a failure of the test, and the default bone keeps the
    // caller's comparisons running.
    ADD_FAILURE() << "no bone " << id;
    return Bone{};
}

namespace {

// A mono 16-bit WAV file of `samples` samples of a quiet saw tooth at 8 kHz.
QByteArray wavFile(int samples) {
    QByteArray data;
    for (int i = 0; i < samples; ++i) {
        // The values climb from 0 to 6300 in steps of 100 and start again, well inside the range
        // of a signed 16-bit sample.
        const qint16 v = static_cast<qint16>((i % 64) * 100);
        // WAV stores samples with the low byte first, so the bytes are written one by one and do
        // not depend on the machine's byte order.
        data.append(static_cast<char>(v & 0xff)).append(static_cast<char>((v >> 8) & 0xff));
    }
    // Writes a 32-bit header field low byte first. The size 1636, for example, becomes the bytes
    // 64 06 00 00.
    const auto u32 = [](quint32 v) {
        QByteArray b(4, 0);
        for (int i = 0; i < 4; ++i) b[i] = static_cast<char>((v >> (8 * i)) & 0xff);
        return b;
    };
    const auto u16 = [](quint16 v) { return QByteArray(1, static_cast<char>(v & 0xff)) + QByteArray(1, static_cast<char>(v >> 8)); };
    // The outer size counts everything after the first eight bytes, which is 36 bytes of header
    // plus the samples. 800 samples are 1600 bytes of data, give 1636 here and a file of 1644
    // bytes. The byte rate of 16000 is 8000 samples of two bytes each; the sizes must agree with
    // the data or a reader would cut or refuse the sound.
    QByteArray out = "RIFF" + u32(36 + data.size()) + "WAVE" + "fmt " + u32(16) + u16(1) + u16(1) + u32(8000) +
                     u32(16000) + u16(2) + u16(16) + "data" + u32(data.size());
    return out + data;
}

// The share of pixels that are not fully transparent.
double coverage(const QImage& image) {
    // Converted first so that each pixel is one 32-bit value with an alpha part, whatever format
    // the decoder chose. The row access below depends on that layout.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    long long seen = 0;
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        // Any alpha above 0 counts as one seen pixel, so faint antialiased edges are included.
        for (int x = 0; x < argb.width(); ++x) seen += qAlpha(line[x]) > 0;
    }
    // The image must have at least one pixel, or this divides zero by zero. The sizes are widened
    // to double before they are multiplied.
    return double(seen) / (double(argb.width()) * argb.height());
}

// Decodes the picture in a render_frame answer. When the answer has no data the result is a null
// image, which then differs in size from what the test expects.
QImage pngOf(const Json& answer) {
    const QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(answer.value("data", std::string())));
    return QImage::fromData(bytes, "PNG");
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Dispatch, answers and console lines

TEST_F(ExecutorTest, UnknownCommandsAreWarnedAboutAndAnsweredWithAnError) {
    const Json before = fingerprint();
    // The payload as sent and the start of the message that must come back. When the type is a
    // string, the nearest command names may follow it.
    struct Case {
        Json payload;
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
        // The last four payloads have no usable type: a number, no type member at all, a bare
        // string and null. All of them must be answered in the same form as a mistyped command,
        // with the type reported as unknown.
        const Json answer = run(c.payload);
        EXPECT_EQ(answer["ok"], false);
        // A type that is a string is answered with the nearest commands (a typo is among them).
        const std::string error = answer.value("error", std::string());
        EXPECT_TRUE(error == c.error || error.starts_with(c.error + " (the nearest are: ")) << error;
        // The list was emptied before the command, so this also checks that there is one warning
        // and not more. It holds the full payload, from which the sender's mistake can be read.
        EXPECT_EQ(warnings, (std::vector<std::string>{"Unknown MCP command received: " + c.payload.dump()}));
    }
    // The suggestions are ordered by likeness and ignore case, so the exact lower-case name stands
    // first.
    EXPECT_EQ(failure(command("ADD_BONE")), "Unknown MCP command: ADD_BONE (the nearest are: add_bone, add_slot, rename_bone, set_mode, delete_bone, redo)");
    // A list is a batch: its entries must be commands.
    EXPECT_EQ(failure(Json::array({"add_bone"})), "Batch entry 0 (no commandType) is not a command object; nothing in the batch was applied");
    EXPECT_TRUE(infos.empty());
    // None of these payloads, the batch included, may have touched the document.
    EXPECT_EQ(fingerprint(), before);
}

// Every successful command writes one line made of a label and its result without the ok member.
// Related commands share a label: mirror_vertical is logged under mirror with its axis, and
// clear_bone_parent under set_bone_parent with a null parent. Anyone who searches the console
// relies on these labels.
TEST_F(ExecutorTest, ConsoleLinesCarryTheRowLabelAndTheResult) {
    struct Case {
        Json payload;
        std::string line;
    };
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
    // All cases run on the same document, one after another, so an earlier one may shape the ids a
    // later one reports.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload.dump());
        infos.clear();
        ok(c.payload);
        EXPECT_EQ(infos, (std::vector<std::string>{c.line}));
    }

    // A failed command writes an error line and no information line.
    infos.clear();
    const std::string missing = "Bone not found for rename_bone: no bone has id 99; the bones are: root (id 0), arm (id 1), hand (id 2), tail (id 3)";
    EXPECT_EQ(failure(command("rename_bone", {{"boneId", 99}, {"name", "x"}})), missing);
    EXPECT_TRUE(infos.empty());
    // No error was written by the cases above either, since this list is compared whole and was
    // not emptied in between.
    EXPECT_EQ(errors, (std::vector<std::string>{"MCP command rename_bone failed: " + missing}));

    // A long string in a result (the audio track's data URL) is cut in the line, not in the answer.
    const std::string track = "data:audio/wav;base64," + std::string(5000, 'A');
    // Set directly in the store, so the text does not have to be a playable sound. It is 5022
    // characters long: 22 of prefix and 5000 of filler.
    doc.animation.setAudioTrack(Blob(track), "beep.wav");
    infos.clear();
    Json r = ok(command("set_audio_volume", {{"volume", 0.5}}));
    // The answer itself carries the track uncut; shortening is a matter of the console line alone.
    EXPECT_EQ(r["audioData"], track);
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].rfind("MCP audio: {", 0), 0u) << infos[0];
    EXPECT_LT(infos[0].size(), 600u);
    // The line still tells how long the text was, 5022 characters here, so a shortened value can
    // be recognised as such.
    EXPECT_NE(infos[0].find("(" + std::to_string(track.size()) + " characters)"), std::string::npos) << infos[0];
}

// ---------------------------------------------------------------------------------------------------
// Lookups

TEST_F(ExecutorTest, BonesAreFoundByIdElseByTrimmedCaseFreeNameNeverFallingBackFromAnId) {
    // Gets id 4. The store accepts the repeated name, where the command would refuse it, and this
    // lets the first case show that the earlier bone wins.
    addBone("Arm", 5, 5);  // a second bone of the same name, later in the list
    struct Case {
        Json fields;
        Json selected;
    };
    // The rule the table walks through: if boneId is a number it alone decides, even when no bone
    // can have it, and the name beside it is not consulted. Text or null in boneId counts as not
    // given, and then the name is used. An empty, blank or partial name matches nothing.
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields.dump());
        // Another bone is selected before each case. A null result then proves that the selection
        // was cleared, and a match that it was moved.
        doc.editor.selectBone(kTail);
        // select_bone succeeds even when nothing matches, which makes it a way to observe the
        // lookup itself without an error in between.
        EXPECT_EQ(ok(command("select_bone", c.fields))["selectedBoneId"], c.selected);
        EXPECT_EQ(jsonOrNull(doc.editor.state().selectedBoneId), c.selected);
    }
}

TEST_F(ExecutorTest, SlotsGroupsAndSkinsFollowTheirLookupRules) {
    // Slots: id, else trimmed case-free name; an id of no slot does not fall back.
    EXPECT_EQ(ok(command("update_slot", {{"slotName", " BODY "}}))["slotId"], kBody);
    // The name given is right, but the id was given too and decides. Falling back would edit a
    // slot the sender did not mean.
    EXPECT_EQ(failure(command("update_slot", {{"slotId", 7}, {"slotName", "body"}})), "Slot not found: no slot has id 7; the slots are: body (id 1)");

    // Groups: by id, else trimmed case-free name; an id of no group fails (no fallback to the name).
    ok(command("create_bone_group", {{"name", "Arms"}}));
    // Ids start at 0 for groups, so a lookup that took 0 for an absent id would fail here.
    EXPECT_EQ(ok(command("assign_bone_to_group", {{"groupName", "  arms "}, {"boneId", kArm}}))["groupId"], 0);
    EXPECT_EQ(doc.skeleton.state().boneGroups.at(0).boneIds, (std::vector<BoneId>{kArm}));
    EXPECT_EQ(failure(command("assign_bone_to_group", {{"groupId", 77}, {"groupName", "arms"}, {"boneId", kArm}})),
              "Bone group not found: no bone group has id 77; the groups are: Arms (id 0)");
    EXPECT_EQ(doc.skeleton.state().boneGroups.at(0).boneIds, (std::vector<BoneId>{kArm})) << "left where it was";
    // A fraction is still a number and so counts as a given id. It is reported as it was sent.
    EXPECT_EQ(failure(command("rename_bone_group", {{"groupId", 0.5}, {"groupName", "arms"}, {"name", "x"}})),
              "Bone group not found: no bone group has id 0.5; the groups are: Arms (id 0)");

    // Skins: the same rule.
    ok(command("create_skin", {{"name", "Red"}}));
    // The default skin holds id 0, so the first one created is 1.
    EXPECT_EQ(ok(command("set_active_skin", {{"skinName", " red "}}))["skinId"], 1);
    EXPECT_EQ(doc.skeleton.state().activeSkinId, 1);
    EXPECT_EQ(failure(command("set_active_skin", {{"skinId", 42}, {"skinName", "red"}})),
              "Skin not found: no skin has id 42; the skins are: default (id 0), Red (id 1)");
    // The failed command left the skin chosen before it active.
    EXPECT_EQ(doc.skeleton.state().activeSkinId, 1);
}

TEST_F(ExecutorTest, BoneListsDropRepeatsKeepUnknownIdsAndElseUseTheSingleBone) {
    // The fields sent, the list they must select, and the single selected bone, which is the last
    // of that list or null when it is empty.
    struct Case {
        Json fields;
        Json selectedIds;
        Json selected;
    };
    // A list is cleaned entry by entry: repeats are dropped with the first place kept, entries
    // that are not whole numbers go, and an unknown id such as 99 stays. In the second case hand
    // survives, so the boneId beside the list is not used. An empty array or a text in boneIds
    // counts as no list and hands over to the single bone.
    const Case cases[] = {
        {{{"boneIds", {kHand, kHand, 99, kArm, kHand}}}, {kHand, 99, kArm}, kArm},
        {{{"boneIds", {kHand, "x", 1.5, nullptr}}, {"boneId", kTail}}, {kHand}, kHand},
        {{{"boneIds", Json::array()}, {"boneName", " TAIL"}}, {kTail}, kTail},
        {{{"boneIds", "1,2"}, {"boneId", kArm}}, {kArm}, kArm},
        {{{"boneName", "nobody"}}, Json::array(), nullptr},
        {Json::object(), Json::array(), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields.dump());
        // Selects root, which no case expects, so a command that did nothing would be noticed.
        doc.editor.selectBone(kRoot);
        Json r = ok(command("select_multiple_bones", c.fields));
        EXPECT_EQ(r["selectedBoneIds"], c.selectedIds);
        EXPECT_EQ(r["selectedBoneId"], c.selected);
        EXPECT_EQ(Json(doc.editor.state().selectedBoneIds), c.selectedIds);
        EXPECT_EQ(jsonOrNull(doc.editor.state().selectedBoneId), c.selected);
    }
}

// ---------------------------------------------------------------------------------------------------
// Errors: each fails the command, writes its error line and leaves the document as it was

struct ErrorCase {
    Json payload;
    // The full message or its beginning. The loops below also accept text after it, set off by a
    // colon, a semicolon or an opening bracket, where the command lists what does exist.
    std::string error;
};

// The same rule across the whole command table: a reference that finds nothing is an error, never
// a silent success and never a partial edit. The payloads are otherwise complete, so the lookup is
// the thing that fails. Several also give a valid name beside an unknown id, which must not rescue
// them.
TEST_F(ExecutorTest, CommandsWhoseReferenceFindsNothingFailAndChangeNothing) {
    ok(command("create_bone_group", {{"name", "arms"}}));
    ok(command("create_skin", {{"name", "red"}}));
    // A group, a skin, a key and a real picture exist, so none of the cases can fail merely
    // because the document or the disk holds nothing to work with.
    key(kArm, 0, 100);
    const std::string png = writePng("pic.png", 4, 4);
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
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.payload.dump());
        // Taken anew for each case, so a change is reported under the payload that caused it.
        const Json before = fingerprint();
        errors.clear();
        infos.clear();
        // The message, then (after a colon) what there is instead.
        const std::string error = failure(c.payload);
        // Prefix matching needs one of these separators. Without it, a message that merely starts
        // with the same words, such as a longer command name, would pass as well.
        EXPECT_TRUE(error == c.error || error.starts_with(c.error + ": ") || error.starts_with(c.error + "; ") ||
                    error.starts_with(c.error + " (")) << error;
        // The console names the type that was sent, while the message may name the command that
        // shares the work: add_keyframe_for_specific_bone is logged under its own name with a
        // message about set_keyframe.
        const std::string type = c.payload["commandType"];
        EXPECT_EQ(errors, (std::vector<std::string>{"MCP command " + type + " failed: " + error}));
        EXPECT_TRUE(infos.empty());
        EXPECT_EQ(fingerprint(), before);
    }
}

// Here the references are good, and the command refuses what it is told to do: names that are
// blank, parents that would close a loop, values that are absent or of the wrong type, numbers out
// of range. As above, each refusal must leave the document untouched.
TEST_F(ExecutorTest, CommandsRefusingTheirInputFailAndChangeNothing) {
    key(kArm, 0, 100);
    ok(command("create_bone_group", {{"name", "arms"}}));
    ok(command("create_skin", {{"name", "red"}}));
    // A chain whose bones have no length and sit on one point: no solve can turn it.
    const BoneId flat = addBone("flat", 300, 300, std::nullopt, 0, 0);
    addBone("flatChild", 0, 0, flat, 0, 0);
    // The name says picture and the content is text, so the refusal has to come from decoding and
    // not from the extension.
    const std::string text = writeFile("notes.png", "not an image");
    const std::string missing = path("missing.png");
    // The order matters for cases that have two faults. A duplicate from frame 999 names the key
    // that is not there, and the number limit is checked inside transform and inside list entries
    // too. The limit of 1e9 itself is allowed, so the table uses 1e9 + 1 as the nearest refused
    // value.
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
    // The checks are kept in a lambda because two more refusals depend on the mode and are sent
    // after the table.
    auto expectRefused = [&](const ErrorCase& c) {
        SCOPED_TRACE(c.payload.dump());
        const Json before = fingerprint();
        errors.clear();
        // The message, then (after a colon) what there is instead.
        const std::string error = failure(c.payload);
        EXPECT_TRUE(error == c.error || error.starts_with(c.error + ": ") || error.starts_with(c.error + "; ") ||
                    error.starts_with(c.error + " (")) << error;
        const std::string type = c.payload["commandType"];
        EXPECT_EQ(errors, (std::vector<std::string>{"MCP command " + type + " failed: " + error}));
        EXPECT_EQ(fingerprint(), before);
    };
    for (const ErrorCase& c : cases) expectRefused(c);

    // Parent links change in setup mode only.
    ok(command("set_mode", {{"mode", "animate"}}));
    // Hand and tail are both valid here and the same change works in setup mode, so the mode alone
    // is what refuses it.
    expectRefused({command("set_bone_parent", {{"boneId", kHand}, {"parentBoneId", kTail}}),
                   "Parent relationships can only be changed in Setup mode"});
    expectRefused({command("clear_bone_parent", {{"boneId", kHand}}),
                   "Parent relationships can only be changed in Setup mode"});
    ok(command("set_mode", {{"mode", "setup"}}));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(path("s.zip"))));
    // None of the refused exports got as far as starting its thread.
    EXPECT_EQ(executor->running(), 0);

    // Read failures pass the file layer's error on.
    EXPECT_FALSE(failure(command("set_background", {{"path", missing}})).empty());
    EXPECT_FALSE(failure(command("create_attachment", {{"slotId", kBody}, {"path", missing}})).empty());
    // A folder is given where a sound file is expected. The wording belongs to the file layer, so
    // only the presence of a message is checked.
    EXPECT_FALSE(failure(command("set_audio_track", {{"path", dir.path().toStdString()}})).empty());
}

// ---------------------------------------------------------------------------------------------------
// Bone commands

TEST_F(ExecutorTest, AddBoneTakesItsFieldsOrTheirDefaultsAndSelectsTheBone) {
    // With this skin active, each new bone must carry skin id 1 instead of the default 0.
    ok(command("create_skin", {{"name", "red"}}));
    ok(command("set_active_skin", {{"skinId", 1}}));
    struct Case {
        Json fields;
        Json expected;  // members of the new bone record
    };
    // In the first case x and y come from the command itself, although transform holds an x of 99,
    // while rotation and scales come from transform first: 30 beats 10. Arm stands at 100, so a
    // local x of 10 gives a world x of 110. value is the length; 0 falls back to 50, whereas -20
    // is kept. Without a usable name the bone is called after its id, and a parent id wins over a
    // parent name.
    const Case cases[] = {
        {{{"name", "  elbow "}, {"x", 10}, {"y", 20}, {"value", 80}, {"rotation", 10},
          {"transform", {{"rotation", 30}, {"scaleX", 2}, {"x", 99}}}, {"parentBoneName", " ARM "}},
         {{"id", 4}, {"name", "elbow"}, {"parentId", kArm}, {"x", 10}, {"y", 20}, {"rotation", 30}, {"scaleX", 2},
          {"scaleY", 1}, {"length", 80}, {"skinId", 1}, {"worldX", 110}, {"worldY", 20}, {"worldRotation", 30}}},
        {Json::object(),
         {{"id", 5}, {"name", "bone_5"}, {"parentId", nullptr}, {"x", 0}, {"y", 0}, {"rotation", 0}, {"scaleX", 1},
          {"scaleY", 1}, {"length", 50}, {"skinId", 1}}},
        {{{"name", " "}, {"rotation", 45}, {"value", 0}, {"parentBoneId", kRoot}, {"parentBoneName", "ghost"}},
         {{"id", 6}, {"name", "bone_6"}, {"parentId", kRoot}, {"rotation", 45}, {"length", 50}, {"worldRotation", 45}}},
        {{{"value", -20}, {"x", "5"}, {"transform", {{"scaleY", 0.5}}}},
         {{"id", 7}, {"x", 0}, {"length", -20}, {"scaleX", 1}, {"scaleY", 0.5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields.dump());
        Json added = ok(command("add_bone", c.fields))["bone"];
        // Only the members listed for the case are compared, so a case can stay short and name
        // just what it is about.
        for (const auto& [member, value] : c.expected.items()) EXPECT_EQ(added[member], value) << member;
        const BoneId id = added["id"];
        // New bones go to the end of the list. A command that put them elsewhere would change the
        // drawing order of the bone list in the editor.
        ASSERT_EQ(boneOrder().back(), id);
        // The bone as the state lists it: its record, with its world placement under the state's names
        // in place of the cached world fields.
        Json record = toJson(bone(id));
        for (const char* cached : {"_wx", "_wy", "_wrot"}) {
            EXPECT_FALSE(added.contains(cached)) << cached;
            record.erase(cached);
        }
        for (const char* world : {"worldX", "worldY", "worldRotation"}) added.erase(world);
        // With the world members removed, the answer must equal the stored record member for
        // member, so the two cannot drift apart when a field is added to Bone.
        EXPECT_EQ(record, added);
        EXPECT_EQ(doc.editor.state().selectedBoneId, id);
        const auto setup = setupOf(id);
        ASSERT_TRUE(setup);
        // The setup pose is written together with the bone. Otherwise entering animate mode would
        // have no rest pose for it.
        EXPECT_EQ(static_cast<const PoseFields&>(*setup), bone(id).pose());
    }
}

// A person adds a bone and a slot on it, and the agent's undo takes the bone back to the person's last
// step (its slot and the id counter go back with it): the next add_bone starts bare, without the undone
// bone's slot or keys, and a save holds nothing of the bone that is gone.
TEST_F(ExecutorTest, ANewBoneNeverAdoptsTheSlotOfABoneThatWasUndone) {
    doc.history.captureSnapshot();  // the person's last step
    // Gets id 4, the next free one. The slot and the key below are filed under that number, not
    // under the bone itself.
    const BoneId gone = addBone("hat", 0, 0);
    doc.slots.addSlot(gone, "hat_slot");  // the person's upload
    key(gone, 3, 0, 0, 9);
    ok(command("undo"));
    ASSERT_FALSE(doc.skeleton.state().findBone(gone));
    // Because the counter goes back, the next bone is given the id of the undone one. That reuse
    // is what would hand it any slot or key still filed under 4.
    ASSERT_EQ(doc.skeleton.state().boneIdCounter, gone) << "undo put the counter back";
    EXPECT_TRUE(doc.slots.getSlotsByBone(gone).empty()) << "and the bone's slot with it";
    const Json added = ok(command("add_bone"))["bone"];
    EXPECT_EQ(added["name"], "bone_" + added["id"].dump()) << "named after the id it really has";
    EXPECT_TRUE(doc.slots.getSlotsByBone(added["id"].get<BoneId>()).empty());
    // No entry at all, not an empty one: the key made at frame 3 must not reach the new bone
    // either.
    EXPECT_FALSE(doc.animation.state().keysOf(added["id"].get<BoneId>()));

    const std::string file = path("saved.qvp");
    ok(command("save_project", {{"path", file}}));
    QFile saved(QString::fromStdString(file));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // Reads the file back through the project's own reader, so the check covers what is really
    // stored and not just what the stores hold.
    const auto document = readDocument(saved.readAll(), "saved.qvp");
    ASSERT_TRUE(document) << document.error();
    for (const Json& slot : (*document)["slots"]) EXPECT_NE(slot["boneId"], gone) << slot.dump();
    // The file writes bone ids as text, since they are member names of a JSON object.
    EXPECT_FALSE((*document)["keyframes"].contains(std::to_string(gone)));
}

TEST_F(ExecutorTest, RenameDeleteAndReorderBones) {
    EXPECT_EQ(ok(command("rename_bone", {{"boneName", "ARM"}, {"name", "  upper arm "}})),
              (Json{{"ok", true}, {"boneId", kArm}, {"name", "upper arm"}}));
    EXPECT_EQ(bone(kArm).name, "upper arm");

    // Reordering: value rounded and limited to the list; absent keeps the place.
    const SkeletonState rig = doc.skeleton.state();
    struct Case {
        Json fields;
        int from, to;
        std::vector<BoneId> order;
    };
    // The target index is rounded and then held within 0 to 3: 1.5 becomes 2, 99 becomes 3 and -4
    // becomes 0. It counts in the list after the bone was taken out, so root moved to 2 ends
    // behind arm and hand. A value given as text is no value and the bone keeps its place.
    const Case cases[] = {
        {{{"boneId", kTail}, {"value", 0}}, 3, 0, {kTail, kRoot, kArm, kHand}},
        {{{"boneId", kRoot}, {"value", 99}}, 0, 3, {kArm, kHand, kTail, kRoot}},
        {{{"boneId", kHand}, {"value", -4}}, 2, 0, {kHand, kRoot, kArm, kTail}},
        {{{"boneId", kRoot}, {"value", 1.5}}, 0, 2, {kArm, kHand, kRoot, kTail}},
        {{{"boneId", kArm}, {"value", "3"}}, 1, 1, {kRoot, kArm, kHand, kTail}},
        {{{"boneId", kArm}}, 1, 1, {kRoot, kArm, kHand, kTail}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields.dump());
        doc.skeleton.replace(rig);
        Json r = ok(command("reorder_bone", c.fields));
        EXPECT_EQ(r["fromIndex"], c.from);
        EXPECT_EQ(r["toIndex"], c.to);
        EXPECT_EQ(boneOrder(), c.order);
    }

    doc.skeleton.replace(rig);
    // Hand is arm's child, not the bone named in the command. Selecting it checks that the
    // selection is cleaned for the whole branch.
    doc.editor.selectBone(kHand);
    EXPECT_EQ(ok(command("delete_bone", {{"boneId", kArm}}))["boneId"], kArm);
    EXPECT_EQ(boneOrder(), (std::vector<BoneId>{kRoot, kTail}));  // with its child
    // The selected child went with it: nothing is left selected that is gone.
    EXPECT_TRUE(doc.editor.state().selectedBoneIds.empty());
    EXPECT_EQ(doc.editor.state().selectedBoneId, std::nullopt);
}

// delete_bone takes the bone's branch with everything on it, or with keepChildren gives the children to
// its parent where they stand; either way one agent step that undo takes back.
TEST_F(ExecutorTest, DeleteBoneTakesTheBranchOrKeepsTheChildrenWhereTheyStand) {
    // The turn and the scale make hand's local values useless under another parent. Keeping it in
    // place therefore needs new local values and cannot be met by changing the parent link alone.
    setBone(kArm, BonePatch{.rotation = 30, .scaleX = 2});
    doc.skeleton.saveSetupPose();
    // Slot, keys in the shown clip and a key in a second clip hang on the child, so each place
    // that refers to a bone by id is covered.
    const int handSlot = doc.slots.addSlot(kHand, "hand_slot").id;
    key(kHand, 0, 100);
    key(kHand, 10, 120, 0, 45);
    ok(command("create_clip", {{"name", "wave"}}));
    key(kHand, 5, 90, 10);
    // Puts wave out of sight again. Its keys are now the ones that an edit of the shown clip alone
    // would overlook.
    ok(command("set_active_clip", {{"clip", "animation"}}));
    const Json before = fingerprint();
    // Where hand's origin stands in the given clip at the given frame, worked out from the clip's
    // keys and the setup pose. Nothing is shown or changed for it, so it can be asked before and
    // after the deletion.
    const auto worldOfHand = [&](int clip, int frame) {
        const AnimationState& an = doc.animation.state();
        for (const Bone& b : poseAtFrame(doc.skeleton.state().bones, an.contentOf(clip).keyframes, doc.skeleton.state().setupPose, frame))
            if (b.id == kHand) return Point{b._wx, b._wy};
        return Point{};
    };

    Json r = ok(command("delete_bone", {{"boneName", "arm"}}));
    EXPECT_EQ(r["deletedBoneIds"], (Json{kArm, kHand}));
    // The member is absent, not empty, when the children are deleted along with the bone.
    EXPECT_FALSE(r.contains("reparentedBoneIds"));
    EXPECT_EQ(boneOrder(), (std::vector<BoneId>{kRoot, kTail}));
    EXPECT_FALSE(slot(handSlot));
    EXPECT_TRUE(keyFrames(kHand).empty());
    EXPECT_FALSE(doc.animation.state().contentOf(1).keyframes.contains(kHand)) << "the parked clip's keys go too";
    ok(command("undo"));
    // One undo brings back the whole branch with its slot and keys. The fingerprint covers the
    // shown clip; the wave clip is measured further down.
    EXPECT_EQ(fingerprint(), before);
    ASSERT_TRUE(slot(handSlot));

    updateWorldTransforms(doc.skeleton.state().bones);
    // Measured in setup mode right after the undo, and the reference for the comparison below. The
    // caches have to be refreshed first, as the undo put other bones in place.
    const Point setupBefore{bone(kHand)._wx, bone(kHand)._wy};
    // One frame from each clip, taken before the deletion and compared again after it.
    const Point at10 = worldOfHand(0, 10), inWave = worldOfHand(1, 5);
    r = ok(command("delete_bone", {{"boneId", kArm}, {"keepChildren", true}}));
    EXPECT_EQ(r["deletedBoneIds"], (Json{kArm}));
    EXPECT_EQ(r["reparentedBoneIds"], (Json{kHand}));
    // Hand moves up into the place arm left and is not added at the end.
    EXPECT_EQ(boneOrder(), (std::vector<BoneId>{kRoot, kHand, kTail}));
    EXPECT_EQ(bone(kHand).parentId, kRoot);
    ASSERT_TRUE(slot(handSlot)) << "the child keeps its slot";
    updateWorldTransforms(doc.skeleton.state().bones);
    EXPECT_NEAR(bone(kHand)._wx, setupBefore.x, 1e-9);
    EXPECT_NEAR(bone(kHand)._wy, setupBefore.y, 1e-9);
    // The keys themselves have to be rewritten for the new parent. With the old local values the
    // setup pose would look right and the animation would jump.
    EXPECT_NEAR(worldOfHand(0, 10).x, at10.x, 1e-9);
    EXPECT_NEAR(worldOfHand(0, 10).y, at10.y, 1e-9);
    EXPECT_NEAR(worldOfHand(1, 5).x, inWave.x, 1e-9);
    EXPECT_NEAR(worldOfHand(1, 5).y, inWave.y, 1e-9);
    ok(command("undo"));
    EXPECT_EQ(fingerprint(), before);
}

// Bone names are unique: a name another bone has is refused, the nearest free one suggested; names of
// bones, slots, attachments, groups and skins have at most 200 characters.
TEST_F(ExecutorTest, NamesAreUniqueForBonesAndAtMost200Characters) {
    // Takes the first name that would be suggested, so the proposal for arm has to go on to arm_3.
    addBone("arm_2", 0, 0);
    EXPECT_EQ(failure(command("rename_bone", {{"boneId", kHand}, {"name", " arm "}})),
              "There is already a bone named \"arm\" (id 1); \"arm_3\" is free");
    EXPECT_EQ(bone(kHand).name, "hand");
    EXPECT_EQ(failure(command("rename_bone", {{"boneId", kHand}, {"name", "tail"}})),
              "There is already a bone named \"tail\" (id 3); \"tail_2\" is free");
    // Renaming a bone to the name it already has is no clash, since the search for a duplicate
    // leaves the bone itself out.
    EXPECT_EQ(ok(command("rename_bone", {{"boneId", kArm}, {"name", "arm"}}))["name"], "arm") << "its own name is free to it";
    EXPECT_EQ(failure(command("add_bone", {{"name", "root"}})), "There is already a bone named \"root\" (id 0); \"root_2\" is free");
    // Five bones: the fixture's four and arm_2. The refused add_bone left none behind.
    EXPECT_EQ(boneOrder().size(), 5u);
    // The default name is never one a bone has: the next id is 6, but bone_6 is taken.
    EXPECT_EQ(addBone("bone_6", 0, 0), 5);
    // The new bone has id 6, but bone_6 is in use, so the default name counts up to the next free
    // one.
    EXPECT_EQ(ok(command("add_bone"))["bone"]["name"], "bone_7");

    const std::string longest(200, 'x');
    // The two accented letters take two bytes each. A limit counted in bytes would report 203 and
    // would also cut such names short of 200 letters.
    const std::string tooLong = std::string(199, 'x') + "\u00e9\u00e9";  // 201 characters, 203 bytes
    EXPECT_EQ(ok(command("rename_bone", {{"boneId", kHand}, {"name", longest}}))["name"], longest);
    EXPECT_EQ(failure(command("rename_bone", {{"boneId", kHand}, {"name", tooLong}})),
              "A bone's name has at most 200 characters; this one has 201");
    // One command for each kind of named thing, with the noun its message starts with.
    const struct {
        Json command;
        std::string what;
    } refused[] = {
        {command("add_bone", {{"name", tooLong}}), "A bone"},
        {command("add_slot", {{"boneId", kTail}, {"name", tooLong}}), "A slot"},
        {command("rename_slot", {{"slotId", kBody}, {"name", tooLong}}), "A slot"},
        {command("update_attachment", {{"slotId", kBody}, {"attachmentName", "img"}, {"name", tooLong}}), "An attachment"},
        {command("create_attachment", {{"slotId", kBody}, {"attachmentName", tooLong}, {"data", test::pngDataUrl(4, 4, Qt::red)}}), "An attachment"},
        {command("create_bone_group", {{"name", tooLong}}), "A group"},
        {command("create_skin", {{"name", tooLong}}), "A skin"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.command.dump().substr(0, 60));
        // Taken inside the loop, so a create command that fails on the name must not leave its new
        // slot, group or skin behind.
        const Json unchanged = fingerprint();
        EXPECT_EQ(failure(c.command), c.what + "'s name has at most 200 characters; this one has 201");
        EXPECT_EQ(fingerprint(), unchanged);
    }
    // Exactly 200 characters is still accepted, which fixes the limit from the other side.
    const int group = ok(command("create_bone_group", {{"name", longest}}))["group"]["id"];
    EXPECT_EQ(failure(command("rename_bone_group", {{"groupId", group}, {"name", tooLong}})), "A group's name has at most 200 characters; this one has 201");
    EXPECT_EQ(failure(command("rename_skin", {{"skinId", 0}, {"name", tooLong}})), "A skin's name has at most 200 characters; this one has 201");
}

// transform and the command's own members are two ways to give the same pose and are not mixed.
// When transform is there it is the only source. In setup mode the values go to the bone and to
// its setup pose, and the bone becomes the selected one.
TEST_F(ExecutorTest, SetBoneTransformReadsTransformElseItsOwnMembers) {
    // Setup mode: the bone and its setup pose take the values; absent ones stay.
    EXPECT_EQ(ok(command("set_bone_transform",
                         {{"boneName", " ARM "}, {"transform", {{"x", 5}, {"rotation", 30}}}, {"y", 77}})),
              (Json{{"ok", true}, {"boneId", kArm}}));
    EXPECT_EQ(bone(kArm).pose(), (PoseFields{5, 0, 30, 1, 1}));  // `y` beside `transform` is not read
    EXPECT_EQ(static_cast<PoseFields>(*setupOf(kArm)), (PoseFields{5, 0, 30, 1, 1}));
    EXPECT_EQ(doc.editor.state().selectedBoneId, kArm);

    ok(command("set_bone_transform", {{"boneId", kArm}, {"x", 7}, {"scaleY", 2}, {"rotation", "9"}}));
    // The rotation given as text is ignored, so the 30 of the earlier command stays while x and
    // scaleY change.
    EXPECT_EQ(bone(kArm).pose(), (PoseFields{7, 0, 30, 1, 2}));
    EXPECT_EQ(static_cast<PoseFields>(*setupOf(kArm)), (PoseFields{7, 0, 30, 1, 2}));

    ok(command("set_bone_transform", {{"boneId", kArm}, {"x", 1e9}, {"y", -1e9}}));  // the limit itself is fine
    EXPECT_EQ(bone(kArm).x, 1e9);
    EXPECT_EQ(bone(kArm).y, -1e9);

}

// In animate mode the frame's keys (or the setup pose of a bone without keys) pose the bones again at
// once: a transform that would be lost at once is refused, saying why and what to use instead.
TEST_F(ExecutorTest, SetBoneTransformInAnimateModeSaysWhenThePoseWouldNotStay) {
    // Three situations at frame 10: hand has no keys, arm has a key elsewhere, and tail has one at
    // frame 0 that is used further down. The refusal gives a different reason for each.
    key(kTail, 0, -50);
    key(kArm, 20, 100);
    const BoneId loose = addBone("loose", 7, 7);  // in no setup pose until animate mode saves it
    ok(command("set_mode", {{"mode", "animate"}}));
    ASSERT_TRUE(setupOf(loose)) << "entering animate mode keeps every bone's setup pose";
    ok(command("set_frame", {{"frame", 10}}));
    // The advice that ends the single-bone messages. The list command has its own wording, as it
    // points to set_multiple_keyframes instead.
    const std::string instead = ". Nothing was changed: use set_keyframe to key the pose at this frame, or set_mode setup to change the setup pose";
    const ErrorCase refused[] = {
        {command("set_bone_transform", {{"boneId", kHand}, {"x", 3}}),
         "In animate mode set_bone_transform changes no pose: hand has no keys, so it stands in its setup pose" + instead},
        {command("set_bone_transform", {{"boneId", kArm}, {"transform", {{"rotation", 90}}}}),
         "In animate mode set_bone_transform changes no pose: arm has no key at frame 10: its keys at frames 20 pose it" + instead},
        {command("set_bone_transform", {{"boneId", kHand}, {"x", 3}, {"length", 20}}),
         "In animate mode set_bone_transform changes no pose: hand has no keys, so it stands in its setup pose" + instead +
             " (the length alone may be set in any mode)"},
        {command("set_multiple_bone_transforms", {{"transforms", {{{"boneId", kHand}, {"x", 1}}, {{"boneId", loose}, {"x", 2}}, {{"boneId", kArm}, {"y", 4}}}}}),
         "In animate mode set_multiple_bone_transforms changes no pose: hand has no keys, so it stands in its setup pose; loose has no "
         "keys, so it stands in its setup pose; arm has no key at frame 10: its keys at frames 20 pose it. Nothing was changed: use set_multiple_keyframes to key the poses at this frame, "
         "or set_mode setup to change the setup pose"},
    };
    // Checks the exact text and that nothing changed. In the third case the length could have been
    // set, but it arrives with an x that cannot stay, so the command takes neither.
    for (const ErrorCase& c : refused) expectRefusedExactly(c.payload, c.error);
    ok(command("set_frame", {{"frame", 0}}));
    // The first 84 characters are the reason up to and including the blank after it, so the advice
    // that follows is not compared here. Even a key at the current frame does not make the edit
    // stay, because that key poses the bone again.
    EXPECT_EQ(failure(command("set_bone_transform", {{"boneId", kTail}, {"x", 3}})).substr(0, 84),
              "In animate mode set_bone_transform changes no pose: tail's key at frame 0 poses it. ");

    // What does stay is taken: the length, values the pose already has.
    EXPECT_EQ(ok(command("set_bone_transform", {{"boneId", kHand}, {"length", 33}}))["boneId"], kHand);
    EXPECT_EQ(bone(kHand).length, 33);
    // These are the values the pose already has. Nothing would be lost, so the command succeeds
    // and selects the bone as usual.
    ok(command("set_bone_transform", {{"boneId", kTail}, {"x", -50}, {"rotation", 0}}));
    EXPECT_EQ(doc.editor.state().selectedBoneId, kTail);
}

TEST_F(ExecutorTest, SetMultipleBoneTransformsAppliesEntriesInOrderOrNone) {
    Json r = ok(command("set_multiple_bone_transforms",
                              {{"transforms", Json::array({{{"boneName", "arm"}, {"x", 5}},
                                                           {{"boneId", kTail}, {"rotation", 45}, {"scaleX", 2}},
                                                           {{"boneId", kArm}, {"y", 6}}})}}));
    // Arm is listed twice because it was updated twice. The list follows the entries and is not a
    // set.
    EXPECT_EQ(r["updatedBoneIds"], Json({kArm, kTail, kArm}));
    EXPECT_EQ(r["count"], 3);
    // The second entry for arm adds y to the x set by the first. Each entry changes only what it
    // names and builds on those before it.
    EXPECT_EQ(bone(kArm).pose(), (PoseFields{5, 6, 0, 1, 1}));
    EXPECT_EQ(bone(kTail).pose(), (PoseFields{-50, 0, 45, 2, 1}));
    EXPECT_EQ(static_cast<PoseFields>(*setupOf(kTail)), (PoseFields{-50, 0, 45, 2, 1}));
    EXPECT_EQ(doc.editor.state().selectedBoneIds, (std::vector<BoneId>{kArm}));  // the last entry's bone

    // A failing entry fails the command, and the entries before it are taken back.
    EXPECT_TRUE(failure(command("set_multiple_bone_transforms",
                                {{"transforms", Json::array({{{"boneId", kHand}, {"x", 9}}, {{"boneName", "ghost"}}})}}))
                    .starts_with("Bone not found for set_multiple_bone_transforms: no bone is named 'ghost'"));
    // Hand had already been moved to 9 by the first entry when the second one failed, so the value
    // 100 shows that the command was taken back as a whole.
    EXPECT_EQ(bone(kHand).x, 100);
}

TEST_F(ExecutorTest, MirrorNegatesOneScaleOfEachListedBone) {
    // Arm is given twice and must be mirrored once. Negating its scale a second time would bring
    // it back to 1 and the command would seem to do nothing. The unknown id 99 stays in the answer
    // but has no bone to change.
    Json r = ok(command("mirror_horizontal", {{"boneIds", {kArm, kArm, 99, kTail}}}));
    EXPECT_EQ(r["axis"], "horizontal");
    EXPECT_EQ(r["boneIds"], Json({kArm, 99, kTail}));
    for (const BoneId id : {kArm, kTail}) {
        EXPECT_EQ(bone(id).scaleX, -1);
        EXPECT_EQ(setupOf(id)->scaleX, -1);
        EXPECT_EQ(bone(id).scaleY, 1);
    }
    EXPECT_EQ(bone(kRoot).scaleX, 1);
    EXPECT_EQ(ok(command("mirror_vertical", {{"boneName", " arm"}}))["axis"], "vertical");
    // The vertical mirror works on top of the horizontal one, so both scales are now -1 while
    // position and rotation are as they were.
    EXPECT_EQ(bone(kArm).pose(), (PoseFields{100, 0, 0, -1, -1}));
    // In setup mode the mirror goes to the bone and its setup pose, and no key is made.
    EXPECT_TRUE(doc.animation.state().keyframes.empty());

    // Animate mode: a key at the current frame holds the mirrored pose; the setup pose stays.
    ok(command("set_mode", {{"mode", "animate"}}));
    doc.animation.setFrame(5);
    ok(command("mirror_horizontal", {{"boneId", kHand}}));
    const auto mirrored = keyAt(kHand, 5);
    ASSERT_TRUE(mirrored);
    // The key holds the complete pose, not just the scale that changed, so it does not depend on
    // other keys.
    EXPECT_EQ(static_cast<PoseFields>(*mirrored), (PoseFields{100, 0, 0, -1, 1}));
    // The setup pose keeps its 1. Changing it as well would alter every frame and clip in which
    // hand has no key.
    EXPECT_EQ(setupOf(kHand)->scaleX, 1);
    EXPECT_EQ(bone(kHand).scaleX, -1);  // the key applied again
}

TEST_F(ExecutorTest, ReparentingKeepsTheWorldPlacementAtTheSetupPoseAndAtEveryKey) {
    // root turned a quarter and doubled: arm's world origin is (0, 200), hand's (0, 300), both at 90°.
    BonePatch turned;
    turned.rotation = 90;
    turned.scaleX = 2;
    turned.scaleY = 2;
    // Hand stands 100 beyond arm and not 200: root's scale stretches the offsets of its direct
    // children and does not pass on to theirs. This is why its world origin is at y 300.
    setBone(kRoot, turned);
    doc.skeleton.saveSetupPose();
    key(kArm, 10, 100, 0, 0);

    // No parent field: the bone becomes a root where it stands.
    Json r = ok(command("set_bone_parent", {{"boneName", "hand"}}));
    EXPECT_EQ(r, (Json{{"ok", true}, {"boneId", kHand}, {"boneName", "hand"}, {"parentId", nullptr},
                       {"parentName", nullptr}}));
    EXPECT_FALSE(bone(kHand).parentId);
    EXPECT_NEAR(bone(kHand).x, 0, 1e-9);
    EXPECT_NEAR(bone(kHand).y, 300, 1e-9);
    EXPECT_NEAR(bone(kHand).rotation, 90, 1e-9);
    // The saved setup pose is moved along with the bone. Otherwise the next return to the setup
    // pose would throw hand back to its old local values.
    EXPECT_NEAR(setupOf(kHand)->y, 300, 1e-9);
    EXPECT_EQ(doc.editor.state().selectedBoneId, kHand);

    // Under tail (at (-50, 0), unturned): local values from the world placement.
    Json under = ok(command("set_bone_parent", {{"boneId", kHand}, {"parentBoneName", " TAIL "}}));
    EXPECT_EQ(under["parentId"], kTail);
    EXPECT_EQ(under["parentName"], "tail");
    EXPECT_EQ(bone(kHand).parentId, kTail);
    // Tail stands unturned at (-50, 0), so the world origin (0, 300) becomes the local position
    // (50, 300).
    EXPECT_NEAR(bone(kHand).x, 50, 1e-9);
    EXPECT_NEAR(bone(kHand).y, 300, 1e-9);
    // Cross-check from the other side: the world placement computed through the new parent is
    // still the one hand had as a root.
    const Bone placed = world(doc, kHand);
    EXPECT_NEAR(placed._wx, 0, 1e-9);
    EXPECT_NEAR(placed._wy, 300, 1e-9);

    // The same parent again: nothing to do.
    EXPECT_EQ(ok(command("set_bone_parent", {{"boneId", kHand}, {"parentBoneId", kTail}})),
              (Json{{"ok", true}, {"boneId", kHand}, {"parentId", kTail}, {"unchanged", true}}));

    // clear_bone_parent ignores parent fields; a key of the bone keeps its world placement too.
    Json cleared = ok(command("clear_bone_parent", {{"boneName", "arm"}, {"parentBoneId", kTail}}));
    // The parent given beside clear_bone_parent is a valid bone, so the null shows that the field
    // was not read.
    EXPECT_EQ(cleared["parentId"], nullptr);
    EXPECT_FALSE(bone(kArm).parentId);
    EXPECT_NEAR(bone(kArm).x, 0, 1e-9);
    EXPECT_NEAR(bone(kArm).y, 200, 1e-9);
    const auto remapped = keyAt(kArm, 10);
    ASSERT_TRUE(remapped);
    // The key held arm's local pose (100, 0) at 0 degrees. With root turned a quarter and doubled
    // that was (0, 200) at 90 degrees in the world, and without a parent those are the values it
    // needs.
    EXPECT_NEAR(remapped->x, 0, 1e-9);
    EXPECT_NEAR(remapped->y, 200, 1e-9);
    EXPECT_NEAR(remapped->rotation, 90, 1e-9);
}

TEST_F(ExecutorTest, SaveSetupPoseAndToggleIkChain) {
    // Moves tail away from its saved setup pose, so that the command has something to take over.
    BonePatch moved;
    moved.x = 12;
    setBone(kTail, moved);
    EXPECT_EQ(ok(command("save_setup_pose")), (Json{{"ok", true}}));
    for (const Bone& b : doc.skeleton.state().bones) EXPECT_EQ(static_cast<PoseFields>(*setupOf(b.id)), b.pose());

    // A chain is described by the bone it starts at, that bone's child and the child's child.
    const Json chain = {{"rootId", kRoot}, {"rootName", "root"}, {"childId", kArm},
                        {"childName", "arm"}, {"endId", kHand}, {"endName", "hand"}};
    // Any bone can be switched on as a chain root. Without a child the other two places are null,
    // and the bone is still listed.
    const Json lone = {{"rootId", kTail}, {"rootName", "tail"}, {"childId", nullptr},
                       {"childName", nullptr}, {"endId", nullptr}, {"endName", nullptr}};
    // The answer lists all chains in the order they were switched on, not just the one that was
    // toggled. Toggling root again removes it and leaves tail.
    EXPECT_EQ(ok(command("toggle_ik_chain", {{"boneId", kRoot}}))["ikRoots"], Json::array({chain}));
    EXPECT_EQ(ok(command("toggle_ik_chain", {{"boneName", "TAIL"}}))["ikRoots"], Json::array({chain, lone}));
    EXPECT_EQ(ok(command("toggle_ik_chain", {{"boneId", kRoot}}))["ikRoots"], Json::array({lone}));
    EXPECT_EQ(doc.skeleton.state().ikChainRootIds, (std::vector<BoneId>{kTail}));
}

TEST_F(ExecutorTest, SetIkTargetTurnsTheChainToReachTheTarget) {
    // root (0,0) → arm (100,0) → hand (100 further): the chain's end is hand's origin, now at (200,0).
    Json r = ok(command("set_ik_target", {{"boneName", "root"}, {"x", 100}, {"y", 100}}));
    EXPECT_EQ(r, (Json{{"ok", true}, {"rootId", kRoot}, {"childId", kArm}, {"targetX", 100}, {"targetY", 100}}));
    Bone end = world(doc, kHand);
    // Hand's origin is compared with a small tolerance, since the angles come from trigonometry.
    EXPECT_NEAR(end._wx, 100, 1e-6);
    EXPECT_NEAR(end._wy, 100, 1e-6);
    // Setup mode: root and arm keep their new pose as their setup pose.
    EXPECT_EQ(static_cast<PoseFields>(*setupOf(kRoot)), bone(kRoot).pose());
    EXPECT_EQ(static_cast<PoseFields>(*setupOf(kArm)), bone(kArm).pose());
    // Guards against a solve that leaves root unturned, in which case the comparisons with the
    // setup pose would prove nothing.
    EXPECT_NE(bone(kRoot).rotation, 0);

    // Absent coordinates: the chain's present target, so the end stays where it is.
    Json stay = ok(command("set_ik_target", {{"boneId", kRoot}}));
    // The targets in the answer are the present end of the chain, which the first command brought
    // to (100, 100).
    EXPECT_NEAR(stay["targetX"].get<double>(), 100, 1e-6);
    EXPECT_NEAR(stay["targetY"].get<double>(), 100, 1e-6);

    // Animate mode: keys for root and arm at the current frame; the setup pose stays.
    ok(command("set_mode", {{"mode", "animate"}}));
    // A copy from before the solve, taken once the switch to animate mode is done.
    const SetupPoseEntry rootSetup = *setupOf(kRoot);
    doc.animation.setFrame(7);
    ok(command("set_ik_target", {{"boneId", kRoot}, {"x", 0}, {"y", 150}}));
    EXPECT_EQ(keyFrames(kRoot), (std::vector<int>{7}));
    EXPECT_EQ(keyFrames(kArm), (std::vector<int>{7}));
    // Hand is carried along by the two bones above it and gets no key of its own.
    EXPECT_TRUE(keyFrames(kHand).empty());
    EXPECT_EQ(static_cast<PoseFields>(*setupOf(kRoot)), static_cast<PoseFields>(rootSetup));
    // The document's bones already show the new keys at frame 7, with no set_frame in between.
    end = world(doc, kHand);
    EXPECT_NEAR(end._wx, 0, 1e-6);
    EXPECT_NEAR(end._wy, 150, 1e-6);
}

// ---------------------------------------------------------------------------------------------------
// Groups and skins

TEST_F(ExecutorTest, BoneGroupsAreCreatedRenamedAssignedAndDeleted) {
    EXPECT_EQ(ok(command("create_bone_group", {{"name", "  Arms "}}))["group"],
              (Json{{"id", 0}, {"name", "Arms"}, {"boneIds", Json::array()}}));
    // A blank name counts as none. The default is made from the new group's id, which is 1.
    EXPECT_EQ(ok(command("create_bone_group", {{"name", "   "}}))["group"]["name"], "Group 1");

    EXPECT_EQ(ok(command("assign_bone_to_group", {{"groupName", "arms"}, {"boneName", "hand"}})),
              (Json{{"ok", true}, {"groupId", 0}, {"boneId", kHand}}));
    EXPECT_EQ(doc.skeleton.state().boneGroups[0].boneIds, (std::vector<BoneId>{kHand}));
    ok(command("assign_bone_to_group", {{"groupId", 1}, {"boneId", kHand}}));  // moves it
    // A bone belongs to one group at a time, so assigning it to the second group takes it out of
    // the first.
    EXPECT_TRUE(doc.skeleton.state().boneGroups[0].boneIds.empty());
    EXPECT_EQ(doc.skeleton.state().boneGroups[1].boneIds, (std::vector<BoneId>{kHand}));
    EXPECT_EQ(ok(command("unassign_bone_from_group", {{"groupId", 1}, {"boneId", kHand}})),
              (Json{{"ok", true}, {"groupId", 1}, {"boneId", kHand}}));
    EXPECT_TRUE(doc.skeleton.state().boneGroups[1].boneIds.empty());

    EXPECT_EQ(ok(command("rename_bone_group", {{"groupId", 0}, {"name", " Limbs "}})),
              (Json{{"ok", true}, {"groupId", 0}, {"name", "Limbs"}}));
    EXPECT_EQ(doc.skeleton.state().boneGroups[0].name, "Limbs");
    EXPECT_EQ(ok(command("delete_bone_group", {{"groupName", "LIMBS"}})), (Json{{"ok", true}, {"groupId", 0}}));
    ASSERT_EQ(doc.skeleton.state().boneGroups.size(), 1u);
    // The remaining group keeps id 1 although it now stands first in the list. Ids are not
    // positions, and after a deletion the two no longer match.
    EXPECT_EQ(doc.skeleton.state().boneGroups[0].id, 1);
}

TEST_F(ExecutorTest, SkinsAreCreatedActivatedRenamedAndDeleted) {
    // Without arguments the skin is named after its id and gets a fixed default colour.
    EXPECT_EQ(ok(command("create_skin"))["skin"], (Json{{"id", 1}, {"name", "skin_1"}, {"color", "#7c3aed"}}));
    EXPECT_EQ(ok(command("create_skin", {{"name", " Red "}, {"color", " #ff0000 "}}))["skin"],
              (Json{{"id", 2}, {"name", "Red"}, {"color", "#ff0000"}}));
    EXPECT_EQ(ok(command("set_active_skin", {{"skinName", "red"}})), (Json{{"ok", true}, {"skinId", 2}}));
    EXPECT_EQ(doc.skeleton.state().activeSkinId, 2);
    // Bones take the skin that is active when they are added. This one, with id 4, is used below
    // to see what becomes of a deleted skin's bones.
    EXPECT_EQ(ok(command("add_bone", {{"name", "cape"}}))["bone"]["skinId"], 2);

    EXPECT_EQ(ok(command("rename_skin", {{"skinId", 2}, {"name", " Crimson "}})),
              (Json{{"ok", true}, {"skinId", 2}, {"name", "Crimson"}}));
    EXPECT_EQ(doc.skeleton.state().skins.back().name, "Crimson");

    // Deleting the active skin: default skin active again, its bones back on the default skin.
    EXPECT_EQ(ok(command("delete_skin", {{"skinName", "crimson"}})), (Json{{"ok", true}, {"skinId", 2}}));
    // The default skin and skin_1 remain.
    ASSERT_EQ(doc.skeleton.state().skins.size(), 2u);
    EXPECT_EQ(doc.skeleton.state().activeSkinId, 0);
    EXPECT_EQ(bone(4).skinId, 0);
    ok(command("set_active_skin", {{"skinId", 1}}));
    // This skin is active but has no bones, so the fallback to the default skin does not depend on
    // bones being moved.
    ok(command("delete_skin", {{"skinId", 1}}));
    EXPECT_EQ(doc.skeleton.state().activeSkinId, 0);
    ASSERT_EQ(doc.skeleton.state().skins.size(), 1u);
    EXPECT_EQ(doc.skeleton.state().skins[0].name, "default");
}

TEST_F(ExecutorTest, KeysTakeSteppedAndCustomEasingsWithTheirHandles) {
    // Hides the fixture's function of the same name. It expects the key to exist, whereas the
    // fixture's version can answer that there is none.
    const auto keyAt = [&](BoneId id, int frame) { return doc.animation.state().keysOf(id)->at(frame); };
    ok(command("set_keyframe", {{"boneName", "arm"}, {"frame", 0}, {"easing", "stepped"}}));
    EXPECT_EQ(keyAt(kArm, 0).easing, "stepped");
    // The handles may stand inside transform, in the same place as the easing of a key.
    ok(command("set_keyframe", {{"boneName", "arm"}, {"frame", 4}, {"transform", {{"curve", {0.2, -0.4, 0.8, 1.4}}}}}));
    EXPECT_EQ(keyAt(kArm, 4).easing, "bezier") << "handles alone mean a custom curve";
    // The second number of each pair may leave the range 0 to 1, so a curve can swing below its
    // start and above its end.
    EXPECT_EQ(keyAt(kArm, 4).curve, (BezierCurve{0.2, -0.4, 0.8, 1.4}));
    ok(command("set_multiple_keyframes", {{"keyframes", {{{"boneName", "hand"}, {"frame", 2}, {"easing", "bezier"}, {"curve", {0, 1, 1, 0}}}}}}));
    EXPECT_EQ(keyAt(kHand, 2).curve, (BezierCurve{0, 1, 1, 0}));
    // Giving handles to a stepped key turns it into a custom curve, without the easing having to
    // be named.
    EXPECT_EQ(ok(command("update_keyframe_easing", {{"boneName", "arm"}, {"frame", 0}, {"curve", {0.1, 0.2, 0.3, 0.4}}}))["curve"],
              Json::parse("[0.1,0.2,0.3,0.4]"));
    EXPECT_EQ(keyAt(kArm, 0).easing, "bezier");
    ok(command("update_keyframe_easing", {{"boneName", "arm"}, {"frame", 0}, {"easing", "easeOut"}}));
    // Naming an ordinary easing drops the handles. Left in place, they would contradict the
    // easing.
    EXPECT_FALSE(keyAt(kArm, 0).curve.has_value());
    // The snapshot carries the handles.
    const Json state = Json::parse(buildSnapshotText(doc));
    EXPECT_EQ(state["keyframes"][std::to_string(kArm)]["4"]["curve"], Json::parse("[0.2,-0.4,0.8,1.4]"));

    // The handles and the easing have to agree: bezier needs exactly four numbers, the two x
    // values must lie within 0 to 1, and handles next to another easing are refused instead of
    // being dropped.
    const struct {
        Json payload;
        std::string message;
    } refused[] = {
        {command("set_keyframe", {{"boneName", "arm"}, {"easing", "bezier"}}), "Easing \"bezier\" needs its handles"},
        {command("set_keyframe", {{"boneName", "arm"}, {"curve", {1.5, 0, 0.5, 1}}}), "x1 and x2 within 0..1"},
        {command("set_keyframe", {{"boneName", "arm"}, {"curve", {0.5, 0, 0.5}}}), "four numbers"},
        {command("set_keyframe", {{"boneName", "arm"}, {"easing", "easeIn"}, {"curve", {0.5, 0, 0.5, 1}}}), "goes with easing \"bezier\""},
        {command("update_keyframe_easing", {{"boneName", "arm"}, {"frame", 4}, {"easing", "bezier"}}), "needs its handles"},
    };
    for (const auto& c : refused) {
        // Compares the animation state as a whole, including clips that are not shown, which
        // fingerprint() does not cover.
        const auto before = doc.animation.shared();
        const std::string error = failure(c.payload);
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_EQ(doc.animation.shared(), before);
    }
}

// ---------------------------------------------------------------------------------------------------
// Clips

TEST_F(ExecutorTest, ClipsAreListedCreatedRenamedAndDeletedEachAnUndoStep) {
    executor->setBurstPause(std::chrono::milliseconds(0));  // every command its own step
    ok(command("set_keyframe", {{"boneName", "arm"}, {"frame", 4}, {"rotation", 10}}));
    ok(command("set_duration", {{"duration", 40}}));
    // The copy takes the keys and the length along and is shown at once, so later commands without
    // a clip go to walk.
    EXPECT_EQ(ok(command("create_clip", {{"name", " walk "}, {"duplicate", true}})),
              (Json{{"ok", true}, {"name", "walk"}, {"duplicate", true}, {"duplicatedFrom", "animation"},
                    {"clips", {"animation", "walk"}}, {"activeClip", "walk"}}));
    EXPECT_EQ(keyFrames(kArm), std::vector<int>{4});
    EXPECT_EQ(doc.animation.state().duration, 40);
    ok(command("create_clip", {{"name", "run"}}));
    // A clip created without duplicate starts empty, even though the clip shown before it had a
    // key.
    EXPECT_TRUE(doc.animation.state().keyframes.empty());

    const Json listed = ok(command("list_clips"));
    EXPECT_EQ(listed["activeClip"], "run");
    ASSERT_EQ(listed["clips"].size(), 3u);
    // The entry describes a clip that is not shown. It counts the bones with keys and the keys
    // themselves separately.
    EXPECT_EQ(listed["clips"][1], (Json{{"name", "walk"}, {"duration", 40}, {"fps", 24}, {"keyedBones", 1}, {"keyCount", 1},
                                        {"hasAudio", false}, {"active", false}}));

    // A renamed clip keeps its place in the list.
    EXPECT_EQ(ok(command("rename_clip", {{"clip", "walk"}, {"name", "stroll"}}))["clips"], (Json{"animation", "stroll", "run"}));
    EXPECT_EQ(ok(command("set_active_clip", {{"clip", "stroll"}}))["activeClip"], "stroll");
    EXPECT_EQ(ok(command("delete_clip", {{"clip", "run"}}))["clips"], (Json{"animation", "stroll"}));
    const auto& past = doc.history.state().past;
    // Six steps by now: the key, the duration, two creations, the rename and the deletion. Listing
    // the clips and showing another one added none.
    const std::size_t steps = past.size();

    // Each clip command was one step (showing another clip is none): undo walks them back in order,
    // each showing the clip that was shown when the step was made.
    ok(command("undo"));
    EXPECT_EQ(doc.animation.state().clipNames(), (std::vector<std::string>{"animation", "stroll", "run"}));
    // Run was deleted while stroll was shown, so taking the deletion back shows stroll and not the
    // clip that returned.
    EXPECT_EQ(doc.animation.state().activeClipName(), "stroll");
    ok(command("undo"));
    EXPECT_EQ(doc.animation.state().clipNames(), (std::vector<std::string>{"animation", "walk", "run"}));
    // The rename was made with run on the timeline, and undoing it goes back there.
    EXPECT_EQ(doc.animation.state().activeClipName(), "run");
    ok(command("undo"));
    ok(command("undo"));
    EXPECT_EQ(doc.animation.state().clipNames(), (std::vector<std::string>{"animation"}));
    EXPECT_EQ(keyFrames(kArm), std::vector<int>{4});
    // Four undos took back the deletion, the rename and both creations, which leaves the key and
    // the duration.
    EXPECT_EQ(doc.history.state().past.size(), steps - 4);

    // What they refuse, naming the clips there are; nothing changes.
    ok(command("create_clip", {{"name", "walk"}}));
    // Clip names are matched exactly, so Walk does not find walk. The list in the message puts the
    // closest name first.
    const struct {
        Json payload;
        std::string message;
    } refused[] = {
        {command("create_clip", {{"name", "walk"}}), "There is already a clip named \"walk\""},
        {command("create_clip", {{"name", "  "}}), "Missing \"name\""},
        {command("rename_clip", {{"clip", "Walk"}, {"name", "x"}}), "No clip is named 'Walk'; the clips are: walk, animation"},
        {command("rename_clip", {{"clip", "walk"}, {"name", "animation"}}), "There is already a clip named \"animation\""},
        {command("set_active_clip"), "Missing \"clip\""},
        {command("delete_clip", {{"clip", "nope"}}), "No clip is named 'nope'"},
        {command("set_keyframe", {{"boneName", "arm"}, {"clip", "nope"}}), "No clip is named 'nope'"},
    };
    for (const auto& c : refused) {
        const auto before = doc.animation.shared();
        const std::string error = failure(c.payload);
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_EQ(doc.animation.shared(), before);
    }
    ok(command("delete_clip", {{"clip", "animation"}}));
    // With animation gone, walk is the only clip. A document needs one to show, so this deletion
    // is refused.
    EXPECT_NE(failure(command("delete_clip", {{"clip", "walk"}})).find("The last clip cannot be deleted"), std::string::npos);
}

// Showing another clip is a view change: no undo step, and what was undone can still be redone.
TEST_F(ExecutorTest, ShowingAnotherClipKeepsTheStepsThatCanBeRedone) {
    executor->setBurstPause(std::chrono::milliseconds(0));  // every command its own step
    ok(command("create_clip", {{"name", "walk"}}));
    ok(command("set_active_clip", {{"clip", "animation"}}));
    ok(command("set_keyframe", {{"boneName", "arm"}, {"frame", 3}, {"rotation", 10}}));
    ok(command("undo"));
    // One step is left, the creation of walk, and the key waits to be redone.
    const std::size_t past = doc.history.state().past.size();
    ASSERT_EQ(doc.history.state().future.size(), 1u);

    ok(command("set_active_clip", {{"clip", "walk"}}));
    EXPECT_EQ(doc.history.state().past.size(), past);
    // An edit at this point would drop the step that can be redone. Showing a clip must not count
    // as an edit.
    EXPECT_EQ(doc.history.state().future.size(), 1u);
    // The redo brings the key back in the clip it was written in, and shows that clip.
    ok(command("redo"));
    EXPECT_EQ(doc.animation.state().activeClipName(), "animation");
    EXPECT_EQ(keyFrames(kArm), std::vector<int>{3});
}

// Another clip's keys are read without showing it: nothing in the editor changes.
TEST_F(ExecutorTest, GetKeyframesReadsAnyClipWithoutShowingIt) {
    // This key lies in the first clip, which is the only one so far.
    key(kArm, 4, 1);
    ok(command("create_clip", {{"name", "walk"}}));
    ok(command("set_fps", {{"fps", 12}}));
    ok(command("set_keyframe", {{"boneName", "hand"}, {"frame", 6}, {"x", 3}, {"easing", "stepped"}}));
    ok(command("set_active_clip", {{"clip", "animation"}}));
    // The states themselves are kept for comparison, so any store that is written to during the
    // reads is noticed.
    const auto animationBefore = doc.animation.shared();
    const auto skeletonBefore = doc.skeleton.shared();
    const std::size_t steps = doc.history.state().past.size();
    // The expected record is made from the stored key of the second clip, including its easing,
    // and not spelled out by hand.
    const Json handKey = toJson(doc.animation.state().contentOf(1).keyframes.at(kHand)->at(6));
    EXPECT_EQ(handKey["easing"], "stepped");

    EXPECT_EQ(ok(command("get_keyframes", {{"clip", "walk"}})),
              (Json{{"ok", true}, {"clip", "walk"}, {"shown", false}, {"duration", kDefaultDuration}, {"fps", 12},
                    {"bones", {{{"boneId", kHand}, {"boneName", "hand"}, {"keyframes", {{"6", handKey}}}}}}}));
    // A bone asked for by name is listed even though walk holds no keys for it, with an empty
    // object. The list of the whole clip above names just hand, the one bone with keys.
    EXPECT_EQ(ok(command("get_keyframes", {{"clip", "walk"}, {"boneName", "ARM"}}))["bones"],
              (Json{{{"boneId", kArm}, {"boneName", "arm"}, {"keyframes", Json::object()}}}));
    // Without a clip: the one shown.
    const Json shown = ok(command("get_keyframes", {{"boneId", kArm}}));
    EXPECT_EQ(shown["clip"], "animation");
    EXPECT_EQ(shown["shown"], true);
    EXPECT_EQ(shown["bones"][0]["keyframes"]["4"]["x"], 1);
    EXPECT_NE(failure(command("get_keyframes", {{"clip", "run"}})).find("No clip is named 'run'; the clips are: "), std::string::npos);
    EXPECT_EQ(failure(command("get_keyframes", {{"clip", "walk"}, {"boneName", "leg"}})).rfind("Bone not found for get_keyframes", 0), 0u);

    EXPECT_EQ(doc.animation.shared(), animationBefore);
    EXPECT_EQ(doc.skeleton.shared(), skeletonBefore);
    // Reading is no undo step.
    EXPECT_EQ(doc.history.state().past.size(), steps);
}

TEST_F(ExecutorTest, KeyAndTimingCommandsEditTheClipNamedWithoutShowingIt) {
    ok(command("set_mode", {{"mode", "animate"}}));
    ok(command("create_clip", {{"name", "walk"}}));
    // Creating walk showed it. Going back makes it the clip that is edited out of sight.
    ok(command("set_active_clip", {{"clip", "animation"}}));
    ok(command("set_keyframe", {{"boneName", "arm"}, {"frame", 2}, {"rotation", 15}}));
    ok(command("set_frame", {{"frame", 2}}));
    // The pose the key at frame 2 gives. Later edits in walk must leave it alone, although they
    // key the same bone.
    const auto shownPose = bone(kArm).rotation;
    ASSERT_EQ(shownPose, 15);

    // Written into "walk": the timeline still shows "animation" at frame 2, posed by its own keys.
    const Json written = ok(command("set_keyframe", {{"boneName", "arm"}, {"frame", 8}, {"rotation", -40}, {"clip", "walk"}}));
    EXPECT_EQ(written["clip"], "walk");
    EXPECT_EQ(written["frame"], 8);
    ok(command("set_multiple_keyframes", {{"clip", "walk"}, {"keyframes", {{{"boneName", "hand"}, {"frame", 3}, {"x", 5}}}}}));
    ok(command("set_duration", {{"clip", "walk"}, {"duration", 90}}));
    ok(command("set_fps", {{"clip", "walk"}, {"fps", 12}}));
    ok(command("update_keyframe_easing", {{"clip", "walk"}, {"boneName", "arm"}, {"frame", 8}, {"easing", "easeIn"}}));
    // Read after the last of the writes above and used before the next command changes the
    // animation.
    const AnimationState& an = doc.animation.state();
    EXPECT_EQ(an.activeClipName(), "animation");
    EXPECT_EQ(an.frame, 2);
    EXPECT_EQ(keyFrames(kArm), std::vector<int>{2});
    // Hand was keyed in walk, so the shown clip must have no entry for it.
    EXPECT_FALSE(an.keysOf(kHand));
    EXPECT_EQ(an.duration, kDefaultDuration);
    EXPECT_EQ(bone(kArm).rotation, shownPose);
    // Clips are counted from 0 in the order they were created, so 1 is walk.
    const ClipContent walk = an.contentOf(1);
    EXPECT_EQ(walk.keyframes.at(kArm)->at(8).easing, "easeIn");
    EXPECT_EQ(walk.keyframes.at(kArm)->at(8).rotation, -40);
    EXPECT_EQ(walk.keyframes.at(kHand)->size(), 1u);
    EXPECT_EQ(walk.duration, 90);
    EXPECT_EQ(walk.fps, 12);

    // Naming the active clip is the same as naming none; a removal in another clip fails there.
    EXPECT_FALSE(ok(command("remove_keyframe", {{"clip", "animation"}, {"boneName", "arm"}, {"frame", 2}})).contains("clip"));
    EXPECT_TRUE(keyFrames(kArm).empty());
    // The message lists arm's keys in walk, where frame 8 is its only one. Looking in the shown
    // clip would have said something else.
    EXPECT_NE(failure(command("remove_keyframe", {{"clip", "walk"}, {"boneName", "arm"}, {"frame", 2}}))
                  .find("No keyframe at frame 2 for remove_keyframe: arm has keys at frames 8"),
              std::string::npos);
    // Without a start and an end the range is the whole clip named.
    ok(command("clear_animation_range", {{"clip", "walk"}}));
    EXPECT_TRUE(doc.animation.state().contentOf(1).keyframes.empty());
    EXPECT_EQ(doc.animation.state().activeClipName(), "animation");

    // A key written into a clip without a frame goes to the current frame limited to that clip's length.
    ok(command("set_duration", {{"duration", 300}}));
    ok(command("set_frame", {{"frame", 250}}));
    ok(command("set_duration", {{"clip", "walk"}, {"duration", 20}}));
    // The timeline stands at 250 and walk ends at 20, so the key goes to 20. A frame that is
    // stated outright and lies outside is refused instead.
    EXPECT_EQ(ok(command("set_keyframe", {{"boneName", "hand"}, {"clip", "walk"}}))["frame"], 20);
    EXPECT_EQ(doc.animation.state().frame, 250);

    // In setup mode the bones keep their own values (the setup pose), whatever the other clip's keys say.
    ok(command("set_mode", {{"mode", "setup"}}));
    const double setupRotation = bone(kArm).rotation;
    // The rotation of 77 differs from the setup value, so a command that posed the bone from
    // walk's keys would be caught by the next check.
    ok(command("set_keyframe", {{"boneName", "arm"}, {"frame", 5}, {"rotation", 77}, {"clip", "walk"}}));
    EXPECT_EQ(bone(kArm).rotation, setupRotation);
    ok(command("set_mode", {{"mode", "animate"}}));

    // In a batch, the same.
    ok(Json{{"commandType", "batch"},
            {"commands", {command("set_keyframe", {{"boneName", "tail"}, {"frame", 1}, {"clip", "walk"}}),
                          command("set_keyframe", {{"boneName", "tail"}, {"frame", 1}})}}});
    // The same bone and frame were keyed once in each clip within one batch. Each clip must hold
    // exactly its own key.
    EXPECT_EQ(doc.animation.state().contentOf(1).keyframes.at(kTail)->size(), 1u);
    EXPECT_EQ(keyFrames(kTail), std::vector<int>{1});
}

// In setup mode the bones show the setup pose whatever the frame: a key command writes its keys and
// poses nothing, so the next switch to animate mode finds no setup edit to carry into the keys.
TEST_F(ExecutorTest, KeyCommandsInSetupModeLeaveTheSetupPoseAlone) {
    // Every command that writes or removes keys in the shown clip, each chosen so that it succeeds
    // with the keys set up in the loop.
    const Json commands[] = {
        command("set_keyframe", {{"boneName", "arm"}, {"frame", 5}, {"x", 7}, {"rotation", 77}}),
        command("set_multiple_keyframes", {{"keyframes", {{{"boneName", "arm"}, {"frame", 5}, {"x", 7}}}}}),
        command("remove_keyframe", {{"boneName", "arm"}, {"frame", 10}}),
        command("move_keyframe", {{"boneName", "arm"}, {"frame", 10}, {"keyframeFrame", 20}}),
        command("duplicate_keyframe", {{"boneName", "arm"}, {"frame", 0}, {"keyframeFrame", 5}}),
        command("copy_first_keyframe", {{"boneName", "arm"}, {"frame", 5}}),
        command("clear_animation_range", {{"startFrame", 9}, {"endFrame", 11}}),
        command("loop_keyframes"),
    };
    for (const Json& c : commands) {
        SCOPED_TRACE(c.dump());
        // The start is rebuilt for each command: setup pose with x 100, keys at frame 0 with x 33
        // and at frame 10 with x 10, and the timeline between them at 5. Posing from those keys
        // would give an x well away from 100, so a command that does it cannot go unnoticed.
        doc.editor.setMode("setup");
        doc.skeleton.restoreSetupPose();
        doc.animation.clearKeyframes(kArm);
        key(kArm, 0, 33);
        key(kArm, 10, 10);
        doc.animation.setFrame(5);
        ok(c);
        EXPECT_EQ(bone(kArm).x, 100) << "the bone shows the setup pose";
        EXPECT_EQ(bone(kArm).rotation, 0);
        // A copy of the keys as the command left them, before the mode changes.
        const KeyframeMap keys = doc.animation.state().keyframes;
        ok(command("set_mode", {{"mode", "animate"}}));
        EXPECT_EQ(setupOf(kArm)->x, 100) << "the setup pose is kept";
        // On the way into animate mode, differences between the bones and the setup pose count as
        // setup edits and move the keys along. No difference means identical keys.
        EXPECT_EQ(keyframeMapToJson(doc.animation.state().keyframes), keyframeMapToJson(keys)) << "no key shifted";
    }
}

// ---------------------------------------------------------------------------------------------------
// Editor state

TEST_F(ExecutorTest, ModeToolAndSelection) {
    key(kArm, 0, 33);
    struct ModeCase {
        Json fields;
        std::string mode;
    };
    // Just the exact word animate switches to animate mode. Another spelling, another type or no
    // mode at all gives setup.
    const ModeCase modes[] = {{{{"mode", "animate"}}, "animate"}, {{{"mode", "Animate"}}, "setup"},
                              {Json::object(), "setup"},          {{{"mode", 1}}, "setup"}};
    for (const ModeCase& c : modes) {
        SCOPED_TRACE(c.fields.dump());
        // Starts each case in the opposite mode, so the result comes from the command.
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
    EXPECT_EQ(ok(command("select_bone", {{"boneName", "nobody"}}))["selectedBoneId"], nullptr);
    EXPECT_FALSE(doc.editor.state().selectedBoneId);
    EXPECT_TRUE(doc.editor.state().selectedBoneIds.empty());

    // Two bones are selected so that clearing has to empty the list as well as the single
    // selection.
    ok(command("select_multiple_bones", {{"boneIds", {kArm, kHand}}}));
    EXPECT_EQ(ok(command("clear_selection")), (Json{{"ok", true}}));
    EXPECT_FALSE(doc.editor.state().selectedBoneId);
    EXPECT_TRUE(doc.editor.state().selectedBoneIds.empty());
}

// The flags take any JSON value and read it as JavaScript would. Zero, null and the empty text are
// off; everything else is on, including the text false and empty lists or objects. Without a value
// each switch has its own default, off for the view switches and on for the two that open
// something.
TEST_F(ExecutorTest, SwitchesTakeValueAsATruthValue) {
    struct Flag {
        const char* type;
        const char* member;
        // Points at the member of EditorState behind the switch, so one loop can set and read all
        // five.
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
        std::optional<Json> value;
        std::optional<bool> expected;  // none: the flag's value when absent
    };
    const Value values[] = {
        {Json(true), true}, {Json(false), false},      {Json(1), true},          {Json(0), false},
        {Json(-0.5), true}, {Json("yes"), true},       {Json("false"), true},    {Json(""), false},
        {Json(nullptr), false}, {Json::array(), true}, {Json::object(), true},   {std::nullopt, std::nullopt},
    };
    for (const Flag& f : flags) {
        for (const Value& v : values) {
            // An absent value is the one case whose result depends on the switch and not on the
            // table of values.
            const bool expected = v.expected.value_or(f.whenAbsent);
            SCOPED_TRACE(std::string(f.type) + " " + (v.value ? v.value->dump() : "absent"));
            // Both starting states are tried. A command that toggled would pass with one of them
            // and fail with the other.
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
    // A size other than the default, so that the reset at the end can be seen to keep it.
    doc.camera.setCanvasSize(320, 240);
    auto camera = [&] { return std::tuple(doc.camera.state().x, doc.camera.state().y, doc.camera.state().zoom); };

    // The zoom is held between 0.1 and 10, so 50 becomes 10. Position and zoom can be given
    // together or singly; what is not given stays.
    EXPECT_EQ(ok(command("set_camera", {{"x", 5}, {"y", -3}, {"zoom", 50}})),
              (Json{{"ok", true}, {"x", 5.0}, {"y", -3.0}, {"zoom", 10.0}}));
    ok(command("set_camera", {{"zoom", 0.01}, {"x", "7"}}));
    EXPECT_EQ(camera(), std::tuple(5.0, -3.0, 0.1));
    ok(command("set_camera", {{"zoom", 1e12}}));  // clamped like any other zoom, not refused
    EXPECT_EQ(camera(), std::tuple(5.0, -3.0, 10.0));
    ok(command("set_camera", {{"zoom", 2}}));

    ok(command("pan_camera", {{"x", 10}, {"y", -4}}));  // screen pixels at zoom 2
    // The shift is divided by the zoom: 10 pixels at zoom 2 are 5 units, which takes x from 5 to
    // 0, and -4 pixels are -2 units, which takes y from -3 to -1. The picture follows the pointer,
    // so the camera moves the other way.
    EXPECT_EQ(camera(), std::tuple(0.0, -1.0, 2.0));
    ok(command("pan_camera", {{"y", 2}}));
    EXPECT_EQ(camera(), std::tuple(0.0, -2.0, 2.0));

    struct Zoom {
        Json fields;
        double zoom;
    };
    // The factor multiplies the present zoom of 2 and the result is clamped: 1.5 gives 3 and 100
    // gives 10. Zero and negative factors end at the lower limit of 0.1. No factor, or one given
    // as text, leaves the zoom as it is.
    const Zoom zooms[] = {{{{"factor", 1.5}}, 3}, {Json::object(), 2}, {{{"factor", 100}}, 10},
                          {{{"factor", 0}}, 0.1}, {{{"factor", -3}}, 0.1}, {{{"factor", "2"}}, 2}};
    for (const Zoom& z : zooms) {
        SCOPED_TRACE(z.fields.dump());
        // Set back for each case, as the factors would otherwise build on one another.
        doc.camera.set([](CameraState& s) { s.zoom = 2; });
        EXPECT_EQ(ok(command("zoom_camera", z.fields))["zoom"], z.zoom);
        EXPECT_EQ(doc.camera.state().zoom, z.zoom);
    }

    EXPECT_EQ(ok(command("reset_camera")), (Json{{"ok", true}, {"x", 0.0}, {"y", 0.0}, {"zoom", 1.0}}));
    // The canvas size describes the window, so a reset of the view must not touch it.
    EXPECT_EQ(doc.camera.state().canvasWidth, 320);
    EXPECT_EQ(doc.camera.state().canvasHeight, 240);
}

TEST_F(ExecutorTest, BackgroundHistoryAndTimelineEvents) {
    const std::string png = writePng("back drop.png", 6, 4);
    EXPECT_EQ(ok(command("set_background", {{"path", png}})),
              (Json{{"ok", true}, {"path", png}, {"name", "back drop.png"}}));
    // The picture is kept in the document as data and not as a path, so the project does not
    // depend on the file staying where it is.
    EXPECT_EQ(doc.editor.state().backgroundImage.str().rfind("data:image/png;base64,", 0), 0u);
    EXPECT_EQ(ok(command("clear_background")), (Json{{"ok", true}, {"backgroundImage", nullptr}}));
    EXPECT_TRUE(doc.editor.state().backgroundImage.isEmpty());

    // The agent's two background changes were one step of its own, before the person's.
    ASSERT_EQ(doc.history.state().past.size(), 1u);
    // Stands for an edit by a person. The snapshot is taken before the change, the way the editor
    // does it, and it also ends the agent's step.
    doc.history.captureSnapshot();
    BonePatch moved;
    moved.x = 50;
    setBone(kTail, moved);
    // The command takes back the latest step of all, the person's move here, and not the agent's
    // own last one.
    EXPECT_EQ(ok(command("undo")), (Json{{"ok", true}, {"pastCount", 1}, {"futureCount", 1}}));
    EXPECT_EQ(bone(kTail).x, -50);
    EXPECT_EQ(ok(command("redo")), (Json{{"ok", true}, {"pastCount", 2}, {"futureCount", 0}}));
    EXPECT_EQ(bone(kTail).x, 50);
    // Nothing to redo, or (once every step is undone) nothing to undo: an error that says so.
    const Json before = fingerprint();
    EXPECT_EQ(failure(command("redo")), "Nothing to redo: no step was undone since the last edit (an edit after an undo drops the steps undone)");
    // Two steps are undone, the person's and the agent's, which brings the history to its
    // beginning.
    ok(command("undo"));
    ok(command("undo"));
    EXPECT_EQ(failure(command("undo")), "Nothing to undo: the history holds no step before the present state");
    ok(command("redo"));
    ok(command("redo"));
    // As many redos as undos lead back to the state before, so the failed undo at the start of the
    // history did not disturb the steps ahead.
    EXPECT_EQ(fingerprint(), before);

    // These commands change nothing in the document. They pass an event on to the window, where
    // the timeline acts on it, and so the event's name is what has to be right.
    for (const auto& [type, event] : {std::pair{"prev_keyframe", "quorv:timeline-prev-key"},
                                      std::pair{"next_keyframe", "quorv:timeline-next-key"},
                                      std::pair{"select_frame_keyframes", "quorv:timeline-select-frame-keys"}}) {
        events.clear();
        EXPECT_EQ(ok(command(type)), (Json{{"ok", true}, {"commandType", type}}));
        EXPECT_EQ(events, (std::vector<std::string>{event}));
    }
}

// ---------------------------------------------------------------------------------------------------
// Timeline

TEST_F(ExecutorTest, FramesAreRoundedAndLimitedToTheDurationAndAbsentMeansTheCurrentFrame) {
    key(kArm, 0, 0);
    // A bone between two linear keys: x runs from 0 to 20 over 20 frames, so frame 10 gives 10, as
    // the end of the test checks.
    key(kArm, 20, 20);
    doc.animation.setFrame(4);
    struct Case {
        Json fields;
        int frame;
    };
    // The clip has its default length of 60 frames. Halves are rounded up, and text or null counts
    // as no frame, which leaves the 4 set before each case.
    const Case cases[] = {{{{"frame", 10}}, 10},   {{{"frame", 500}}, 60}, {{{"frame", -3}}, 0},
                          {{{"frame", 2.5}}, 3},   {{{"frame", 2.49}}, 2}, {Json::object(), 4},
                          {{{"frame", "7"}}, 4},   {{{"frame", nullptr}}, 4}, {{{"frame", 1e12}}, 60},
                          {{{"frame", -1e300}}, 0}};  // numbers of any size are clamped, as small ones are
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields.dump());
        // Put back before every case, so that one that keeps the frame can be told from one that
        // lands on the last case's.
        doc.animation.setFrame(4);
        EXPECT_EQ(ok(command("set_frame", c.fields))["frame"], c.frame);
        EXPECT_EQ(doc.animation.state().frame, c.frame);
    }
    // In setup mode the bones keep the setup pose; in animate mode the frame's pose is applied.
    ok(command("set_frame", {{"frame", 10}}));
    EXPECT_EQ(bone(kArm).x, 100);
    ok(command("set_mode", {{"mode", "animate"}}));
    ok(command("set_frame", {{"frame", 10}}));
    // The same command as above with another result. The mode decides whether the bones follow the
    // timeline.
    EXPECT_EQ(bone(kArm).x, 10);
}

TEST_F(ExecutorTest, PlaybackRangeDurationAndFrameRate) {
    struct Range {
        Json fields;
        int start;
        std::optional<int> end;
    };
    // The start is kept at 0 or above but not limited by the length, so 100 stays in a clip of 60
    // frames. The end is first limited to the length and then raised to the start if it lies
    // before it: 200 becomes 60 and then 100. No end means an open range, which is reported as
    // null.
    const Range ranges[] = {
        {{{"startFrame", 5}, {"endFrame", 20}}, 5, 20},  {{{"startFrame", -5}}, 0, std::nullopt},
        {{{"startFrame", 10}, {"endFrame", 3}}, 10, 10}, {{{"endFrame", 999}}, 0, 60},
        {{{"startFrame", 100}, {"endFrame", 200}}, 100, 100}, {{{"startFrame", 2.5}, {"endFrame", 7.5}}, 3, 8},
        {{{"startFrame", 5}, {"endFrame", 1e12}}, 5, 60},
    };
    for (const Range& c : ranges) {
        SCOPED_TRACE(c.fields.dump());
        Json r = ok(command("set_playback_range", c.fields));
        EXPECT_EQ(r["startFrame"], c.start);
        EXPECT_EQ(r["endFrame"], jsonOrNull(c.end));
        EXPECT_EQ(doc.editor.state().playbackRangeStart, c.start);
        EXPECT_EQ(doc.editor.state().playbackRangeEnd, c.end);
    }

    struct Limit {
        const char* type;
        const char* field;
        double given;
        int set;
    };
    // Durations run from 1 to 100000 frames and rates from 1 to 120. Values are rounded with
    // halves going up, then clamped, so 29.5 becomes 30 and even 1e12 is accepted as the upper
    // limit instead of being refused.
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
    for (const Limit& c : limits) {
        SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.given));
        EXPECT_EQ(ok(command(c.type, {{c.field, c.given}}))[c.field], c.set);
        // The answer and the store are both checked, as the answer could repeat the number that
        // was asked for.
        EXPECT_EQ(std::string(c.field) == "fps" ? doc.animation.state().fps : doc.animation.state().duration, c.set);
    }
}

TEST_F(ExecutorTest, PlayPauseAndStop) {
    // The keys at both ends differ, so the x of 1 at the end of the test can only come from frame
    // 0.
    key(kArm, 0, 1);
    key(kArm, 30, 31);
    EXPECT_EQ(ok(command("play_animation")), (Json{{"ok", true}, {"playing", true}}));
    EXPECT_TRUE(doc.animation.state().playing);
    EXPECT_EQ(ok(command("pause_animation")), (Json{{"ok", true}, {"playing", false}, {"paused", true}}));
    EXPECT_FALSE(doc.animation.state().playing);
    // Playback is on again when the mode and the frame change, so the stop has both something to
    // end and somewhere to go back from.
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
    EXPECT_EQ(ok(command("set_audio_track", {{"path", wav}})),
              (Json{{"ok", true}, {"audioName", "beep.wav"}, {"path", wav}}));
    EXPECT_EQ(doc.animation.state().audioName, "beep.wav");
    // The sound is kept as data inside the document, with the type taken from the file.
    EXPECT_EQ(doc.animation.state().audioData.str().rfind("data:audio/wav;base64,", 0), 0u);

    // Both members work for either command; the volume is limited to 0..1.
    Json both = ok(command("set_audio_volume", {{"volume", 2}, {"offsetFrames", 4}}));
    // The volume of 2 is brought down to 1.
    EXPECT_EQ(both["audioVolume"], 1.0);
    EXPECT_EQ(both["audioOffsetFrames"], 4);
    EXPECT_EQ(both["hasAudio"], true);
    EXPECT_EQ(both["audioName"], "beep.wav");
    EXPECT_EQ(both["audioData"], doc.animation.state().audioData.str());
    EXPECT_EQ(doc.animation.state().audioVolume, 1);
    EXPECT_EQ(doc.animation.state().audioOffsetFrames, 4);

    ok(command("set_audio_offset_frames", {{"offsetFrames", 7.6}}));
    // The offset is a whole number of frames, so 7.6 is rounded to 8.
    EXPECT_EQ(doc.animation.state().audioOffsetFrames, 8);
    EXPECT_EQ(doc.animation.state().audioVolume, 1);  // no volume given: unchanged
    // The command is named after the offset and still takes a volume. -3 becomes 0, and the
    // offset, not given here, remains 8.
    ok(command("set_audio_offset_frames", {{"volume", -3}}));
    EXPECT_EQ(doc.animation.state().audioVolume, 0);
    EXPECT_EQ(doc.animation.state().audioOffsetFrames, 8);

    EXPECT_EQ(ok(command("clear_audio_track")), (Json{{"ok", true}}));
    EXPECT_TRUE(doc.animation.state().audioData.isNull());
    // Called without any member the command changes nothing and serves as a way to read the
    // present audio settings.
    Json none = ok(command("set_audio_volume"));
    EXPECT_EQ(none["hasAudio"], false);
    EXPECT_EQ(none["audioData"], nullptr);
    EXPECT_EQ(none["audioName"], nullptr);
}

// ---------------------------------------------------------------------------------------------------
// Keys

TEST_F(ExecutorTest, SetKeyframeWritesAtTheFrameAndStaysThere) {
    ok(command("set_duration", {{"duration", 120}}));
    // The last frame of a clip has the number of its duration, so 120 is inside a clip of 120
    // frames. No pose is given, and the key takes the bone's present one.
    EXPECT_EQ(ok(command("set_keyframe", {{"boneId", kArm}, {"frame", 120}})),
              (Json{{"ok", true}, {"boneId", kArm}, {"frame", 120}}));
    EXPECT_EQ(keyFrames(kArm), (std::vector<int>{120}));
    EXPECT_EQ(doc.animation.state().frame, 120);
    EXPECT_EQ(doc.editor.state().selectedBoneId, kArm);

    struct Case {
        const char* type;
        Json fields;
        int frame;
        PoseFields pose;
        std::string easing;
    };
    // Values not given come from the bone as it stands, for example x 100 and scale 1. A frame of
    // 9.5 is rounded to 10. An easing that is not text counts as none and gives linear.
    const Case cases[] = {
        // `transform` holds the values and the easing; members beside it are not read.
        {"set_keyframe",
         {{"boneName", " Arm"}, {"frame", 4}, {"transform", {{"x", 5}, {"rotation", 10}, {"easing", "easeIn"}}},
          {"y", 99}, {"easing", "stepped"}},
         4, {5, 0, 10, 1, 1}, "easeIn"},
        // Without `transform`, the command's own members; no frame: the current one (4).
        {"set_keyframe", {{"boneId", kArm}, {"x", 7}, {"scaleY", 3}, {"easing", "stepped"}}, 4, {7, 0, 0, 1, 3}, "stepped"},
        {"add_keyframe_for_specific_bone", {{"boneId", kArm}, {"frame", 9.5}, {"transform", {{"y", 2}}}},
         10, {100, 2, 0, 1, 1}, "linear"},
        {"add_keyframe_for_specific_bone", {{"boneId", kArm}, {"frame", 0}, {"easing", 3}},
         0, {100, 0, 0, 1, 1}, "linear"},
    };
    doc.editor.setMode("animate");  // where the key written poses the bone (setup mode keeps the setup pose)
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields.dump());
        doc.animation.setFrame(4);
        // Each case starts from the same pose, frame and empty clip, because the key written by
        // the case before would otherwise have posed the bone. Using the id as an index works as
        // long as the fixture's bones stand in the order of their ids.
        doc.skeleton.set([](SkeletonState& s) { s.bones[kArm].setPose(PoseFields{100, 0, 0, 1, 1}); });
        doc.animation.set([](AnimationState& s) { s.keyframes.clear(); });
        EXPECT_EQ(ok(command(c.type, c.fields))["frame"], c.frame);
        const auto written = keyAt(kArm, c.frame);
        ASSERT_TRUE(written);
        EXPECT_EQ(static_cast<PoseFields>(*written), c.pose);
        EXPECT_EQ(written->easing, c.easing);
        EXPECT_EQ(doc.animation.state().frame, c.frame);
        EXPECT_EQ(bone(kArm).pose(), c.pose);  // applied
    }
}

// A key is never written at another frame than the one asked for: outside the clip it is refused with
// the clip's range, or (extendDuration) the clip grows to reach it. The loop-closing key at the last
// frame stays as it was.
TEST_F(ExecutorTest, AKeyOutsideTheClipIsRefusedWithItsRangeOrLengthensTheClip) {
    executor->setBurstPause(std::chrono::milliseconds(0));  // every command its own step
    ok(command("set_duration", {{"duration", 48}}));
    // Keys at both ends of the clip. The one at 48 is the one a frame beyond the end would
    // overwrite if it were clamped.
    key(kArm, 0, 1);
    key(kArm, 48, 2);
    // Builds the refusal without any advice. It stands alone where a longer clip would not help.
    const auto outside = [](long long frame, const std::string& type) {
        return "Frame " + std::to_string(frame) + " is outside clip \"animation\" for " + type + ": its frames are 0 to 48";
    };
    // Adds the offer to lengthen the clip, with the exact length that would be needed.
    const auto orExtend = [&](long long frame, const std::string& type) {
        return outside(frame, type) + ". Give a frame within them, or extendDuration: true to lengthen the clip to " +
               std::to_string(frame) + " frames";
    };
    // A frame below 0 cannot be reached by lengthening, so extendDuration does not help and is not
    // offered. 48.5 is rounded to 49 and is then outside. A huge target such as 3e12 is brought to
    // the largest frame number before it is reported. Every command that writes, moves or removes
    // a key is covered.
    const ErrorCase refused[] = {
        {command("set_keyframe", {{"boneId", kArm}, {"frame", 500}}), orExtend(500, "set_keyframe")},
        {command("add_keyframe_for_specific_bone", {{"boneId", kArm}, {"frame", -8}, {"extendDuration", true}}), outside(-8, "set_keyframe")},
        {command("set_multiple_keyframes", {{"keyframes", {{{"boneId", kHand}, {"frame", 3}}, {{"boneId", kArm}, {"frame", 48.5}}}}}),
         orExtend(49, "set_multiple_keyframes")},
        {command("move_keyframe", {{"boneId", kArm}, {"frame", 0}, {"keyframeFrame", 60}}), orExtend(60, "move_keyframe")},
        {command("duplicate_keyframe", {{"boneId", kArm}, {"frame", 0}, {"endFrame", 3e12}}), orExtend(kMaxFrameNumber, "duplicate_keyframe")},
        {command("copy_first_keyframe", {{"boneId", kArm}, {"frame", 50}}), orExtend(50, "copy_first_keyframe")},
        {command("remove_keyframe", {{"boneId", kArm}, {"frame", -1}}), outside(-1, "remove_keyframe")},
        {command("set_keyframe", {{"boneId", kArm}, {"frame", kMaxDuration + 1}, {"extendDuration", true}}),
         outside(kMaxDuration + 1, "set_keyframe") + ", and a clip is at most " + std::to_string(kMaxDuration) +
             " frames long, so extendDuration cannot reach it"},
    };
    for (const ErrorCase& c : refused) expectRefusedExactly(c.payload, c.error);
    // After all the refusals the closing key still holds its own value.
    EXPECT_EQ(keyAt(kArm, 48)->x, 2);

    // extendDuration lengthens the clip to the key, as one undo step with it.
    EXPECT_EQ(ok(command("set_keyframe", {{"boneId", kArm}, {"frame", kMaxDuration}, {"x", 9}, {"extendDuration", true}})),
              (Json{{"ok", true}, {"boneId", kArm}, {"frame", kMaxDuration},
                    {"extendedDuration", {{"from", 48}, {"to", kMaxDuration}}}}));
    EXPECT_EQ(doc.animation.state().duration, kMaxDuration);
    EXPECT_EQ(keyFrames(kArm), (std::vector<int>{0, 48, kMaxDuration}));
    EXPECT_EQ(keyAt(kArm, 48)->x, 2);
    ok(command("undo"));
    // Length and key go back in a single undo. As two steps, one undo would leave the clip at its
    // full extended length with no key to need it.
    EXPECT_EQ(doc.animation.state().duration, 48);
    EXPECT_EQ(keyFrames(kArm), (std::vector<int>{0, 48}));
    // endFrame serves as the target when keyframeFrame is absent, and extendDuration works for a
    // move just as for a new key.
    const Json moved = ok(command("move_keyframe", {{"boneId", kArm}, {"frame", 48}, {"endFrame", 70}, {"extendDuration", true}}));
    EXPECT_EQ(moved["extendedDuration"], (Json{{"from", 48}, {"to", 70}}));
    EXPECT_EQ(keyFrames(kArm), (std::vector<int>{0, 70}));
    // A key inside the clip changes no length; in another clip, that clip grows.
    EXPECT_FALSE(ok(command("set_multiple_keyframes", {{"extendDuration", true}, {"keyframes", {{{"boneId", kHand}, {"frame", 5}}}}}))
                     .contains("extendedDuration"));
    ok(command("create_clip", {{"name", "walk"}}));
    ok(command("set_active_clip", {{"clip", "animation"}}));
    ok(command("set_multiple_keyframes", {{"clip", "walk"}, {"extendDuration", true},
                                          {"keyframes", {{{"boneId", kHand}, {"frame", 2}}, {{"boneId", kHand}, {"frame", 90}}}}}));
    // The clip grows once, to the farthest entry of the list. The shown clip keeps the 70 it got
    // from the move.
    EXPECT_EQ(doc.animation.state().contentOf(1).duration, 90);
    EXPECT_EQ(doc.animation.state().duration, 70);

    // A clip made shorter keeps its later keys: they can still be found, eased and removed.
    ok(command("set_duration", {{"duration", 20}}));
    ok(command("update_keyframe_easing", {{"boneId", kArm}, {"frame", 70}, {"easing", "easeIn"}}));
    // Frame 70 lies outside the clip of 20 frames now. Removing is allowed there because a key
    // really exists at it; at an empty frame outside the clip the command is refused.
    EXPECT_EQ(ok(command("remove_keyframe", {{"boneId", kArm}, {"frame", 70}}))["frame"], 70);
    EXPECT_EQ(keyFrames(kArm), (std::vector<int>{0}));
}

TEST_F(ExecutorTest, SetMultipleKeyframesWritesEachEntryAndGoesBackToTheFrame) {
    // A frame that none of the stated ones equals, so the entry without a frame can be recognised
    // by it.
    doc.animation.setFrame(2);
    Json r = ok(command("set_multiple_keyframes",
                              {{"keyframes", Json::array({{{"boneName", "arm"}, {"frame", 10}, {"x", 1}},
                                                          {{"boneId", kTail}, {"rotation", 5}, {"easing", "easeOut"}},
                                                          {{"boneId", kArm}, {"frame", 60}, {"y", 2}}})}}));
    EXPECT_EQ(r["count"], 3);
    EXPECT_EQ(r["written"], Json::array({{{"boneId", kArm}, {"frame", 10}},
                                         {{"boneId", kTail}, {"frame", 2}},
                                         {{"boneId", kArm}, {"frame", 60}}}));
    // The command writes at several frames but leaves the timeline where it was, unlike
    // set_keyframe, which moves it to its key.
    EXPECT_EQ(doc.animation.state().frame, 2);
    EXPECT_EQ(doc.editor.state().selectedBoneId, kArm);
    EXPECT_EQ(static_cast<PoseFields>(*keyAt(kArm, 10)), (PoseFields{1, 0, 0, 1, 1}));
    EXPECT_EQ(keyAt(kArm, 10)->easing, "linear");
    // Values that an entry does not give are taken from the bone, so tail keeps its x of -50
    // beside the new rotation.
    EXPECT_EQ(static_cast<PoseFields>(*keyAt(kTail, 2)), (PoseFields{-50, 0, 5, 1, 1}));
    EXPECT_EQ(keyAt(kTail, 2)->easing, "easeOut");
    // The x of 100 is the bone's own and not the 1 written to frame 10 by the first entry. The
    // entries do not pose the bone for one another.
    EXPECT_EQ(static_cast<PoseFields>(*keyAt(kArm, 60)), (PoseFields{100, 2, 0, 1, 1}));

    // Failing at its second entry: nothing is written and the frame stays where it was.
    EXPECT_TRUE(failure(command("set_multiple_keyframes",
                                {{"keyframes", Json::array({{{"boneId", kHand}, {"frame", 15}, {"x", 4}},
                                                            {{"boneName", "ghost"}, {"frame", 20}}})}}))
                    .starts_with("Bone not found for set_multiple_keyframes: no bone is named 'ghost'"));
    // The first entry was valid and would have made a key at frame 15. The list is applied
    // completely or not at all.
    EXPECT_TRUE(keyFrames(kHand).empty());
    EXPECT_EQ(doc.animation.state().frame, 2);
}

TEST_F(ExecutorTest, RemoveMoveAndDuplicateKeyframes) {
    key(kArm, 10, 1);
    key(kArm, 30, 3);
    doc.animation.setFrame(30);
    // Without a frame the key at the current frame is removed, which is 30 here.
    EXPECT_EQ(ok(command("remove_keyframe", {{"boneId", kArm}})), (Json{{"ok", true}, {"boneId", kArm}, {"frame", 30}}));
    EXPECT_EQ(keyFrames(kArm), (std::vector<int>{10}));
    // An empty frame is an error that lists the keys there are, so the sender can pick the right
    // one.
    EXPECT_EQ(failure(command("remove_keyframe", {{"boneId", kArm}, {"frame", 55}})),
              "No keyframe at frame 55 for remove_keyframe: arm has keys at frames 10");
    EXPECT_EQ(keyFrames(kArm), (std::vector<int>{10}));

    // move: keyframeFrame before endFrame.
    EXPECT_EQ(ok(command("move_keyframe", {{"boneId", kArm}, {"frame", 10}, {"keyframeFrame", 20}, {"endFrame", 40}})),
              (Json{{"ok", true}, {"boneId", kArm}, {"fromFrame", 10}, {"toFrame", 20}}));
    EXPECT_EQ(keyFrames(kArm), (std::vector<int>{20}));
    EXPECT_EQ(ok(command("move_keyframe", {{"boneId", kArm}, {"frame", 20}, {"endFrame", 60}}))["toFrame"], 60);
    EXPECT_EQ(keyFrames(kArm), (std::vector<int>{60}));
    doc.animation.setFrame(60);
    // With no frame and no target, both are the current frame. Moving a key onto itself must not
    // delete it.
    EXPECT_EQ(ok(command("move_keyframe", {{"boneId", kArm}}))["toFrame"], 60);  // nowhere to go
    EXPECT_EQ(keyFrames(kArm), (std::vector<int>{60}));

    // duplicate: a copy at the target; the current frame stays.
    doc.animation.setFrame(33);
    // The target of 5.4 is rounded to 5. The source is left in place, which is the difference from
    // a move.
    EXPECT_EQ(ok(command("duplicate_keyframe", {{"boneId", kArm}, {"frame", 60}, {"endFrame", 5.4}})),
              (Json{{"ok", true}, {"boneId", kArm}, {"sourceFrame", 60}, {"targetFrame", 5}}));
    EXPECT_EQ(keyFrames(kArm), (std::vector<int>{5, 60}));
    // The key was first made at frame 10 with x 1 and went through two moves, and its values came
    // along.
    EXPECT_EQ(keyAt(kArm, 5)->x, 1);
    EXPECT_EQ(doc.animation.state().frame, 33);
    // A keyframeFrame of 0 is a given target. Reading it as absent would have sent the copy to 7.
    EXPECT_EQ(ok(command("duplicate_keyframe", {{"boneId", kArm}, {"frame", 5}, {"keyframeFrame", 0}, {"endFrame", 7}}))
                  ["targetFrame"],
              0);
    EXPECT_EQ(keyFrames(kArm), (std::vector<int>{0, 5, 60}));
}

TEST_F(ExecutorTest, EasingClearingAndCopyingTheFirstKey) {
    key(kArm, 10, 1);
    key(kArm, 20, 2);
    key(kArm, 60, 6);
    // The easing inside transform is used when there is none beside it; the next command gives
    // both and the one beside transform wins.
    EXPECT_EQ(ok(command("update_keyframe_easing",
                         {{"boneId", kArm}, {"frame", 10}, {"transform", {{"easing", "bounce"}}}})),
              (Json{{"ok", true}, {"boneId", kArm}, {"frame", 10}, {"easing", "bounce"}}));
    EXPECT_EQ(keyAt(kArm, 10)->easing, "bounce");
    ok(command("update_keyframe_easing",
               {{"boneId", kArm}, {"frame", 10}, {"easing", "any name"}, {"transform", {{"easing", "x"}}}}));
    // Names of easings are stored as sent and not checked against a list.
    EXPECT_EQ(keyAt(kArm, 10)->easing, "any name");
    EXPECT_EQ(ok(command("update_keyframe_easing", {{"boneId", kArm}, {"frame", 60}, {"easing", "easeIn"}}))["frame"], 60);
    EXPECT_EQ(keyAt(kArm, 60)->easing, "easeIn");

    // copy_first_keyframe: the lowest key to the target, where the frame then stays (and in animate
    // mode the bone takes the key's pose).
    doc.editor.setMode("animate");
    // The current frame is neither the source nor a target, so the later check on it shows that
    // the command moved the timeline.
    doc.animation.setFrame(3);
    EXPECT_EQ(ok(command("copy_first_keyframe", {{"boneName", "arm"}, {"frame", 40}})),
              (Json{{"ok", true}, {"boneId", kArm}, {"sourceFrame", 10}, {"targetFrame", 40}}));
    EXPECT_EQ(keyAt(kArm, 40)->x, 1);
    // The easing is copied with the pose, so the copy leads into the following keys the way the
    // first one does.
    EXPECT_EQ(keyAt(kArm, 40)->easing, "any name");
    EXPECT_EQ(doc.animation.state().frame, 40);
    EXPECT_EQ(bone(kArm).x, 1);
    EXPECT_EQ(ok(command("copy_first_keyframe", {{"boneId", kArm}, {"frame", 60}}))["targetFrame"], 60);
    // Frame 60 had a key of its own with x 6. Copying onto it replaces that key.
    EXPECT_EQ(keyAt(kArm, 60)->x, 1);

    EXPECT_EQ(ok(command("clear_bone_keyframes", {{"boneId", kArm}})), (Json{{"ok", true}, {"boneId", kArm}}));
    EXPECT_TRUE(keyFrames(kArm).empty());
}

TEST_F(ExecutorTest, ClearAnimationRangeRemovesTheKeysInTheRange) {
    struct Case {
        Json fields;
        int start, end, removed;
        std::vector<int> arm, tail;
    };
    // The range is rounded and includes both ends: -5 to 4.5 becomes 0 to 5 and removes arm's key
    // at 0 and tail's at 5. An end before the start is raised to it, so 20 to 3 covers frame 20
    // alone. Open sides reach to 0 and to the clip's length of 60.
    const Case cases[] = {
        {{{"startFrame", 10}, {"endFrame", 25}}, 10, 25, 3, {0, 30}, {5}},
        {{{"startFrame", -5}, {"endFrame", 4.5}}, 0, 5, 2, {10, 20, 30}, {25}},
        {{{"startFrame", 20}, {"endFrame", 3}}, 20, 20, 1, {0, 10, 30}, {5, 25}},
        {Json::object(), 0, 60, 6, {}, {}},
        {{{"startFrame", 26}}, 26, 60, 1, {0, 10, 20}, {5, 25}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields.dump());
        doc.animation.set([](AnimationState& s) { s.keyframes.clear(); });
        // The keys are laid out again for each case, six in all, which is also the count removed
        // when no range is given.
        for (const int f : {0, 10, 20, 30}) key(kArm, f, f);
        for (const int f : {5, 25}) key(kTail, f, f);
        EXPECT_EQ(ok(command("clear_animation_range", c.fields)),
                  (Json{{"ok", true}, {"startFrame", c.start}, {"endFrame", c.end}, {"removedCount", c.removed}}));
        EXPECT_EQ(keyFrames(kArm), c.arm);
        EXPECT_EQ(keyFrames(kTail), c.tail);
    }
}

TEST_F(ExecutorTest, LoopKeyframesPlaysEachBonesMotionBackAfterTheLastKey) {
    struct Case {
        std::vector<int> arm;   // arm's key frames (key x = frame)
        std::vector<int> tail;  // tail's
        std::vector<std::pair<int, double>> armAfter;  // frame, x
    };
    // Each bone's keys except its last are repeated in reverse, at the highest key of the
    // animation plus their distance from the bone's own last key. With 20 as the highest, arm's
    // key at 10 goes to 30 and the one at 0 to 40. When tail reaches 50, arm's copies land at 60
    // and 70. In the third case it is 50 + (12 - 5) = 57.
    const Case cases[] = {
        {{0, 10, 20}, {}, {{0, 0}, {10, 10}, {20, 20}, {30, 10}, {40, 0}}},
        // The highest key of the whole animation sets where the copies start.
        {{0, 10, 20}, {50}, {{0, 0}, {10, 10}, {20, 20}, {60, 10}, {70, 0}}},
        {{5, 12}, {3, 50}, {{5, 5}, {12, 12}, {57, 5}}},
        {{8}, {}, {{8, 8}}},  // one key: nothing to loop
    };
    for (const Case& c : cases) {
        doc.animation.set([](AnimationState& s) { s.keyframes.clear(); });
        for (const int f : c.arm) key(kArm, f, f);
        for (const int f : c.tail) key(kTail, f, f);
        // Neither 0 nor a key, so the last check in the loop shows the timeline going back to the
        // start.
        doc.animation.setFrame(17);
        EXPECT_EQ(ok(command("loop_keyframes")), (Json{{"ok", true}}));
        std::vector<std::pair<int, double>> armAfter;
        // The x of every key was set to its first frame number, so the pairs show which original
        // each copy came from.
        for (const int f : keyFrames(kArm)) armAfter.emplace_back(f, keyAt(kArm, f)->x);
        EXPECT_EQ(armAfter, c.armAfter);
        EXPECT_EQ(doc.animation.state().frame, 0);
    }
}

// ---------------------------------------------------------------------------------------------------
// Slots and attachments

TEST_F(ExecutorTest, SlotsAreAddedUpdatedShownAndDeleted) {
    // The lookup ignores case and the name is stored trimmed. Ids of slots go on from the
    // fixture's slot 1.
    Json added = ok(command("add_slot", {{"boneName", "ARM"}, {"name", "  sleeve "}}))["slot"];
    EXPECT_EQ(added["id"], 2);
    EXPECT_EQ(added["name"], "sleeve");
    EXPECT_EQ(added["boneId"], kArm);
    // A slot without a name is called after the id it receives.
    EXPECT_EQ(ok(command("add_slot", {{"boneId", kArm}}))["slot"]["name"], "slot_3");
    ASSERT_TRUE(slot(3));

    struct Case {
        const char* type;
        Json fields;
        Json updates;
    };
    // All three cases address the same slot, by name and then by id, and each works on what the
    // one before left. The last gives a blank name and numbers as text, none of which is taken.
    const Case cases[] = {
        {"update_slot", {{"slotName", "sleeve"}, {"name", " cuff "}, {"drawOrder", 2.6}, {"boneName", "tail"}},
         {{"name", "cuff"}, {"drawOrder", 3}, {"boneId", kTail}}},
        {"rename_slot", {{"slotId", 2}, {"name", "glove"}}, {{"name", "glove"}}},
        {"update_slot", {{"slotId", 2}, {"name", "  "}, {"drawOrder", "1"}, {"boneId", "1"}}, Json::object()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields.dump());
        // An update with nothing usable in it is still a success, and its empty updates tell the
        // sender that nothing was changed.
        EXPECT_EQ(ok(command(c.type, c.fields)), (Json{{"ok", true}, {"slotId", 2}, {"updates", c.updates}}));
    }
    // The last case ran after the rename, so these three values also show that it left the slot
    // alone.
    EXPECT_EQ(slot(2)->name, "glove");
    EXPECT_EQ(slot(2)->drawOrder, 3);
    EXPECT_EQ(slot(2)->boneId, kTail);

    // Any attachment name may be shown (with a warning when the slot has none of that name); none when
    // absent or cleared.
    EXPECT_EQ(ok(command("set_slot_attachment", {{"slotId", kBody}, {"attachmentName", "not there"}})),
              (Json{{"ok", true}, {"slotId", kBody}, {"attachmentName", "not there"},
                    {"warning", "body has no attachment 'not there'; it has: img. The slot now shows nothing until an attachment of that name is added."}}));
    EXPECT_EQ(slot(kBody)->attachmentName, "not there");
    EXPECT_EQ(ok(command("set_slot_attachment", {{"slotId", kBody}}))["attachmentName"], nullptr);
    EXPECT_FALSE(slot(kBody)->attachmentName);
    ok(command("set_slot_attachment", {{"slotId", kBody}, {"attachmentName", "img"}}));
    // The name in a clear command is not read. It is one the slot really has, so showing it by
    // mistake would be visible.
    EXPECT_EQ(ok(command("clear_slot_attachment", {{"slotId", kBody}, {"attachmentName", "img"}}))["attachmentName"],
              nullptr);
    EXPECT_FALSE(slot(kBody)->attachmentName);

    EXPECT_EQ(ok(command("delete_slot", {{"slotName", "body"}})), (Json{{"ok", true}, {"slotId", kBody}}));
    EXPECT_FALSE(slot(kBody));
    // Attachments are filed under their slot and go with it. Left behind, they could turn up in a
    // later slot of the same id.
    EXPECT_TRUE(attachmentsOf(kBody).empty());
}

// Checks name, source and size of the new attachment and how its placement is put together. The
// sources are ranked: attachmentPath before path, attachmentName before name, and a blank name is
// passed over. Position and rotation are read from the command, while each scale comes from
// transform, then from value for scaleX, then from the size of the picture.
TEST_F(ExecutorTest, CreateAttachmentFromAnImageFile) {
    // The name has two dots. Only the last part is the extension, so the attachment is called
    // wide.v2.
    const std::string wide = writePng("wide.v2.png", 400, 100);
    const std::string small = writePng("small.png", 100, 50);
    struct Case {
        Json fields;
        std::string name;
        std::string file;
        PoseFields placement;  // x, y, rotation, scaleX, scaleY
        int width, height;
    };
    // A picture with a longer side of 400 gets a scale of 0.5. The small one of 100 stays at 1, as
    // pictures are made smaller to fit but not larger. In the second case value 9 loses to the
    // scaleX in transform, and in the third value 3 applies to scaleX alone.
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields.dump());
        EXPECT_EQ(ok(command("create_attachment", c.fields)),
                  (Json{{"ok", true}, {"slotId", kBody}, {"attachmentName", c.name}}));
        const auto a = attachment(kBody, c.name);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->type, "image");
        // The path is kept next to the data. The data is what gets drawn, and the path remembers
        // where it came from.
        EXPECT_EQ(a->imagePath, c.file);
        EXPECT_EQ(a->imageData.str().rfind("data:image/png;base64,", 0), 0u);
        EXPECT_EQ(a->width, c.width);
        EXPECT_EQ(a->height, c.height);
        EXPECT_EQ((PoseFields{a->x, a->y, a->rotation, a->scaleX, a->scaleY}), c.placement);
        EXPECT_EQ(slot(kBody)->attachmentName, c.name);  // shown at once
    }
}

TEST_F(ExecutorTest, UpdateDeleteAttachmentsAndReorderSlots) {
    // A second attachment on the same slot, without a picture, to show that updates and deletions
    // hit just the one named.
    Attachment other;
    other.name = "spare";
    doc.slots.addAttachment(kBody, other);

    // x is given twice, and the 4 outside transform wins. y is text and is ignored. scaleY stands
    // outside transform, where scales are not read, so it stays 1, while the scaleX inside is
    // taken.
    Json r = ok(command("update_attachment", {{"slotName", "body"}, {"attachmentName", "img"}, {"name", " picture "},
                                                    {"x", 4}, {"rotation", 9}, {"y", "2"}, {"scaleY", 7},
                                                    {"transform", {{"scaleX", 3}, {"x", 8}}}}));
    EXPECT_EQ(r, (Json{{"ok", true}, {"slotId", kBody}, {"attachmentName", "img"},
                       {"updates", {{"name", "picture"}, {"x", 4}, {"rotation", 9}, {"scaleX", 3}}}}));
    const auto a = attachment(kBody, "picture");
    ASSERT_TRUE(a);
    EXPECT_EQ((PoseFields{a->x, a->y, a->rotation, a->scaleX, a->scaleY}), (PoseFields{4, 0, 9, 3, 1}));
    // The neighbour in the slot was not moved along.
    EXPECT_EQ(attachment(kBody, "spare")->x, 0);

    // Deleting the shown attachment leaves the slot showing none; deleting another keeps it.
    ok(command("set_slot_attachment", {{"slotId", kBody}, {"attachmentName", "picture"}}));
    // Spare is not the one shown, so the slot goes on showing picture.
    EXPECT_EQ(ok(command("delete_attachment", {{"slotId", kBody}, {"attachmentName", "spare"}})),
              (Json{{"ok", true}, {"slotId", kBody}, {"attachmentName", "spare"}}));
    EXPECT_EQ(slot(kBody)->attachmentName, "picture");
    ok(command("delete_attachment", {{"slotId", kBody}, {"attachmentName", "picture"}}));
    EXPECT_FALSE(slot(kBody)->attachmentName);
    EXPECT_TRUE(attachmentsOf(kBody).empty());

    // Draw order: the slot moves, the others close up.
    doc.slots.addSlot(kArm, "s2");
    doc.slots.addSlot(kTail, "s3");
    // Draw orders run without gaps from 0. Body stood at 0 and goes to 2, the rounded 1.6, and the
    // two other slots move down by one.
    EXPECT_EQ(ok(command("reorder_slots", {{"slotName", "body"}, {"drawOrder", 1.6}})),
              (Json{{"ok", true}, {"slotId", kBody}, {"drawOrder", 2}}));
    std::vector<std::pair<std::string, int>> order;
    for (const Slot& s : doc.slots.state().slots) order.emplace_back(s.name, s.drawOrder);
    // The list itself is sorted by draw order too, so its positions and the numbers agree.
    EXPECT_EQ(order, (std::vector<std::pair<std::string, int>>{{"s2", 0}, {"s3", 1}, {"body", 2}}));
}

// ---------------------------------------------------------------------------------------------------
// Project commands

TEST_F(ExecutorTest, ProjectsAreSavedToAGivenPathOpenedAndListed) {
    const std::string walk = path("walk.qvp");
    EXPECT_EQ(ok(command("save_project", {{"path", walk}})), (Json{{"ok", true}, {"path", walk}}));
    EXPECT_TRUE(dialogs.asked.empty());
    // Packages are ZIP files, which begin with these two letters.
    EXPECT_EQ(readAll(QString::fromStdString(walk)).left(2), "PK");
    EXPECT_EQ(ok(command("get_project_info")),
              (Json{{"ok", true}, {"currentProjectPath", walk}, {"suggestedProjectFileName", "walk.qvp"}}));
    Json listed = ok(command("list_recent_projects"))["recentProjects"];
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["path"], walk);

    // Never a package under a ".json" name: it would not open again, and a legacy project there would
    // be lost.
    const QByteArray legacyText = R"({"bones":[{"id":0,"name":"old"}]})";
    const std::string legacy = writeFile("old.json", legacyText);
    // The extension is recognised in upper case as well. This file does not exist, so the refusal
    // depends on the name and not on what is there.
    const std::string upper = path("new.JSON");
    for (const std::string& target : {legacy, upper}) {
        for (const char* type : {"save_project", "save_project_as"}) {
            SCOPED_TRACE(std::string(type) + " " + target);
            EXPECT_EQ(failure(command(type, {{"path", target}})),
                      "Projects are saved as .qvp packages, not under a .json name: " + target);
        }
    }
    // The old project still has its exact content, so the refusal came before the file was opened
    // for writing.
    EXPECT_EQ(readAll(QString::fromStdString(legacy)), legacyText);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(upper)));
    EXPECT_EQ(doc.editor.state().currentProjectPath, walk);

    // save_project_as with a path: also no dialog.
    const std::string copy = path("copy.qvp");
    // forceDialog has no effect when a path is given: the target is already known, and nothing is
    // asked.
    EXPECT_EQ(ok(command("save_project_as", {{"path", copy}, {"forceDialog", true}}))["path"], copy);
    EXPECT_TRUE(dialogs.asked.empty());
    EXPECT_EQ(doc.editor.state().currentProjectPath, copy);

    // Opening puts the saved project back and closes the project browser.
    ok(command("delete_bone", {{"boneId", kRoot}}));
    doc.editor.setShowProjectBrowser(true);
    EXPECT_EQ(ok(command("open_project", {{"path", walk}})), (Json{{"ok", true}, {"path", walk}}));
    // Deleting root took arm and hand with it. All four bones are back in their old order with
    // their old ids.
    EXPECT_EQ(boneOrder(), (std::vector<BoneId>{kRoot, kArm, kHand, kTail}));
    EXPECT_EQ(doc.slots.state().attachments.size(), 1u);
    EXPECT_EQ(doc.editor.state().currentProjectPath, walk);
    EXPECT_FALSE(doc.editor.state().showProjectBrowser);
    listed = ok(command("list_recent_projects"))["recentProjects"];
    ASSERT_EQ(listed.size(), 2u);
    // The list begins with the project used last. Opening walk again moved it to the front and did
    // not add it a second time.
    EXPECT_EQ(listed[0]["path"], walk);
    EXPECT_EQ(listed[1]["path"], copy);

    // A file that cannot be opened: an error, the document stays.
    const Json before = fingerprint();
    EXPECT_FALSE(failure(command("open_project", {{"path", path("nothing.qvp")}})).empty());
    // One file does not exist and the other is not a package. Both fail before the open document
    // is given up.
    EXPECT_FALSE(failure(command("open_project", {{"path", writeFile("junk.qvp", "junk")}})).empty());
    EXPECT_EQ(fingerprint(), before);

    EXPECT_EQ(ok(command("remove_recent_project", {{"path", copy}})), (Json{{"ok", true}, {"path", copy}}));
    listed = ok(command("list_recent_projects"))["recentProjects"];
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["path"], walk);
    EXPECT_EQ(ok(command("clear_recent_projects")), (Json{{"ok", true}}));
    // The answer holds an empty list and not null, so a reader can loop over it without a check.
    EXPECT_EQ(ok(command("list_recent_projects"))["recentProjects"], Json::array());

    // A new project empties the document, forgets the file and closes the browser.
    doc.editor.setShowProjectBrowser(true);
    EXPECT_EQ(ok(command("new_project")), (Json{{"ok", true}}));
    EXPECT_TRUE(doc.skeleton.state().bones.empty());
    EXPECT_TRUE(doc.slots.state().slots.empty());
    EXPECT_FALSE(doc.editor.state().showProjectBrowser);
    // Without a file the suggestion falls back to a general name, which also fills the save
    // dialog.
    EXPECT_EQ(ok(command("get_project_info")),
              (Json{{"ok", true}, {"currentProjectPath", nullptr}, {"suggestedProjectFileName", "quorvant-project.qvp"}}));
}

TEST_F(ExecutorTest, SavesThatNeedTheDialogAskWhenOneCanBeShownAndFailHeadless) {
    // With dialogs: a project without a file asks; an answer is saved, and a cancel is the person's
    // answer, not a failure.
    EXPECT_EQ(ok(command("save_project")), (Json{{"ok", true}, {"cancelled", true}, {"path", nullptr}}));
    EXPECT_TRUE(errors.empty());
    ASSERT_EQ(dialogs.asked.size(), 1u);
    EXPECT_TRUE(dialogs.asked[0].ends_with("/quorvant-project.qvp")) << dialogs.asked[0];
    dialogs.asked.clear();
    const std::string walk = path("walk.qvp");
    // Answers are used up one for each dialog, so each save that asks has its own entry queued
    // just before it.
    dialogs.answers.push_back(walk);
    EXPECT_EQ(ok(command("save_project"))["path"], walk);
    EXPECT_TRUE(QFile::exists(QString::fromStdString(walk)));
    dialogs.asked.clear();
    EXPECT_EQ(ok(command("save_project"))["path"], walk);  // in place
    EXPECT_TRUE(dialogs.asked.empty());
    const std::string other = path("other.qvp");
    dialogs.answers.push_back(other);
    // The project has a file, and it is asked for all the same because forceDialog says so.
    EXPECT_EQ(ok(command("save_project", {{"forceDialog", true}}))["path"], other);
    dialogs.answers.push_back(walk);
    EXPECT_EQ(ok(command("save_project_as"))["path"], walk);
    // Two saves, two questions: the forced one and save_project_as without a path.
    EXPECT_EQ(dialogs.asked.size(), 2u);

    // Headless: a save that would need the dialog fails at once; one in place or to a path is fine.
    auto headless = makeExecutor(false);
    // Emptied so that the check near the end counts the headless executor alone. Both executors
    // share these scripted dialogs, so a question from the headless one would be recorded here.
    dialogs.asked.clear();
    const std::string needsDialog =
        "Saving needs the save dialog, which the headless editor cannot show: give the target file in \"path\"";
    EXPECT_EQ(runOn(*headless, command("save_project", {{"forceDialog", true}})),
              (Json{{"ok", false}, {"error", needsDialog}}));
    EXPECT_EQ(runOn(*headless, command("save_project_as")), (Json{{"ok", false}, {"error", needsDialog}}));
    // The project still has walk.qvp from the last save above, so there is nothing to ask.
    EXPECT_EQ(runOn(*headless, command("save_project")), (Json{{"ok", true}, {"path", walk}}));
    doc.editor.setCurrentProjectPath(path("old.json"));  // a legacy file is never written in place
    EXPECT_EQ(runOn(*headless, command("save_project")), (Json{{"ok", false}, {"error", needsDialog}}));
    // After this the project has no file, which is the third way for a plain save to need the
    // dialog.
    runOn(*headless, command("new_project"));
    EXPECT_EQ(runOn(*headless, command("save_project")), (Json{{"ok", false}, {"error", needsDialog}}));
    const std::string fresh = path("fresh.qvp");
    EXPECT_EQ(runOn(*headless, command("save_project_as", {{"path", fresh}})), (Json{{"ok", true}, {"path", fresh}}));
    EXPECT_TRUE(dialogs.asked.empty());
    // The path was set but no file was ever written there, so the refused save left nothing
    // behind.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(path("old.json"))));
}

// ---------------------------------------------------------------------------------------------------
// Exports: written later, on a thread of their own

TEST_F(ExecutorTest, ExportsWriteTheirFilesAndAnswerLater) {
    // A short clip keeps the four exports quick; the pictures are 64 pixels a side for the same
    // reason.
    ok(command("set_duration", {{"duration", 10}}));
    key(kArm, 0, 100);
    key(kArm, 9, 120);
    struct Case {
        const char* type;
        const char* file;
        QByteArray magic;
    };
    // One file of each kind, recognised by its first bytes. That is enough to tell that the right
    // writer ran; the contents are checked in the tests further down.
    const Case cases[] = {
        {"export_sprite_sheet", "sheet.zip", "PK"},
        {"export_png_sequence", "frames.zip", "PK"},
        {"export_video", "clip.webm", QByteArray("\x1A\x45\xDF\xA3", 4)},
        {"export_lottie", "skeleton.json", "{\"v\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const std::string target = path(c.file);
        infos.clear();
        auto answer = std::make_shared<std::optional<Json>>();
        // value true goes along with every type, and those that have no use for it must not mind.
        executor->execute(command(c.type, {{"outputPath", target}, {"x", 64}, {"y", 64}, {"value", true}}),
                          [answer](Json r) { *answer = std::move(r); });
        EXPECT_FALSE(answer->has_value());  // not at once: the export runs on its own thread
        // Counted from the moment the command is taken, before the event loop has run.
        EXPECT_EQ(executor->running(), 1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return answer->has_value(); }, 120000));
        EXPECT_EQ(**answer, (Json{{"ok", true}, {"outputPath", target}}));
        // The count goes down before or with the answer, so a caller who starts the next export
        // from its answer finds the executor free.
        EXPECT_EQ(executor->running(), 0);
        EXPECT_EQ(infos, (std::vector<std::string>{"MCP export: " + Json{{"outputPath", target}}.dump()}));
        EXPECT_TRUE(readAll(QString::fromStdString(target)).startsWith(c.magic));
    }

    // A target in a folder that does not exist: said plainly, and no file; with createFolders the folder
    // is made.
    const std::pair<const char*, const char*> missing[] = {{"export_sprite_sheet", "missing/out.zip"},
                                                           {"export_png_sequence", "missing/out.zip"},
                                                           {"export_video", "missing/out.webm"},
                                                           {"export_lottie", "missing/out.json"},
                                                           {"export_dragonbones", "missing/out/"}};
    for (const auto& [type, name] : missing) {
        SCOPED_TRACE(type);
        const std::string target = path(name);
        errors.clear();
        Json r = runLater(command(type, {{"outputPath", target}, {"x", 64}, {"y", 64}}));
        // The command may be refused at once or after a moment; runLater() accepts both.
        EXPECT_EQ(r["ok"], false);
        EXPECT_EQ(r["error"], "The folder \u201c" + path("missing") + "\u201d does not exist: pass createFolders: true to make it");
        EXPECT_EQ(errors.size(), 1u);
        // Without createFolders the refusal must not leave the folder behind either.
        EXPECT_FALSE(QFile::exists(dir.filePath("missing")));
    }
    for (const auto& [type, name] : missing) {
        SCOPED_TRACE(type);
        // Every type gets its own path with several folders that do not exist yet, so no export
        // profits from a folder made by an earlier one.
        const std::string target = path(("made/" + std::string(type) + "/" + name).c_str());
        Json r = runLater(command(type, {{"outputPath", target}, {"x", 64}, {"y", 64}, {"createFolders", true}}));
        EXPECT_EQ(r["ok"], true) << r.dump();
        // For the DragonBones export the target is a folder, and this check is true for folders as
        // well as files.
        EXPECT_TRUE(QFile::exists(QString::fromStdString(target)));
    }
    EXPECT_EQ(executor->running(), 0);
}

// createFolders makes the folders only once every check has passed, just before writing; an export
// that fails after that takes the folders it made away again.
TEST_F(ExecutorTest, AnExportRefusedOrFailedLeavesNoFolderBehind) {
    // Each case asks for createFolders and carries one fault that is found before rendering: an
    // odd width, transparency in a format without it, a range that runs backwards, a part beyond
    // the number of parts.
    const struct {
        const char* type;
        const char* name;
        Json extra;
        const char* error;  // the start of the refusal
    } refused[] = {
        {"export_video", "late/a/out.webm", {{"x", 65}, {"y", 64}}, "MP4 and WebM video need an even width and height"},
        {"export_video", "late/b/out.mp4", {{"transparent", true}}, "transparent needs a .webm outputPath"},
        {"export_png_sequence", "late/c/out.zip", {{"startFrame", 3}, {"endFrame", 1}}, "endFrame is before startFrame"},
        {"export_video", "late/d/out.webm", {{"part", 3}, {"parts", 2}}, "part and parts go together"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.type);
        Json fields{{"outputPath", path(c.name)}, {"createFolders", true}};
        // The extra members are laid over the common ones, so a case could also replace the path.
        fields.update(c.extra);
        const Json r = runLater(command(c.type, fields));
        EXPECT_EQ(r["ok"], false);
        EXPECT_EQ(r.value("error", std::string()).rfind(c.error, 0), 0u) << r.dump();
        // Looks at the outermost folder, since a refusal that removed just the innermost one would
        // leave the rest.
        EXPECT_FALSE(QFile::exists(dir.filePath("late"))) << "no folder is made for a refused export";
    }

    // An image that cannot be decoded fails the export once it runs: the folders made for it go.
    Attachment broken;
    broken.name = "broken";
    // Proper base64 that decodes to bytes no image reader accepts, so the fault shows up while the
    // export loads its pictures and not in the checks before it.
    broken.imageData = Blob(std::string("data:image/png;base64,AAAA"));
    broken.width = broken.height = 4;
    doc.slots.addAttachment(kBody, broken);
    // The broken attachment has to be the one the slot shows, since an export draws what is
    // visible.
    doc.slots.setSlotAttachment(kBody, "broken");
    for (const auto& [type, name] : std::vector<std::pair<const char*, const char*>>{
             {"export_sprite_sheet", "late/e/out.zip"}, {"export_video", "late/f/out.webm"}, {"export_dragonbones", "late/g/hero"}}) {
        SCOPED_TRACE(type);
        const Json r = runLater(command(type, {{"outputPath", path(name)}, {"x", 64}, {"y", 64}, {"createFolders", true}}));
        EXPECT_EQ(r["ok"], false) << r.dump();
        // Every folder the export made is gone again, the upper ones included.
        EXPECT_FALSE(QFile::exists(dir.filePath("late"))) << r.dump();
    }
    EXPECT_EQ(executor->running(), 0);
}

// The open project is never written over, an extension that says another kind of file is refused, and
// an existing file is replaced only when the command says overwrite.
TEST_F(ExecutorTest, ExportsKeepTheProjectAndReplaceFilesOnlyWhenTold) {
    key(kArm, 0, 100);
    key(kArm, 4, 120);
    const std::string project = path("hero.qvp");
    ASSERT_EQ(ok(command("save_project", {{"path", project}}))["path"], project);
    // The exact bytes of the saved project, compared after each round of exports.
    const QByteArray saved = readAll(QString::fromStdString(project));
    // The project is recognised under other spellings, with a dot step in the path or a slash at
    // its end. For other targets the extension must fit the kind of export, and the message says
    // which one would.
    const struct {
        const char* type;
        std::string outputPath;
        const char* error;
    } refused[] = {
        {"export_lottie", project, "it is the open project"},
        {"export_png_sequence", project, "it is the open project"},
        {"export_sprite_sheet", path("./hero.qvp"), "it is the open project"},
        {"export_video", project, "it is the open project"},
        {"export_dragonbones", project + "/", "it is the open project"},
        {"export_video", path("bob.qvp"), ".qvp is a Quorvant project; a video is written as .webm, .mp4 or .gif"},
        {"export_video", path("x.avi"), ".avi is a video format Quorvant does not write"},
        {"export_video", path("x.png"), ".png is an image"},
        {"export_lottie", path("x.zip"), "a Lottie animation is written as a .json file"},
        {"export_png_sequence", path("frames"), "the name has no extension; a PNG sequence is written as a .zip archive"},
        {"export_dragonbones", path("hero2.qvp"), ".qvp is a Quorvant project"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(std::string(c.type) + " " + c.outputPath);
        // overwrite is set in every case. It allows an ordinary file to be replaced and must not
        // lift the protection of the open project.
        const Json r = runLater(command(c.type, {{"outputPath", c.outputPath}, {"x", 64}, {"y", 64}, {"overwrite", true}}));
        EXPECT_EQ(r["ok"], false);
        EXPECT_NE(r.value("error", std::string()).find(c.error), std::string::npos) << r.dump();
    }
    EXPECT_EQ(readAll(QString::fromStdString(project)), saved) << "the project is as it was saved";
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"hero.qvp"}) << "nothing was written";

    // A folder export beside the project is fine: none of its files is the project.
    const Json beside = runLater(command("export_dragonbones", {{"outputPath", dir.path().toStdString()}}));
    EXPECT_EQ(beside["ok"], true) << beside.dump();
    // The three files take their names from the project and sit next to it. Their names differ
    // from the project's, which is why the folder itself is allowed.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), (QStringList{"hero.qvp", "hero_ske.json", "hero_tex.json", "hero_tex.png"}));
    EXPECT_EQ(readAll(QString::fromStdString(project)), saved);

    // A second export to the same file is refused unless it says overwrite; a folder export likewise.
    double turn = 0;
    for (const auto& [type, name] : std::vector<std::pair<const char*, const char*>>{
             {"export_sprite_sheet", "sheet.zip"}, {"export_lottie", "a.json"}, {"export_dragonbones", "engine"}}) {
        SCOPED_TRACE(type);
        const std::string target = path(name);
        ASSERT_EQ(runLater(command(type, {{"outputPath", target}, {"x", 64}, {"y", 64}}))["ok"], true);
        // The folder export reports the first of its files that is in the way, so that one is
        // compared in place of the folder.
        const std::string file = std::string(type) == "export_dragonbones" ? target + "/hero_ske.json" : target;
        const QByteArray first = readAll(QString::fromStdString(file));
        key(kRoot, 4, 0, 0, turn += 30);  // the body's picture turns: a second export would differ
        const Json again = runLater(command(type, {{"outputPath", target}, {"x", 64}, {"y", 64}}));
        EXPECT_EQ(again["ok"], false);
        EXPECT_EQ(again["error"], "\u201c" + file + "\u201d already exists: pass overwrite: true to replace it");
        // The refused export did not touch the old file, although the animation had changed in the
        // meantime.
        EXPECT_EQ(readAll(QString::fromStdString(file)), first);
        EXPECT_EQ(runLater(command(type, {{"outputPath", target}, {"x", 64}, {"y", 64}, {"overwrite", true}}))["ok"], true);
        // The new content must differ, or the export could have answered with success and written
        // nothing.
        EXPECT_NE(readAll(QString::fromStdString(file)), first) << "replaced when told";
    }
}

TEST_F(ExecutorTest, TheRuntimeExportsTakeEveryClipOrTheOneNamed) {
    key(kArm, 0, 100);
    key(kArm, 9, 120);
    ok(command("create_clip", {{"name", "wave"}, {"duplicate", true}}));
    // Exports with the given extra members and returns the parsed file. The same path is used each
    // time, so the result is that of the latest export.
    const auto lottie = [&](const Json& extra) {
        // Each export replaces the one before, so it says so.
        Json fields{{"outputPath", path("a.json")}, {"x", 64}, {"y", 64}, {"overwrite", true}};
        fields.update(extra);
        const Json r = runLater(command("export_lottie", fields));
        EXPECT_EQ(r["ok"], true) << r.dump();
        return Json::parse(readAll(QString::fromStdString(path("a.json"))).toStdString());
    };
    Json all = lottie(Json::object());
    // One marker for each clip, in the order of the clips.
    ASSERT_EQ(all["markers"].size(), 2u);
    EXPECT_EQ(all["markers"][1]["cm"], "wave");
    // Each clip has ten frames, 0 to 9 by its last key, and the copy follows the original, so the
    // animation ends at 20.
    EXPECT_EQ(all["op"], 20);
    Json one = lottie({{"clip", "wave"}});
    ASSERT_EQ(one["markers"].size(), 1u);
    EXPECT_EQ(one["markers"][0]["cm"], "wave");
    EXPECT_EQ(one["w"], 64);
    // An unknown clip is refused with the clips there are, and nothing is written.
    for (const char* type : {"export_lottie", "export_dragonbones"}) {
        SCOPED_TRACE(type);
        errors.clear();
        const Json refused = runLater(command(type, {{"outputPath", path("b.json")}, {"clip", "jump"}}));
        EXPECT_EQ(refused["ok"], false);
        // The refusal names the clips, so the sender can correct the name without asking for the
        // list.
        EXPECT_NE(refused["error"].get<std::string>().find("the clips are: "), std::string::npos) << refused.dump();
        EXPECT_FALSE(QFile::exists(QString::fromStdString(path("b.json"))));
    }
}

// As a file may hold them: a key far out (every frame up to it was rendered, until killed) and a rate
// of a billion frames a second (which overflowed the video). Each export refuses in words before it
// makes anything, folders asked for included.
TEST_F(ExecutorTest, ExportsBeyondTheLimitsAreRefusedInWordsBeforeAnythingIsMade) {
    key(kArm, 0, 0);
    key(kArm, 4, 10);
    // Moved directly in the store, since the commands would refuse a frame that far out. A file
    // that is opened could still bring such a key in.
    doc.animation.moveKeyframe(kArm, 4, 999'999'999);
    // The frame count is the last key plus one, because frames start at 0.
    const std::string far = "The clip is too long to export: 1000000000 frames, at most 100000 (its last key is at frame 999999999)";
    for (const auto& [type, name] : std::vector<std::pair<const char*, const char*>>{{"export_sprite_sheet", "out.zip"},
                                                                                     {"export_png_sequence", "out.zip"},
                                                                                     {"export_lottie", "out.json"},
                                                                                     {"export_dragonbones", "out"}}) {
        const Json r = runLater(command(type, {{"outputPath", path("made/") + name}, {"createFolders", true}, {"x", 64}, {"y", 64}}));
        EXPECT_EQ(r["ok"], false) << type;
        EXPECT_EQ(r.value("error", ""), far) << type;
    }
    // A single frame is refused too, since the size of its picture depends on where the bones go
    // during the whole clip.
    EXPECT_EQ(failure(command("render_frame", Json::object())), far) << "its picture is fitted over every frame";
    const Json fitted = runLater(command("export_video", {{"outputPath", path("made/out.mp4")}, {"createFolders", true}, {"fit", true}}));
    EXPECT_EQ(fitted.value("error", ""), far);
    // This is 1073741824 frames a second and is set past the command, which stops at 120.
    doc.animation.setFps(1 << 30);
    const Json fast = runLater(command("export_video", {{"outputPath", path("made/out.mp4")}, {"createFolders", true}}));
    // The clip is still too long at this point, but without fit the rate is what gets reported.
    EXPECT_EQ(fast.value("error", ""), "The clip plays at 1073741824 frames a second; an export takes at most 1000");
    // Hidden entries are included, so neither the folder asked for nor a temporary file may be
    // left.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

TEST_F(ExecutorTest, ExportDragonBonesWritesAFolderOrAZip) {
    key(kArm, 0, 100);
    key(kArm, 9, 120);
    ok(command("create_clip", {{"name", "wave"}, {"duplicate", true}}));
    const std::string folder = path("hero");
    Json r = runLater(command("export_dragonbones", {{"outputPath", folder}}));
    ASSERT_EQ(r["ok"], true) << r.dump();
    // The project has no file, so the parts of the export take the general project name.
    const QString ske = QString::fromStdString(folder + "/quorvant-project_ske.json");
    ASSERT_TRUE(QFile::exists(ske));
    EXPECT_TRUE(QFile::exists(QString::fromStdString(folder + "/quorvant-project_tex.png")));
    const Json all = Json::parse(readAll(ske).toStdString());
    // Both clips are in the file, in their order in the document.
    ASSERT_EQ(all["armature"][0]["animation"].size(), 2u);
    EXPECT_EQ(all["armature"][0]["animation"][1]["name"], "wave");

    // A target that ends in .zip gives one archive with the same files, and naming a clip leaves
    // the other one out.
    r = runLater(command("export_dragonbones", {{"outputPath", path("wave.zip")}, {"clip", "wave"}}));
    ASSERT_EQ(r["ok"], true) << r.dump();
    // The entry stands at the top of the archive, with no folder in front of its name.
    const auto entry = test::zipEntry(readAll(QString::fromStdString(path("wave.zip"))), "quorvant-project_ske.json");
    ASSERT_TRUE(entry);
    const Json one = Json::parse(entry->toStdString());
    ASSERT_EQ(one["armature"][0]["animation"].size(), 1u);
    EXPECT_EQ(one["armature"][0]["animation"][0]["name"], "wave");

}

// A skeleton whose bones share a name exports with the renamed names in the answer's warning.
TEST_F(ExecutorTest, ExportDragonBonesWarnsOfTheNamesItRenamed) {
    setBone(kTail, BonePatch{.name = "arm"});  // as a file may hold them
    const Json r = runLater(command("export_dragonbones", {{"outputPath", path("twins")}}));
    ASSERT_EQ(r["ok"], true) << r.dump();
    ASSERT_TRUE(r["warning"].is_string()) << r.dump();
    // The format refers to bones by name, so two of them cannot share one. The later bone gets the
    // changed name, and the warning gives its id, by which the sender can find it.
    EXPECT_NE(r["warning"].get<std::string>().find("bone \"arm\" (id 3) as \"arm_2\""), std::string::npos) << r.dump();
    // With unique names again the same export has nothing to report, and the member is absent.
    setBone(kTail, BonePatch{.name = "tail"});
    EXPECT_FALSE(runLater(command("export_dragonbones", {{"outputPath", path("single")}})).contains("warning"));
}

TEST_F(ExecutorTest, ExportVideoTakesItsFormatSizeFramingAndPart) {
    ok(command("set_duration", {{"duration", 10}}));
    key(kArm, 0, 100);
    key(kArm, 9, 120);
    // Another clip is shown; `clip` picks the one to export.
    ok(command("create_clip", {{"name", "short"}}));
    // Four frames would not be enough for the five that are expected, so the clip named in the
    // command must be the one that is used.
    ok(command("set_duration", {{"duration", 4}}));
    const Json r = runLater(command("export_video", {{"outputPath", path("a.mp4")}, {"x", 320}, {"y", 180}, {"fit", true},
                                                     {"part", 2}, {"parts", 2}, {"clip", "animation"}}));
    ASSERT_EQ(r["ok"], true) << r.dump();
    // An outside tool reads the finished file, so the check does not rest on the code that wrote
    // it. ffprobe has to be installed where the tests run.
    QProcess probe;
    // It decodes the stream to count its frames instead of trusting the number in the header, and
    // prints codec, width, height and count on one line.
    probe.start("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                            "stream=codec_name,width,height,nb_read_frames", "-of", "csv=p=0", QString::fromStdString(path("a.mp4"))});
    ASSERT_TRUE(probe.waitForFinished(60000));
    // Ten frames in two parts give five each, and part 2 holds the later five.
    EXPECT_EQ(probe.readAllStandardOutput().trimmed(), "h264,320,180,5") << "the second half of 10 frames";

    // Each case breaks one rule about size, format or part. 179.5 is refused rather than rounded,
    // as a video of another size than asked for would be a surprise. With 10000 parts some hold no
    // frame, and asking for such a part is an error too.
    const struct {
        Json fields;
        const char* message;
    } refused[] = {
        {{{"outputPath", path("odd.mp4")}, {"x", 321}, {"y", 180}}, "MP4 and WebM video need an even width and height"},
        {{{"outputPath", path("clear.mp4")}, {"transparent", true}}, "transparent needs a .webm outputPath"},
        {{{"outputPath", path("small.webm")}, {"x", 8}, {"y", 180}}, "The video size must be 16 to 4096 pixels a side"},
        {{{"outputPath", path("huge.webm")}, {"x", 8192}, {"y", 180}}, "The video size must be 16 to 4096 pixels a side"},
        {{{"outputPath", path("part.webm")}, {"x", 320}, {"y", 179.5}}, "x and y are whole numbers of pixels"},
        {{{"outputPath", path("none.webm")}, {"part", 3}, {"parts", 2}}, "part K (from 1) of parts N"},
        {{{"outputPath", path("alone.webm")}, {"parts", 2}}, "part and parts go together"},
        {{{"outputPath", path("empty.webm")}, {"part", 1}, {"parts", 10000}}, "Part 1 of 10000 holds no frame: the export has"},
        {{{"outputPath", path("nameless.webm")}, {"clip", "no such clip"}}, "No clip is named 'no such clip'"},
        {{{"outputPath", path("both.webm")}, {"part", 1}, {"parts", 2}, {"startFrame", 1}}, "part and startFrame / endFrame cannot"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.message);
        errors.clear();
        const Json answer = runLater(command("export_video", c.fields));
        EXPECT_EQ(answer["ok"], false);
        EXPECT_NE(answer.value("error", std::string()).find(c.message), std::string::npos) << answer.dump();
        // The refused export must not leave an empty or half-written file at its target.
        EXPECT_FALSE(QFile::exists(QString::fromStdString(c.fields["outputPath"].get<std::string>())));
    }
}

TEST_F(ExecutorTest, PngSequenceExportsTheFramesAskedFor) {
    key(kArm, 0, 100);
    key(kArm, 9, 120);  // ten frames: 0..9
    // The names of the pictures in the archive, in archive order. The prefix has seven characters,
    // and a longer name is required so that an entry for the folder itself is not counted.
    auto framesIn = [](const std::string& file) {
        std::vector<std::string> frames;
        for (const test::ZipEntry& e : test::zipEntries(readAll(QString::fromStdString(file)))) {
            if (e.name.rfind("frames/", 0) == 0 && e.name.size() > 7) frames.push_back(e.name.substr(7));
        }
        return frames;
    };
    struct Case {
        Json fields;
        std::vector<std::string> frames;
    };
    // Both ends are included and rounded: 6.5 starts at 7. A start below 0 becomes 0, and a range
    // entirely behind the clip gives its last frame. Text and null count as not given, so the last
    // case exports all ten frames.
    const Case cases[] = {
        {{{"startFrame", 4}, {"endFrame", 4}}, {"frame_0004.png"}},
        {{{"startFrame", 6.5}}, {"frame_0007.png", "frame_0008.png", "frame_0009.png"}},
        {{{"endFrame", 1}, {"startFrame", -3}}, {"frame_0000.png", "frame_0001.png"}},
        {{{"startFrame", 50}, {"endFrame", 60}}, {"frame_0009.png"}},  // limited to the last frame
        {{{"startFrame", "2"}, {"endFrame", nullptr}}, {"frame_0000.png", "frame_0001.png", "frame_0002.png",
                                                        "frame_0003.png", "frame_0004.png", "frame_0005.png",
                                                        "frame_0006.png", "frame_0007.png", "frame_0008.png",
                                                        "frame_0009.png"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields.dump());
        // A new file for each case, because an existing one is not replaced unless the command
        // says so.
        const std::string target = path(("part" + std::to_string(n++) + ".zip").c_str());
        Json fields = c.fields;
        fields["outputPath"] = target;
        fields["x"] = 64;
        fields["y"] = 64;
        EXPECT_EQ(runLater(command("export_png_sequence", fields))["ok"], true);
        EXPECT_EQ(framesIn(target), c.frames);
    }
    const std::string reversed = path("reversed.zip");
    // Refused at once and on the caller's thread, which is why failure() can be used in place of
    // runLater().
    EXPECT_EQ(failure(command("export_png_sequence", {{"outputPath", reversed}, {"startFrame", 5}, {"endFrame", 2}})),
              "endFrame is before startFrame for export_png_sequence");
    EXPECT_FALSE(QFile::exists(QString::fromStdString(reversed)));
}

TEST_F(ExecutorTest, RenderFrameAndTheFrameExportsTakeAClipWithoutShowingIt) {
    // The first clip ends up with ten frames and the second with five, so the frame counts alone
    // tell which clip was exported.
    key(kArm, 0, 100);
    key(kArm, 9, 120);  // the first clip: ten frames
    ok(command("create_clip", {{"name", "wave"}}));
    ok(command("set_mode", {{"mode", "animate"}}));
    ok(command("set_keyframe", {{"boneId", kRoot}, {"frame", 0}, {"transform", {{"x", 0}}}}));
    ok(command("set_keyframe", {{"boneId", kRoot}, {"frame", 4}, {"transform", {{"x", 40}}}}));  // five frames
    ok(command("set_active_clip", {{"clip", "animation"}}));
    ok(command("set_frame", {{"frame", 3}}));
    // Taken with the first clip shown at frame 3. The renders and exports below must leave all of
    // it as it is.
    const Json before = fingerprint();
    const std::size_t pastSteps = doc.history.state().past.size();

    const Json other = ok(command("render_frame", {{"clip", "wave"}, {"frame", 2}, {"size", 64}}));
    EXPECT_EQ(other["clip"], "wave");
    EXPECT_EQ(fingerprint(), before) << "the shown clip, its frame and the pose stay";
    // Runs an export and reads the number of frames from the description inside its archive. The
    // extra members are part of the file's name, so the calls do not run into each other's files.
    // The two kinds of export keep the count in different places, hence the choice at the end.
    const auto frameCount = [&](const char* type, const char* entry, const Json& extra) {
        Json fields{{"outputPath", path((std::string(type) + extra.dump() + ".zip").c_str())}, {"x", 64}, {"y", 64}};
        fields.update(extra);
        EXPECT_EQ(runLater(command(type, fields))["ok"], true);
        const Json description = Json::parse(test::zipEntry(readAll(QString::fromStdString(fields["outputPath"])), entry).value_or("{}").toStdString());
        return description.contains("meta") ? description["meta"]["frameCount"] : description["frameCount"];
    };
    EXPECT_EQ(frameCount("export_png_sequence", "png-sequence.json", {{"clip", "wave"}}), 5);
    EXPECT_EQ(frameCount("export_sprite_sheet", "spritesheet.json", {{"clip", "wave"}}), 5);
    EXPECT_EQ(frameCount("export_png_sequence", "png-sequence.json", Json::object()), 10) << "the shown clip by default";
    EXPECT_EQ(fingerprint(), before);
    // Rendering another clip for an export is no edit and must not add an undo step.
    EXPECT_EQ(doc.history.state().past.size(), pastSteps);

    // The same picture as with that clip shown.
    ok(command("set_active_clip", {{"clip", "wave"}}));
    const Json shown = ok(command("render_frame", {{"frame", 2}, {"size", 64}}));
    // The encoded pictures are compared as text, so they must agree in every byte.
    EXPECT_EQ(shown["data"], other["data"]);
    // No clip was asked for this time, and the answer does not mention one.
    EXPECT_FALSE(shown.contains("clip"));
    // The same frame of the other clip looks different. Without this the comparison above could
    // hold for two empty pictures.
    EXPECT_NE(ok(command("render_frame", {{"clip", "animation"}, {"frame", 2}, {"size", 64}}))["data"], other["data"]);

    for (const char* type : {"render_frame", "export_png_sequence", "export_sprite_sheet"}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(failure(command(type, {{"clip", "jump"}, {"outputPath", path("jump.zip")}})).rfind("No clip is named 'jump'; the clips are: ", 0), 0u);
    }
}

// What a clip's export holds is the clip's alone: whatever clip the editor shows, at whatever frame,
// in either mode, every export of every clip comes out the same, byte for byte. Bones a clip does not
// key stand in their setup pose.
TEST_F(ExecutorTest, AClipsExportsAreTheSameWhateverTheEditorShows) {
    // A picture on the arm makes its movement visible. With the fixture's slot on root alone, a
    // wrong pose of the arm would not show in any image.
    addPicture(kArm, "leg", "shin", 6, 20, Qt::blue);
    // walk keys the leg (the arm) only; wave keys the hip (the root) only.
    ok(command("rename_clip", {{"clip", "animation"}, {"name", "walk"}}));
    ok(command("set_mode", {{"mode", "animate"}}));
    ok(command("set_keyframe", {{"boneId", kArm}, {"frame", 0}, {"transform", {{"rotation", 0}}}}));
    ok(command("set_keyframe", {{"boneId", kArm}, {"frame", 10}, {"transform", {{"rotation", 60}}}}));
    ok(command("set_keyframe", {{"boneId", kArm}, {"frame", 20}, {"transform", {{"rotation", 0}}}}));
    ok(command("create_clip", {{"name", "wave"}}));
    // Wave leaves the arm without keys. If the pose of the shown clip leaked into an export, it
    // would be seen here.
    ok(command("set_keyframe", {{"boneId", kRoot}, {"frame", 0}, {"transform", {{"x", 0}}}}));
    ok(command("set_keyframe", {{"boneId", kRoot}, {"frame", 12}, {"transform", {{"x", 40}, {"rotation", 15}}}}));

    struct Export {
        const char* type;
        const char* extension;
        std::optional<std::string> clip;  // every clip when absent (runtime exports)
    };
    // Six kinds of output for each of the two clips, and two runtime exports holding every clip:
    // fourteen results for each state of the editor.
    std::vector<Export> exports;
    for (const char* clip : {"walk", "wave"}) {
        for (const auto& [type, extension] : std::vector<std::pair<const char*, const char*>>{
                 {"export_sprite_sheet", "zip"}, {"export_png_sequence", "zip"}, {"export_video", "webm"},
                 {"export_lottie", "json"}, {"export_dragonbones", "zip"}, {"render_frame", ""}})
            exports.push_back({type, extension, clip});
    }
    exports.push_back({"export_lottie", "json", std::nullopt});
    exports.push_back({"export_dragonbones", "zip", std::nullopt});

    // The first state fills this map and all later ones are compared with it. There are eight
    // states: two clips, two modes and two frames.
    std::map<std::string, std::string> first;  // by export: what the first state gave
    int state = 0;
    for (const char* shown : {"walk", "wave"}) {
        for (const char* mode : {"animate", "setup"}) {
            for (const int frame : {0, 10}) {
                // Names the state in failure messages, so a difference can be traced to what the
                // editor was showing.
                const std::string editor = std::string(shown) + " at frame " + std::to_string(frame) + " in " + mode + " mode";
                SCOPED_TRACE(editor);
                ok(command("set_mode", {{"mode", mode}}));
                ok(command("set_active_clip", {{"clip", shown}}));
                ok(command("set_frame", {{"frame", frame}}));
                if (std::string(mode) == "setup") {
                    // In walk, arm stands at 60 degrees at frame 10. Setup mode must show 0 there,
                    // otherwise the states would not differ in the way the test needs.
                    EXPECT_EQ(bone(kArm).rotation, 0) << "setup mode shows the setup pose, whatever the frame";
                }
                for (const Export& e : exports) {
                    const std::string what = std::string(e.type) + " of " + e.clip.value_or("every clip");
                    SCOPED_TRACE(what);
                    Json fields{{"x", 64}, {"y", 64}};
                    if (e.clip) fields["clip"] = *e.clip;
                    std::string content;
                    // render_frame gives its picture in the answer. The other exports write a
                    // file, which is read back below.
                    if (std::string(e.type) == "render_frame") {
                        fields["frames"] = {0, 5, 10};
                        content = ok(command("render_frame", fields))["data"];
                    } else {
                        // The number of the state is in the name, so every export writes a new
                        // file and none is refused because one exists.
                        const std::string target = path(("state" + std::to_string(state) + "-" + e.type + "-" +
                                                         e.clip.value_or("all") + "." + e.extension).c_str());
                        fields["outputPath"] = target;
                        const Json r = runLater(command(e.type, fields));
                        ASSERT_EQ(r["ok"], true) << r.dump();
                        content = readAll(QString::fromStdString(target)).toStdString();
                    }
                    ASSERT_FALSE(content.empty());
                    // emplace() inserts nothing when the name is already there and returns the
                    // earlier entry instead. So the first state always passes and each later one
                    // is compared with it.
                    const auto [earlier, isFirst] = first.emplace(what, content);
                    EXPECT_TRUE(isFirst || earlier->second == content) << "differs from the export made with walk at frame 0 in animate mode";
                }
                ++state;
            }
        }
    }

    // The DragonBones armature stands in the setup pose, and the wave leaves the leg there.
    const auto ske = test::zipEntry(readAll(QString::fromStdString(path("state0-export_dragonbones-wave.zip"))), "quorvant-project_ske.json");
    ASSERT_TRUE(ske);
    const Json armature = Json::parse(ske->toStdString())["armature"][0];
    for (const Json& b : armature["bone"]) {
        if (b["name"] == "arm") {
            EXPECT_EQ(b["transform"]["skY"], 0) << "the setup turn, not walk's 60 at frame 10";
        }
    }
    for (const Json& timeline : armature["animation"][0]["bone"]) EXPECT_NE(timeline["name"], "arm") << "wave does not move the leg";
}

TEST_F(ExecutorTest, AnExecutorGoingAwayCancelsItsExportsAndNeverAnswersThem) {
    // Long enough that the export is still at work when the executor goes away.
    ok(command("set_duration", {{"duration", 300}}));
    const std::string target = path("long.webm");
    // Shared with the callback, which could outlive this scope if the executor did not drop it.
    auto answered = std::make_shared<bool>(false);
    executor->execute(command("export_video", {{"outputPath", target}}), [answered](Json) { *answered = true; });
    ASSERT_EQ(executor->running(), 1);
    // Destroying the executor cancels the export and joins its thread. Once this returns, nothing
    // of it may still use the document.
    executor.reset();  // waits for the export's thread
    QTest::qWait(50);  // a result queued for the editor's thread would arrive now
    EXPECT_FALSE(*answered);
    // No temporary file is left beside the target.
    for (const QString& name : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden)) {
        // A file is written under a temporary name first. A cancelled export has to remove it.
        EXPECT_FALSE(name.endsWith(".tmp")) << name.toStdString();
    }
}

// ---------------------------------------------------------------------------------------------------
// Hostile payloads

// What is wrong with the numbers of the document: a non-finite number, a zoom or a volume outside
// its range; empty when nothing is.
std::string numberFault(const Document& d) {
    // Checks a handful of numbers at once; one that is infinite or not a number is enough to fail.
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
        // An entry of the map may hold no key list, in which case there is nothing to check.
        if (!keys) continue;
        for (const auto& [frame, k] : *keys) {
            if (!finite({k.x, k.y, k.rotation, k.scaleX, k.scaleY})) return "key " + std::to_string(frame);
        }
    }
    for (const Attachment& a : d.slots.state().attachments) {
        if (!finite({a.x, a.y, a.rotation, a.scaleX, a.scaleY})) return "attachment " + a.name;
    }
    const CameraState& cam = d.camera.state();
    // Written as the negation of being in range, so a zoom that is not a number is caught as well:
    // each comparison with it is false. The volume below is tested in the same way.
    if (!finite({cam.x, cam.y}) || !(cam.zoom >= kMinZoom && cam.zoom <= kMaxZoom)) return "camera";
    const double volume = d.animation.state().audioVolume;
    if (!(volume >= 0 && volume <= 1)) return "audio volume";
    return {};
}

TEST_F(ExecutorTest, HostilePayloadsNeverCrashAndNeverLeaveANonFiniteNumber) {
    // The rig with keys, a group, a skin, a zero scale (divisions) and a second slot.
    for (const int f : {0, 10, 20}) key(kArm, f, f, f, f);
    // A second bone with a key, so commands for hand and for arm both have something to work on.
    key(kHand, 5, 1);
    BonePatch flat;
    flat.scaleX = 0;
    setBone(kTail, flat);
    doc.skeleton.addBoneGroup("arms");
    doc.skeleton.addSkin("red", "#f00");
    doc.slots.addSlot(kArm, "sleeve");
    doc.skeleton.saveSetupPose();
    const std::string png = writePng("hostile.png", 8, 8);

    // The whole document is kept as copies. Every payload starts from them, so a fault is caused
    // by the one payload it is reported with.
    const SkeletonState skeleton = doc.skeleton.state();
    const AnimationState animation = doc.animation.state();
    const SlotState slots = doc.slots.state();
    const EditorState editor = doc.editor.state();
    const CameraState camera = doc.camera.state();
    auto restore = [&] {
        doc.skeleton.replace(skeleton);
        doc.animation.replace(animation);
        doc.slots.replace(slots);
        doc.editor.replace(editor);
        doc.camera.replace(camera);
    };

    // Left out because they would write files, render for a long time or replace the document
    // under test. The remaining exports take part, but no payload here has an outputPath.
    const std::set<std::string> skipped{"export_video", "export_sprite_sheet", "export_png_sequence",
                                        "new_project",  "open_project",        "save_project", "save_project_as"};
    // The members that commands read. Each is tried absent and with each of the hostile values,
    // while the others keep good ones.
    const char* const fields[] = {
        "boneId", "boneName", "boneIds", "parentBoneId", "parentBoneName", "slotId", "slotName", "attachmentName",
        "attachmentPath", "path", "name", "x", "y", "rotation", "scaleX", "scaleY", "transform", "transforms",
        "keyframes", "frame", "keyframeFrame", "endFrame", "startFrame", "value", "groupId", "groupName", "skinId",
        "skinName", "color", "drawOrder", "duration", "fps", "volume", "offsetFrames", "factor", "zoom", "forceDialog",
        "mode", "tool", "easing"};
    Json deep = Json::array();
    // Nested two hundred levels deep, to reach code that walks through JSON by calling itself.
    for (int i = 0; i < 200; ++i) deep = Json::array({deep, Json{{"x", i}}});
    const double inf = std::numeric_limits<double>::infinity();
    // Every JSON type, and numbers at the edges: the limit of 1e9 and just beyond it, one past
    // either end of a 32-bit integer, the largest unsigned 64-bit value, a negative zero, a tiny
    // number, and values that are not finite and that JSON text could not even hold.
    const std::vector<Json> hostile = {
        Json("text"), Json(""), Json(" "), Json("1"), Json::object(), Json{{"x", "y"}, {"boneId", Json::array()}},
        Json::array(), Json::array({1, "a", nullptr, Json::object()}), Json(nullptr), Json(true), Json(false),
        Json(1e300), Json(-1e300), Json(1e9 + 1), Json(1e9), Json(-1e9), Json(2147483648LL), Json(-2147483649LL),
        Json(std::numeric_limits<std::uint64_t>::max()), Json(-5), Json(0), Json(0.5), Json(-0.0), Json(1e-300),
        Json(std::nan("")), Json(inf), Json(-inf), deep};
    // The pose fields of list entries and of `transform`.
    const char* const inner[] = {"boneId", "boneName", "frame", "x", "y", "rotation", "scaleX", "scaleY", "easing"};

    // A payload that many commands accept. With the other members in order, a command gets past
    // its lookups and reaches the code that reads the hostile one.
    const Json base = {{"boneId", kArm},        {"parentBoneId", kTail}, {"slotId", kBody},    {"attachmentName", "img"},
                       {"attachmentPath", png}, {"path", png},           {"name", "n"},        {"x", 3},
                       {"y", 4},                {"rotation", 5},         {"frame", 5},         {"keyframeFrame", 7},
                       {"startFrame", 2},       {"endFrame", 9},         {"value", 2},         {"groupId", 0},
                       {"skinId", 1},           {"drawOrder", 1},        {"duration", 30},     {"fps", 12},
                       {"volume", 0.5},         {"offsetFrames", 2},     {"factor", 2},        {"zoom", 3},
                       {"mode", "animate"},     {"tool", "move"},        {"easing", "easeIn"}, {"boneIds", {kArm, kHand}},
                       {"transform", {{"x", 1}, {"scaleX", 2}}},
                       {"transforms", Json::array({{{"boneId", kArm}, {"x", 1}}})},
                       {"keyframes", Json::array({{{"boneId", kArm}, {"frame", 3}, {"x", 1}}})}};

    // Adds up to 1414 payloads: the empty one and the base, 40 members with 28 values each and
    // once absent, and 9 inner fields with 28 values each.
    std::vector<Json> shapes;  // every payload but its type
    shapes.push_back(Json::object());
    shapes.push_back(base);
    for (const char* f : fields) {
        Json without = base;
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
            Json entry = {{"boneId", kArm}, {"frame", 3}, {"x", 1}};
            entry[f] = v;
            Json with = base;
            with["transform"] = entry;
            // A damaged entry is followed by things that are no entries at all, so a list command
            // meets both in one call.
            with["transforms"] = Json::array({entry, "junk", nullptr});
            with["keyframes"] = Json::array({entry, Json::array({entry})});
            shapes.push_back(with);
        }
    }

    std::vector<std::string> faults;
    int runs = 0;
    // Taken from the executor's own table, so a command added later is tested without a change
    // here.
    for (const std::string& type : executor->table().types()) {
        if (skipped.contains(type)) continue;
        for (Json& payload : shapes) {
            // Also clears away what the previous payload did, a changed mode or a deleted bone,
            // for example.
            restore();
            payload["commandType"] = type;
            int calls = 0;
            Json answer;
            std::string fault;
            // An exception must not leave execute(). It is caught here so that the sweep can name
            // the payload and go on.
            try {
                executor->execute(payload, [&](Json r) {
                    ++calls;
                    answer = std::move(r);
                });
            } catch (const std::exception& e) {
                fault = std::string("threw ") + e.what();
            }
            ++runs;
            if (fault.empty()) {
                // Refusing is fine for a hostile payload. What counts is that there is exactly one
                // answer, an object with a boolean ok.
                if (calls != 1 || !answer.is_object() || !answer["ok"].is_boolean()) {
                    fault = "bad answer " + answer.dump();
                } else if (!answer["ok"].get<bool>()) {
                    // A refusal needs a readable reason. A text that begins with Internal error
                    // means that an exception was turned into an answer, which counts as a fault
                    // here.
                    const Json& error = answer["error"];
                    if (!error.is_string() || error.get<std::string>().empty() ||
                        error.get<std::string>().rfind("Internal error", 0) == 0)
                        fault = "error " + error.dump();
                }
            }
            if (fault.empty()) {
                // The document is examined even after a refusal, as a command could have stored a
                // value before it gave up.
                if (const std::string wrong = numberFault(doc); !wrong.empty())
                    fault = "not finite or out of range: " + wrong;
            }
            if (!fault.empty()) faults.push_back(fault + " after " + payload.dump().substr(0, 400));
            infos.clear();
            warnings.clear();
            errors.clear();
            // Twenty faults are enough to see a pattern, and one broken command would otherwise
            // fill the report with hundreds of them.
            if (faults.size() >= 20) break;
        }
        if (faults.size() >= 20) break;
    }
    std::string listed;
    for (const std::string& f : faults) listed += f + "\n";
    EXPECT_TRUE(faults.empty()) << listed;
    // Makes sure the sweep really ran. With an empty table of commands it would pass without
    // having tried anything.
    EXPECT_GT(runs, 1000);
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
    // Only these three stores are kept. The editor and the camera are set back to their defaults
    // instead.
    const SkeletonState skeleton = doc.skeleton.state();
    const AnimationState animation = doc.animation.state();
    const SlotState slots = doc.slots.state();

    const std::set<std::string> skipped{"export_video", "export_sprite_sheet", "export_png_sequence",
                                        "new_project",  "open_project",        "save_project", "save_project_as"};
    std::vector<std::string> types;
    for (const std::string& type : executor->table().types()) {
        if (!skipped.contains(type)) types.push_back(type);
    }
    // Ordinary values with a few extremes that are still allowed, so most commands get past the
    // range checks and really change the document.
    const std::vector<Json> numbers = {0, 1, -1, 0.5, 1e9, -1e9, 1e-300, 100, 37.3, -250, 3, 7, 2};
    // Names of the rig's own parts are mixed with one that fits nothing and an empty one, so
    // lookups both succeed and fail.
    const std::vector<Json> names = {"root", "arm", "hand", "tail", "body", "arms", "red", "x", "default", ""};
    const std::vector<const char*> idFields = {"boneId", "parentBoneId", "slotId", "groupId", "skinId"};
    const std::vector<const char*> nameFields = {"boneName", "parentBoneName", "slotName", "groupName",
                                                 "skinName", "name",           "attachmentName"};
    const std::vector<const char*> numberFields = {"x",          "y",         "rotation", "scaleX", "scaleY", "frame",
                                                   "keyframeFrame", "endFrame", "startFrame", "value", "drawOrder",
                                                   "duration",   "fps",       "volume",   "offsetFrames", "factor", "zoom"};
    // A fixed seed gives the same commands on every run, so a reported sequence can be repeated.
    std::mt19937 random(20240611);
    // Takes the remainder of the raw numbers and not a standard distribution, whose results may
    // differ from one library to another.
    auto any = [&random](const auto& list) { return list[random() % list.size()]; };
    auto below = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };

    std::vector<std::string> sequence;
    std::string failures;
    int failed = 0;
    for (int step = 0; step < 20000 && failed < 3; ++step) {
        // Every 40 commands the rig is put back. Otherwise the deletions would soon leave nothing
        // for the others to work on. It also keeps a reported sequence at 40 lines or fewer.
        if (step % 40 == 0) {
            doc.skeleton.replace(skeleton);
            doc.animation.replace(animation);
            doc.slots.replace(slots);
            doc.editor.replace(EditorState{});
            doc.camera.replace(CameraState{});
            sequence.clear();
        }
        Json payload = command(any(types));
        // Between none and five rounds of members. Later rounds may overwrite what earlier ones
        // set.
        for (int fields = below(6); fields > 0; --fields) {
            switch (below(5)) {
            // Ids from -1 to 7, so some exist, some belong to bones added during the sequence and
            // some to nothing.
            case 0: payload[any(idFields)] = below(9) - 1; break;
            case 1: payload[any(nameFields)] = any(names); break;
            case 2:
            // Two of the five choices lead here, since numbers are what the checks at the end are
            // about.
            case 3: payload[any(numberFields)] = any(numbers); break;
            default: {
                // One entry serves as the transform and, twice over, as the lists, so list
                // commands often change the same bone two times in a row.
                const Json entry = {{"boneId", below(6)}, {any(numberFields), any(numbers)}, {"frame", below(80)}};
                payload["transform"] = entry;
                payload["transforms"] = Json::array({entry, entry});
                payload["keyframes"] = Json::array({entry, entry});
                payload["boneIds"] = Json::array({below(6), below(6)});
                payload["mode"] = below(2) ? "animate" : "setup";
            }
            }
        }
        // Always a real picture, so commands that read a file have one to read.
        payload["path"] = png;
        sequence.push_back(payload.dump());
        Json answer;
        executor->execute(payload, [&answer](Json r) { answer = std::move(r); });
        std::string fault;
        if (!answer.is_object() || !answer["ok"].is_boolean()) {
            // A plain refusal is no fault. An internal error is, and in every other case the
            // numbers of the document are checked.
            fault = "bad answer " + answer.dump();
        } else if (!answer["ok"].get<bool>() && answer["error"].get<std::string>().rfind("Internal error", 0) == 0) {
            fault = answer["error"];
        } else {
            fault = numberFault(doc);
        }
        if (!fault.empty()) {
            ++failed;
            failures += fault + " after:\n";
            // The whole sequence is listed, because the fault may need the effects of earlier
            // commands and not just the last one.
            for (const std::string& line : sequence) failures += "  " + line + "\n";
            sequence.clear();
        }
        // Emptied at every step, as the lines of 20000 commands would pile up for nothing.
        infos.clear();
        warnings.clear();
        errors.clear();
    }
    EXPECT_EQ(failed, 0) << failures;
}

// ---------------------------------------------------------------------------------------------------
// Agents at full speed: batches, undo steps, honest answers, media as data, renders

TEST_F(ExecutorTest, ABatchRunsAllOrNothingAndIsOneUndoStep) {
    doc.editor.setMode("animate");
    // No command has run yet. Both the failed batch and the later undo must lead back to exactly
    // this.
    const Json before = fingerprint();
    // 50 good keys, then one that names no bone: nothing of the batch stays.
    Json commands = Json::array();
    // The frames 0 to 49 lie inside the default clip of 60, so the last entry is the only one that
    // can fail.
    for (int i = 0; i < 50; ++i) commands.push_back(command("set_keyframe", {{"boneId", kArm}, {"frame", i}, {"transform", {{"x", i}}}}));
    commands.push_back(command("set_keyframe", {{"boneName", "amr"}, {"frame", 3}}));
    const std::string error = failure(command("batch", {{"commands", commands}}));
    // Entries are counted from 0, so the one after fifty good ones is number 50. The message
    // passes on the entry's own error, with the closest bone name first.
    EXPECT_TRUE(error.starts_with("Batch entry 50 (set_keyframe) failed: Bone not found for set_keyframe: no bone is named 'amr'; the bones are: arm (id 1)"))
        << error;
    EXPECT_TRUE(error.ends_with("Nothing in the batch was applied.")) << error;
    EXPECT_EQ(fingerprint(), before);
    EXPECT_TRUE(doc.history.state().past.empty()) << "a batch that failed is no undo step";

    // Commands that cannot be taken back (or need the whole project) are refused before any runs.
    for (const char* type : {"save_project", "undo", "open_project", "export_video", "batch", "clear_recent_projects"}) {
        SCOPED_TRACE(type);
        // The first entry is a good add_bone. The unchanged fingerprint shows that the batch was
        // checked as a whole before it was started.
        const std::string refused = failure(Json::array({command("add_bone"), command(type)}));
        EXPECT_NE(refused.find("Batch entry 1 (" + std::string(type) + ") cannot run inside a batch"), std::string::npos) << refused;
        EXPECT_EQ(fingerprint(), before);
    }

    // A good batch (a bare list works too): one answer per entry, one undo step, taken back whole.
    commands.erase(commands.end() - 1);
    commands.push_back(command("add_bone", {{"name", "extra"}}));
    // This slot refers to a bone that the entry before it creates, so each entry has to see the
    // effects of the earlier ones.
    commands.push_back(command("add_slot", {{"boneName", "extra"}}));
    const Json done = ok(commands);
    EXPECT_EQ(done["count"], 52);
    ASSERT_EQ(done["results"].size(), 52u);
    // Each entry's answer is the one the command would have given by itself.
    EXPECT_EQ(done["results"][49], (Json{{"ok", true}, {"boneId", kArm}, {"frame", 49}}));
    EXPECT_EQ(done["results"][50]["bone"]["name"], "extra");
    EXPECT_EQ(keyFrames(kArm).size(), 50u);
    ASSERT_EQ(doc.history.state().past.size(), 1u);
    EXPECT_EQ(doc.history.state().past.back()->label, "Agent Edits");
    // No step is left before this state, so the 52 commands really were a single step.
    EXPECT_EQ(ok(command("undo"))["pastCount"], 0);
    EXPECT_EQ(fingerprint(), before) << "the undo takes back keys, the bone and its slot";
    ok(command("redo"));
    EXPECT_EQ(keyFrames(kArm).size(), 50u);
    // The fixture's slot and the one from the batch. The redo brings back all stores together and
    // not just the keys.
    EXPECT_EQ(doc.slots.state().slots.size(), 2u);
}

TEST_F(ExecutorTest, AgentEditsOfOneBurstShareAnUndoStepThatPeopleAndAgentsTakeBack) {
    // Edits of an agent that follow each other within this pause share one undo step. An hour
    // rules out that a slow machine splits the burst.
    executor->setBurstPause(std::chrono::hours(1));
    const Json start = fingerprint();
    ok(command("add_bone", {{"name", "a"}}));
    ok(command("set_bone_transform", {{"boneName", "a"}, {"transform", {{"x", 40}}}}));
    ok(command("select_bone", {{"boneName", "root"}}));  // no edit: no step of its own
    ok(command("add_slot", {{"boneName", "a"}}));
    // Three edits and one selection, and just one step in the history.
    ASSERT_EQ(doc.history.state().past.size(), 1u) << "one burst, one step";
    // A failed command changes nothing and adds no step.
    failure(command("rename_bone", {{"boneName", "nobody"}, {"name", "x"}}));
    // Also shows that the failure did not end the burst or record an empty step.
    EXPECT_EQ(doc.history.state().past.size(), 1u);

    // A person's own step ends the burst: the next agent edit is a new step.
    doc.history.captureSnapshot();
    // The person's edit goes directly to the store, after a snapshot taken the way the editor
    // does.
    doc.skeleton.updateBone(kTail, BonePatch{.x = 7.0});
    ok(command("rename_bone", {{"boneName", "a"}, {"name", "b"}}));
    // The agent's burst, the person's step and the agent's rename, in that order. The time since
    // the last agent edit is well within the hour, so the person's step alone is what separated
    // them.
    ASSERT_EQ(doc.history.state().past.size(), 3u);
    EXPECT_EQ(doc.history.state().past[0]->label, "Agent Edits");
    EXPECT_EQ(doc.history.state().past[1]->label, "");
    EXPECT_EQ(doc.history.state().past[2]->label, "Agent Edits");

    doc.history.undo();  // the person's Ctrl+Z
    // The new bone stands last in the list and has its old name again.
    EXPECT_EQ(bone(doc.skeleton.state().bones.back().id).name, "a");
    doc.history.undo();
    EXPECT_EQ(bone(kTail).x, -50);
    // The agent can take back its first burst even though the two undos before it came from a
    // person; there is one history for both.
    EXPECT_EQ(ok(command("undo")), (Json{{"ok", true}, {"pastCount", 0}, {"futureCount", 3}}));
    EXPECT_EQ(fingerprint()["bones"], start["bones"]);
    EXPECT_EQ(fingerprint()["slots"], start["slots"]) << "the agent's slot goes with its step";

    // With no pause allowed, every agent edit is a step of its own.
    executor->setBurstPause(std::chrono::milliseconds(0));
    ok(command("add_bone", {{"name", "c"}}));
    ok(command("add_bone", {{"name", "d"}}));
    // The earlier steps were all undone, so the history counts just these two edits.
    EXPECT_EQ(doc.history.state().past.size(), 2u);
}

TEST_F(ExecutorTest, CommandsNamingWhatDoesNotExistSayWhatDoes) {
    key(kArm, 0, 1);
    key(kArm, 10, 2);
    // A group with an upper-case name, to show that the messages give the name as it is stored.
    doc.skeleton.addBoneGroup("Legs");
    struct Case {
        Json payload;
        std::string error;
    };
    // When a name is not found, the list of what exists puts the closest name first: hand leads
    // for hnad. For an unknown id there is no such likeness, and the list keeps its own order.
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
    const Json before = fingerprint();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload.dump());
        const std::string error = failure(c.payload);
        // The beginning is compared, because some of the messages go on with a list that is not
        // spelled out in the table.
        EXPECT_TRUE(error.starts_with(c.error)) << error;
        EXPECT_EQ(fingerprint(), before);
    }

    // Showing a name the slot lacks is kept (it may be added later) with a warning that says so.
    const Json shown = ok(command("set_slot_attachment", {{"slotId", kBody}, {"attachmentName", "hat"}}));
    EXPECT_EQ(shown["warning"], "body has no attachment 'hat'; it has: img. The slot now shows nothing until an attachment of that name is added.");
    EXPECT_EQ(slot(kBody)->attachmentName, "hat");
    // A name the slot does have brings no warning, and the member is absent instead of empty.
    EXPECT_FALSE(ok(command("set_slot_attachment", {{"slotId", kBody}, {"attachmentName", "img"}})).contains("warning"));
}

TEST_F(ExecutorTest, AFailedListCommandLeavesNothingHalfDone) {
    const Json before = fingerprint();
    // In both commands the first entry is good and the second one is not. If entries were applied
    // as they are read, arm would be left keyed or moved.
    failure(command("set_multiple_keyframes", {{"keyframes", {{{"boneId", kArm}, {"frame", 4}}, {{"boneId", 77}, {"frame", 5}}}}}));
    failure(command("set_multiple_bone_transforms", {{"transforms", {{{"boneId", kArm}, {"x", 9}}, {{"boneName", "x"}}}}}));
    EXPECT_EQ(fingerprint(), before);
}

TEST_F(ExecutorTest, ImagesAndSoundComeAsDataOrAsPathsBesideTheProject) {
    // An attachment from a data URL and from bare base64.
    QByteArray png;
    {
        // The picture is made in memory and encoded to PNG there, so no file is involved that the
        // command could fall back on.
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
    // The longer side of 300 is fitted to 200, exactly as for a picture read from a file.
    EXPECT_DOUBLE_EQ(leaf->scaleX, 200.0 / 300);
    ok(command("create_attachment", {{"slotId", kBody}, {"data", png.toBase64().toStdString()}}));
    EXPECT_TRUE(attachment(kBody, "data")) << "named after the data when nothing names it";
    EXPECT_TRUE(failure(command("create_attachment", {{"slotId", kBody}, {"data", "%%%"}})).starts_with("The data is neither base64 nor a data URL"));
    // The text decodes as base64 without trouble. It is the image reader that refuses the bytes.
    EXPECT_TRUE(failure(command("set_background", {{"data", QByteArray("not an image").toBase64().toStdString()}})).starts_with("Failed to decode image"));

    // Sound as data.
    const QByteArray wav = wavFile(4000);
    // Data has no name of its own, so the fileName sent along becomes the name of the track.
    const Json audio = ok(command("set_audio_track", {{"data", wav.toBase64().toStdString()}, {"fileName", "beat.wav"}}));
    EXPECT_EQ(audio["audioName"], "beat.wav");
    EXPECT_EQ(audio["path"], nullptr);

    // A relative path needs a project with a file, and then is taken beside it.
    const std::string refused = failure(command("set_background", {{"path", "ref.png"}}));
    EXPECT_TRUE(refused.starts_with("The path \"ref.png\" is relative, and the project has no file")) << refused;
    // Written into the folder where the project is saved next. The save is what makes relative
    // paths usable; the picture alone would not.
    writePng("ref.png", 8, 8);
    ok(command("save_project", {{"path", path("walk.qvp")}}));
    EXPECT_EQ(ok(command("set_background", {{"path", "ref.png"}}))["path"], path("ref.png"));
    writeFile("beat.wav", wav);
    // The answer gives the full path with the dot step taken out.
    EXPECT_EQ(ok(command("set_audio_track", {{"path", "./beat.wav"}}))["path"], path("beat.wav"));
}

TEST_F(ExecutorTest, BoneLengthIsSetAndShown) {
    ok(command("set_bone_transform", {{"boneId", kArm}, {"length", 75}}));
    EXPECT_EQ(bone(kArm).length, 75);
    // The length may also stand in transform, together with values of the pose.
    ok(command("set_bone_transform", {{"boneId", kArm}, {"transform", {{"length", 60}, {"x", 3}}}}));
    EXPECT_EQ(bone(kArm).length, 60);
    EXPECT_EQ(bone(kArm).x, 3);
    // A length of 0 is refused here, while add_bone reads a value of 0 as not given and uses its
    // default.
    EXPECT_EQ(failure(command("set_bone_transform", {{"boneId", kArm}, {"length", 0}})), "length must be above 0 for set_bone_transform");
    // add_bone accepts length under its own name too, next to the older way of giving it as value.
    EXPECT_EQ(ok(command("add_bone", {{"name", "long"}, {"length", 120}}))["bone"]["length"], 120);
}

TEST_F(ExecutorTest, RenderFrameDrawsBonesOfARigWithoutImagesAndContactSheets) {
    doc.slots.setSlotAttachment(kBody, std::nullopt);  // no image anywhere
    const Json plain = ok(command("render_frame", {{"size", 128}}));
    EXPECT_EQ(plain["mimeType"], "image/png");
    const QImage empty = pngOf(plain);
    // Stops the test when the picture has another size, because the coverage below would then mean
    // nothing.
    ASSERT_EQ(empty.size(), QSize(128, 128));
    EXPECT_EQ(coverage(empty), 0) << "nothing to see without images";
    const QImage bones = pngOf(ok(command("render_frame", {{"size", 128}, {"showBones", true}})));
    // Bones are thin lines, so a share of one percent of the pixels is enough to tell them from an
    // empty picture.
    EXPECT_GT(coverage(bones), 0.01) << "the bones and their names are drawn";

    // Frames as a contact sheet: 5 frames in 3 columns and 2 rows of 100 px cells.
    key(kArm, 0, 0);
    // Gives the arm a quarter turn between frames 0 and 20, so the frames of the sheet differ from
    // each other.
    key(kArm, 20, 0, 0, 90);
    const Json sheet = ok(command("render_frame", {{"frames", {0, 5, 10, 15, 20}}, {"size", 100}, {"showBones", true}}));
    EXPECT_EQ(sheet["frames"], (Json{0, 5, 10, 15, 20}));
    const QImage picture = pngOf(sheet);
    // Five cells fill three columns and begin a second row, which makes 3 × 100 by 2 × 100 pixels.
    // The last cell stays free.
    EXPECT_EQ(picture.size(), QSize(300, 200));
    EXPECT_NE(pngOf(ok(command("render_frame", {{"frame", 0}, {"size", 100}, {"showBones", true}}))),
              pngOf(ok(command("render_frame", {{"frame", 20}, {"size", 100}, {"showBones", true}}))))
        << "the arm turned";
    // Seventeen frames are one more than a sheet takes. The command refuses them all instead of
    // leaving some out without a word.
    EXPECT_EQ(failure(command("render_frame", {{"frames", Json::array({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})}})),
              "Too many frames for render_frame: at most 16 in one contact sheet (got 17)");
}

}  // namespace
}  // namespace quorvant::mcp
