/*
 * Checks how a Document becomes project JSON through serialize, comes back through load, is reset
 * by newProject and is packed by writePackage and unpacked by readDocument. Most tests fill a
 * Document through its stores or parse a JSON text, run one conversion and compare JSON members or
 * store state. The round trips chain load, serialize, writePackage, readDocument and a second
 * load, then compare two dumps as text, so the order of members counts as well as their values.
 * Documents are local to a test, so ids start afresh in each one.
 */
#include <gtest/gtest.h>

#include "../Fixtures.h"
#include "core/Document.h"
#include "core/Pose.h"
#include "project/Package.h"
#include "project/ProjectDocument.h"

namespace quorvant {
namespace {

// The id comes from the skeleton store, not from the caller. In a fresh Document the first bones
// get 0, 1 and so on, which is why tests can look under the JSON keys "0" and "1". The name is the
// same for all, so bones made here can be told apart by id only.
BoneId addBone(Document& doc, std::optional<BoneId> parent, double x, double rotation = 0) {
    Bone b;
    b.name = "b";
    b.parentId = parent;
    b.x = x;
    b.rotation = rotation;
    return doc.skeleton.addBone(b).id;
}

// Keeps the object's own order and leaves nothing out, so comparing the result with a vector also
// catches extra or moved members.
std::vector<std::string> keysOfJson(const Json& object) {
    std::vector<std::string> out;
    for (const auto& [k, v] : object.items()) out.push_back(k);
    return out;
}

// insertKeyframe is given no frame and writes at the current one, so setFrame has to come first.
// The document is left standing at that frame.
void keyAt(Document& doc, BoneId id, int frame, double x) {
    doc.animation.setFrame(frame);
    LocalPose p;
    p.x = x;
    doc.animation.insertKeyframe(id, p);
}

TEST(ProjectDocument, FieldsInOrder) {
    Document doc;
    const Json d = serialize(doc);
    std::vector<std::string> keys;
    for (const auto& [k, v] : d.items()) keys.push_back(k);
    // Comparing the whole list makes a missing, an added or a moved member fail alike.
    EXPECT_EQ(keys, (std::vector<std::string>{"version",           "bones",          "boneGroups", "skins",
                                              "activeSkinId",      "ikChainRootIds", "setupPose",  "slots",
                                              "attachments",       "keyframes",      "duration",   "fps",
                                              "backgroundImage",   "audioData",      "audioName",  "audioVolume",
                                              "audioOffsetFrames", "clipName",       "clips",      "activeClip"}));
    // The document was never touched, so this value and the next are what an empty project gets.
    EXPECT_EQ(d["version"], "1.1");
    EXPECT_EQ(d["audioVolume"], 0.8);
}

TEST(ProjectDocument, KeysAreSavedAtTheirOwnFrames) {
    // Keys are saved where they are: a clip that starts later than frame 0 keeps its lead-in.
    Document doc;
    const BoneId a = addBone(doc, std::nullopt, 0);
    const BoneId b = addBone(doc, std::nullopt, 0);
    keyAt(doc, a, 5, 1);
    keyAt(doc, b, 9, 2);
    // The offset lies between the two first keys, so any shift towards frame 0 would show. Moving
    // everything back by 5 would give keys at 0 and 4 and an offset of 2 instead of 5, 9 and 7.
    doc.animation.setAudioOffsetFrames(7);
    const Json d = serialize(doc);
    EXPECT_EQ(keysOfJson(d["keyframes"]["0"]), std::vector<std::string>{"5"});
    EXPECT_EQ(keysOfJson(d["keyframes"]["1"]), std::vector<std::string>{"9"});
    EXPECT_EQ(d["audioOffsetFrames"], 7);
    // serialize must not move the keys in the document itself either.
    EXPECT_EQ(doc.animation.getKeyframesForBone(a), (std::vector<int>{5}));
}

// While animating, a bone's live transform is only the pose of the current frame, so the file
// takes the setup entry where there is one: 10 is written for the first bone, not 99. The second
// bone has no entry, so its live 25 is the best value there is.
TEST(ProjectDocument, AnimateModeSavesTheSetupPose) {
    Document doc;
    const BoneId a = addBone(doc, std::nullopt, 10);
    const BoneId noEntry = addBone(doc, std::nullopt, 20);
    doc.skeleton.updateSetupPoseBone(a, SetupPosePatch{.x = 10.0});
    doc.editor.setMode("animate");
    doc.skeleton.updateBone(a, BonePatch{.x = 99.0});  // the pose of some frame
    doc.skeleton.updateBone(noEntry, BonePatch{.x = 25.0});
    Json d = serialize(doc);
    EXPECT_EQ(d["bones"][0]["x"], 10);
    EXPECT_EQ(d["bones"][1]["x"], 25);
    EXPECT_EQ(d["setupPose"]["0"]["x"], 10);

    // Switching the mode here leaves the bone transforms alone. In setup mode the live values are
    // the setup pose, so 99 now goes to both places, and the second bone gains an entry with its
    // 25.
    doc.editor.setMode("setup");
    d = serialize(doc);
    EXPECT_EQ(d["bones"][0]["x"], 99);
    EXPECT_EQ(d["setupPose"]["0"]["x"], 99);
    EXPECT_EQ(d["setupPose"]["1"]["x"], 25);
}

TEST(ProjectDocument, StaleIdsAreLeftOutOfGroupsAndIkRoots) {
    Document doc;
    // Ids run from 0 to 4: root is 0 with one child (2), fork is 1 with two children (3 and 4). No
    // bone has id 77, used below as the stale one.
    const BoneId root = addBone(doc, std::nullopt, 0);
    const BoneId fork = addBone(doc, std::nullopt, 0);
    addBone(doc, root, 10);
    addBone(doc, fork, 10);
    addBone(doc, fork, 20);
    const int group = doc.skeleton.addBoneGroup("g").id;
    doc.skeleton.assignBoneToGroup(root, group);
    doc.skeleton.assignBoneToGroup(77, group);
    // All three are switched on, but only 0 is expected in the file: the chain below 1 branches
    // into two children, and 77 names no bone.
    for (BoneId id : {root, fork, BoneId{77}}) doc.skeleton.toggleIkChain(id);
    const Json d = serialize(doc);
    EXPECT_EQ(d["ikChainRootIds"], Json::parse("[0]"));
    EXPECT_EQ(d["boneGroups"][0]["boneIds"], Json::parse("[0]"));
}

// What belongs to a bone that is gone (an undone duplicate's slot, keys and setup entry) stays out of
// the file, in both modes; so does a bone's membership of a second group when a file is read.
TEST(ProjectDocument, NothingOfABoneThatIsGoneIsSavedAndABoneIsReadIntoOneGroup) {
    for (const char* mode : {"setup", "animate"}) {
        SCOPED_TRACE(mode);
        Document doc;
        const BoneId kept = addBone(doc, std::nullopt, 1);
        const BoneId gone = addBone(doc, std::nullopt, 2);
        doc.slots.addSlot(kept, "kept_slot");
        const int stray = doc.slots.addSlot(gone, "gone_slot").id;
        Attachment image;
        image.name = "img";
        doc.slots.addAttachment(stray, image);
        keyAt(doc, kept, 4, 1);
        keyAt(doc, gone, 2, 5);
        // Taken while both bones exist, so the setup pose holds an entry for the one about to
        // vanish.
        doc.skeleton.saveSetupPose();
        // Erasing the bone straight from the state leaves its slot, attachment, keys and setup
        // entry behind, so serialize has to filter each of them by itself.
        doc.skeleton.set([&](SkeletonState& s) { std::erase_if(s.bones, [&](const Bone& b) { return b.id == gone; }); });
        doc.editor.setMode(mode);
        const Json d = serialize(doc);
        // Stops this pass if the count is wrong, because the next line reads element 0.
        ASSERT_EQ(d["slots"].size(), 1u);
        EXPECT_EQ(d["slots"][0]["name"], "kept_slot");
        EXPECT_TRUE(d["attachments"].empty());
        EXPECT_FALSE(d["keyframes"].contains(std::to_string(gone)));
        ASSERT_TRUE(d["keyframes"].contains(std::to_string(kept)));
        EXPECT_TRUE(d["keyframes"][std::to_string(kept)].contains("4"));
        EXPECT_FALSE(d["setupPose"].contains(std::to_string(gone)));
        EXPECT_TRUE(d["setupPose"].contains(std::to_string(kept)));
    }

    // Three cases in one file: bone 0 is listed twice in the first group, and both bones are
    // listed again in the second. The first mention wins, so the groups read as [0, 1] and empty.
    Json file = Json::parse(R"({"bones":[{"id":0,"name":"a"},{"id":1,"name":"b"}],
        "boneGroups":[{"id":0,"name":"First","boneIds":[0,0,1]},{"id":1,"name":"Second","boneIds":[1,0]}]})");
    Document loaded;
    load(loaded, file, std::nullopt);
    const auto& groups = loaded.skeleton.state().boneGroups;
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].boneIds, (std::vector<BoneId>{0, 1}));
    EXPECT_TRUE(groups[1].boneIds.empty()) << "both bones are in the first group already";
    EXPECT_EQ(groups[1].name, "Second") << "an emptied group with a name stays";
}

TEST(ProjectDocument, LoadAppliesDefaultsCountersAndRepairs) {
    Document doc;
    // The state set from here to the snapshot is checked after load: part of it has to survive
    // opening a file and part has to be dropped.
    doc.editor.setTool("bone");
    doc.editor.setMode("animate");
    doc.editor.setOnionSkinEnabled(true);
    doc.camera.set([](CameraState& c) { c.zoom = 3; });
    doc.editor.selectBone(1);
    doc.history.captureSnapshot();
    // Ids 0, 3 and 7; 3 and 7 point at each other (a damaged file); wrong types all over.
    // clang-format off
    const Json file = Json::parse(R"({
      "bones": [{"id":0,"name":"a","x":5},{"id":3,"parentId":7,"x":1},{"id":7,"parentId":3,"x":2}, 12],
      "slots": [{"id":4,"boneId":0}], "duration": "long", "fps": null, "audioVolume": [1],
      "boneGroups": {"not":"a list"}, "keyframes": {"0": {"5": {"x": 3}}}
    })");
    // clang-format on
    load(doc, file, "/p/x.qvp");
    const auto& sk = doc.skeleton.state();
    // The list has four elements, but 12 is not an object and is passed over.
    ASSERT_EQ(sk.bones.size(), 3u);
    // A counter becomes the highest id read plus one, here 7 + 1, so that a new bone cannot take
    // an id in use. The slot counter follows the same rule below: 4 + 1 = 5.
    EXPECT_EQ(sk.boneIdCounter, 8);
    // The file has no skins, yet one skin is present afterwards, and the next one gets id 1.
    EXPECT_EQ(sk.skinIdCounter, 1);
    EXPECT_EQ(sk.boneGroupIdCounter, 1);
    EXPECT_EQ(sk.skins.size(), 1u);
    EXPECT_EQ(doc.slots.state().nextSlotId, 5);
    // Values of the wrong type fall back to the defaults: the text "long" to 60, null to 24 and
    // the list [1] to 0.8.
    EXPECT_EQ(doc.animation.state().duration, 60);
    EXPECT_EQ(doc.animation.state().fps, 24);
    EXPECT_DOUBLE_EQ(doc.animation.state().audioVolume, 0.8);
    // Walking up from 3 (the first in the list) reaches 7, whose link back to 3 closes the cycle.
    EXPECT_EQ(sk.bones[1].parentId, 7);
    EXPECT_EQ(sk.bones[2].parentId, std::nullopt);
    // No setup pose in the file: the loaded transforms become it. Keys are not applied.
    EXPECT_EQ(sk.setupPose.size(), 3u);
    // The key at frame 5 says x 3. The bone keeps its own 5, so loading has not posed it from the
    // keys.
    EXPECT_EQ(sk.bones[0].x, 5);
    EXPECT_EQ(doc.animation.state().frame, 0);
    // Tool, mode, toggles and camera stay; selection and history go.
    EXPECT_EQ(doc.editor.state().tool, "bone");
    EXPECT_EQ(doc.editor.state().mode, "animate");
    EXPECT_TRUE(doc.editor.state().onionSkinEnabled);
    EXPECT_EQ(doc.camera.state().zoom, 3);
    EXPECT_TRUE(doc.editor.state().selectedBoneIds.empty());
    EXPECT_TRUE(doc.history.state().past.empty());
    EXPECT_EQ(doc.editor.state().currentProjectPath, "/p/x.qvp");

    // An object without members is still a valid file. With no bones to count, the next id comes
    // out as 1.
    load(doc, Json::object(), std::nullopt);
    EXPECT_EQ(doc.skeleton.state().boneIdCounter, 1);  // a new project starts at 0
}

TEST(ProjectDocument, LoadRestoresTheSavedSetupPose) {
    Document doc;
    // Bone record and setup entry disagree on purpose, 5 against 40: the setup entry wins.
    load(doc, Json::parse(R"({"bones":[{"id":0,"x":5}],"setupPose":{"0":{"x":40,"y":1,"rotation":0,"scaleX":1,"scaleY":1}}})"),
         std::nullopt);
    EXPECT_EQ(doc.skeleton.state().bones[0].x, 40);
}

TEST(ProjectDocument, NewProjectResetsWhatItShould) {
    Document doc;
    addBone(doc, std::nullopt, 0);
    doc.editor.setTool("bone");
    doc.editor.setOnionSkinEnabled(true);
    doc.editor.setPlaybackRange(3, 9);
    // One camera member that newProject resets and one that it must keep.
    doc.camera.set([](CameraState& c) {
        c.x = 4;
        c.canvasWidth = 1000;
    });
    newProject(doc);
    EXPECT_TRUE(doc.skeleton.state().bones.empty());
    // Unlike loading an empty file, this puts the counter at 0, so the first bone of a new project
    // gets id 0.
    EXPECT_EQ(doc.skeleton.state().boneIdCounter, 0);
    EXPECT_EQ(doc.editor.state().tool, "pose");
    EXPECT_TRUE(doc.editor.state().onionSkinEnabled);
    EXPECT_EQ(doc.editor.state().playbackRangeEnd, 9);
    EXPECT_EQ(doc.camera.state().x, 0);
    EXPECT_EQ(doc.camera.state().canvasWidth, 1000);
}

// Only the last extension is replaced, so "run.cycle.qvp" keeps its inner dot. Both kinds of path
// separator are understood, and a name without an extension gets one.
TEST(ProjectDocument, DefaultFileName) {
    EXPECT_EQ(defaultFileName(std::nullopt), "quorvant-project.qvp");
    EXPECT_EQ(defaultFileName("/a/b/walk.json"), "walk.qvp");
    EXPECT_EQ(defaultFileName("C:\\w\\run.cycle.qvp"), "run.cycle.qvp");
    EXPECT_EQ(defaultFileName("/a/noext"), "noext.qvp");
}

// Stepped keys and custom curves in a package, in the shown clip and in another: they come back as
// they were, and the file keeps the easing a plain string with the handles in a member of their own,
// which a reader that knows only the named easings takes for a linear key it keeps unchanged.
TEST(ProjectDocument, SteppedKeysAndCustomCurvesTravelThroughAPackageInEveryClip) {
    Document doc;
    const BoneId bone = addBone(doc, std::nullopt, 0);
    const auto keyWith = [&](int frame, double x, const char* easing, std::optional<BezierCurve> curve) {
        doc.animation.setFrame(frame);
        LocalPose p;
        p.x = x;
        p.easing = easing;
        p.curve = curve;
        doc.animation.insertKeyframe(bone, p);
    };
    // The second and fourth handle values lie outside 0 to 1, so limiting them to that range on
    // the way would be noticed.
    keyWith(0, 0, "bezier", BezierCurve{0.3, -0.6, 0.6, 1.6});
    keyWith(10, 50, "stepped", std::nullopt);
    keyWith(20, 10, "linear", std::nullopt);
    // The new clip becomes the active one, so the next two keys go into "wave" and the three
    // before stay in the first clip. Both clips have a key at frame 0 with a different curve,
    // which shows up any mix of the two.
    doc.animation.createClip("wave", false);
    keyWith(0, 5, "bezier", BezierCurve{0, 1, 1, 0});
    keyWith(8, 9, "linear", std::nullopt);

    auto package = writePackage(serialize(doc));
    ASSERT_TRUE(package);
    auto reread = readDocument(package->bytes, "c.qvp");
    ASSERT_TRUE(reread);
    Document loaded;
    load(loaded, *reread, "/p/c.qvp");
    EXPECT_EQ(serialize(loaded).dump(), serialize(doc).dump());
    // The active clip's key is read, so its curve is the one from "wave", not the first clip's.
    const Keyframe& shown = loaded.animation.state().keysOf(bone)->at(0);
    EXPECT_EQ(loaded.animation.state().activeClipName(), "wave");
    EXPECT_EQ(shown.easing, "bezier");
    EXPECT_EQ(shown.curve, (BezierCurve{0, 1, 1, 0}));

    // The top-level keyframes belong to the first clip although "wave" is active; the content of
    // "wave" is in clips[0].
    const Json& first = (*reread)["keyframes"][std::to_string(bone)];
    EXPECT_EQ(first["0"]["easing"], "bezier");
    EXPECT_EQ(first["0"]["curve"], Json::parse("[0.3,-0.6,0.6,1.6]"));
    EXPECT_EQ(first["10"]["easing"], "stepped");
    EXPECT_FALSE(first["10"].contains("curve"));
    EXPECT_EQ((*reread)["clips"][0]["keyframes"][std::to_string(bone)]["0"]["curve"], Json::parse("[0,1,1,0]"));
}

TEST(ProjectDocument, OpenSaveOpenKeepsTheDocumentIncludingUnknownMembers) {
    const std::string red = test::pngDataUrl(8, 8, Qt::red);
    // clang-format off
    Json original = Json::parse(R"({
      "version": "1.1", "studio": {"take": 3},
      "bones": [{"id":0,"name":"root","parentId":null,"x":1.5,"y":2,"rotation":30,"scaleX":1,"scaleY":-1,"length":60,
                 "skinId":0,"_wx":1.5,"_wy":2,"_wrot":30,"locked":true}],
      "boneGroups": [{"id":0,"name":"g","boneIds":[0],"collapsed":false}],
      "skins": [{"id":0,"name":"default","color":"#7c3aed","hidden":false}],
      "activeSkinId": 0, "ikChainRootIds": [],
      "setupPose": {"0": {"x":1.5,"y":2,"rotation":30,"scaleX":1,"scaleY":-1}},
      "slots": [{"id":1,"name":"s","boneId":0,"color":"#ffffff","attachmentName":"img","drawOrder":0,"blend":"add"}],
      "attachments": [{"slotId":1,"name":"img","type":"image","imagePath":"/x/img.png","imageData":"","width":8,"height":8,
                       "x":0,"y":0,"rotation":0,"scaleX":1,"scaleY":1,"tint":"#fff"}],
      "keyframes": {"0": {"0": {"x":1,"y":2,"rotation":3,"scaleX":1,"scaleY":1,"easing":"easeIn","tension":0.5},
                          "12": {"x":4,"y":2,"rotation":3,"scaleX":1,"scaleY":1}}},
      "duration": 48, "fps": 30, "backgroundImage": null, "audioData": null, "audioName": null,
      "audioVolume": 0.5, "audioOffsetFrames": 2
    })");
    // clang-format on
    original["attachments"][0]["imageData"] = red;

    Document first;
    load(first, original, "/p/a.qvp");
    auto package = writePackage(serialize(first));
    ASSERT_TRUE(package);
    auto reread = readDocument(package->bytes, "a.qvp");
    ASSERT_TRUE(reread);
    Document second;
    load(second, *reread, "/p/a.qvp");
    // The two saves are compared with each other, not with the original, because the first load
    // fills in members the original lacks, such as the clip list.
    EXPECT_EQ(serialize(second).dump(), serialize(first).dump());
    // Records keep the members the editor does not know.
    const Json again = serialize(second);
    EXPECT_EQ(again["bones"][0]["locked"], true);
    EXPECT_EQ(again["keyframes"]["0"]["0"]["tension"], 0.5);
    EXPECT_FALSE(again["keyframes"]["0"]["12"].contains("easing"));
    EXPECT_EQ(again["attachments"][0]["tint"], "#fff");
    // The picture leaves the JSON text as part of a package and must come back as the very same
    // data URL.
    EXPECT_EQ(again["attachments"][0]["imageData"], red);
}

// A file whose bone names a parent that is not there (left by an older delete): arm's parent 7 is
// gone; hand and leg hang under arm; keys in two clips scale and move them.
const char* kDanglingParentFile = R"({
  "bones": [{"id":1,"name":"arm","parentId":7,"x":10,"y":0,"rotation":0,"scaleX":2,"_wx":200,"_wy":50,"_wrot":90},
            {"id":2,"name":"hand","parentId":1,"x":30,"y":0,"rotation":10},
            {"id":3,"name":"leg","parentId":1,"x":0,"y":10,"rotation":15}],
  "setupPose": {"1": {"x":10,"y":0,"rotation":0,"scaleX":2,"scaleY":1}, "2": {"x":30,"y":0,"rotation":10,"scaleX":1,"scaleY":1},
                "3": {"x":0,"y":10,"rotation":15,"scaleX":1,"scaleY":1}},
  "keyframes": {"1": {"0": {"x":10,"y":0,"rotation":0,"scaleX":2,"scaleY":1}, "10": {"x":50,"y":5,"rotation":45,"scaleX":1,"scaleY":1}},
                "2": {"0": {"x":30,"y":0,"rotation":10,"scaleX":1,"scaleY":1}, "10": {"x":60,"y":0,"rotation":-20,"scaleX":1,"scaleY":1}}},
  "duration": 10,
  "clips": [{"name":"walk","duration":8,"keyframes":{"1": {"4": {"x":-3,"y":0,"rotation":10,"scaleX":3,"scaleY":0.5,"easing":"easeIn"}}}}]
})";

// As a root, arm no longer has a missing parent to hold it at its cached placement, so load has to
// rewrite its setup pose and keys. At frame 10 the file's key says 50, 5 and 45 degrees, yet arm
// was drawn at 200, 50 and 90 degrees, and must still be.
TEST(ProjectDocument, ABoneWhoseParentIsMissingOpensAsARootDrawnWhereItWas) {
    const Json file = Json::parse(kDanglingParentFile);
    // What the editor drew of that file: a bone with a missing parent stays at its cached world
    // placement, whatever its keys say, and its children hang from there.
    const std::vector<Bone> asInFile = recordListFromJson(file["bones"], &boneFromJson);
    // These come from the record readers alone, without the repair done by load. They keep parent
    // 7 and the untouched keys, and serve as the expected side of the comparison.
    const SetupPose setupInFile = setupPoseFromJson(file["setupPose"]);
    const KeyframeMap keysInFile[] = {keyframeMapFromJson(file["keyframes"]), keyframeMapFromJson(file["clips"][0]["keyframes"])};

    Document doc;
    load(doc, file, std::nullopt);
    const SkeletonState& sk = doc.skeleton.state();
    ASSERT_EQ(sk.bones.size(), 3u);
    EXPECT_EQ(sk.bones[0].parentId, std::nullopt) << "a root now: the file's dead id is gone";
    EXPECT_EQ(sk.bones[1].parentId, 1);
    // The repaired link is written as JSON null, so the dead id does not return with the next
    // save.
    EXPECT_EQ(serialize(doc)["bones"][0]["parentId"], nullptr);

    // Bones are paired by index, so both lists must be in the same order. The small tolerance
    // allows for rounding in the converted placements. The scale is the bone's own, which must
    // stay as its keys say even though position and rotation are replaced.
    const auto expectSameWorld = [](const std::vector<Bone>& was, const std::vector<Bone>& now, const std::string& where) {
        for (std::size_t i = 0; i < was.size(); ++i) {
            SCOPED_TRACE(where + ", " + was[i].name);
            EXPECT_NEAR(now[i]._wx, was[i]._wx, 1e-9);
            EXPECT_NEAR(now[i]._wy, was[i]._wy, 1e-9);
            EXPECT_NEAR(now[i]._wrot, was[i]._wrot, 1e-9);
            EXPECT_NEAR(now[i].scaleX, was[i].scaleX, 1e-9);
        }
    };
    // The setup pose, and every frame of both clips.
    std::vector<Bone> setupWas = asInFile, setupNow = sk.bones;
    // The raw bones still need their setup entries laid over them, which load has done for the
    // other list. at() needs an entry for each bone, and the file has all three.
    for (Bone& b : setupWas) b.setPose(setupInFile.at(b.id));
    updateWorldTransforms(setupWas);
    updateWorldTransforms(setupNow);
    expectSameWorld(setupWas, setupNow, "setup pose");
    // Index 0 is the first clip and index 1 is clips[0] of the file, the same order as in
    // keysInFile.
    for (int clip = 0; clip < 2; ++clip) {
        const KeyframeMap keys = doc.animation.state().contentOf(clip).keyframes;
        // Half frames test the values between keys, not just the keys. The second clip is 8 frames
        // long with a single key at 4, so the loop also covers times before that key, after it and
        // past the clip's end.
        for (double f = 0; f <= 10; f += 0.5) {
            expectSameWorld(poseAtFrame(asInFile, keysInFile[clip], setupInFile, f), poseAtFrame(sk.bones, keys, sk.setupPose, f),
                            "clip " + std::to_string(clip) + " frame " + std::to_string(f));
        }
    }
}

// Names are not made unique or filled in: bones are told apart by id, so two "head" bones and an
// empty name are valid.
TEST(ProjectDocument, RepeatedBoneNamesOpenAsTheyAre) {
    Document doc;
    load(doc, Json::parse(R"({"bones": [{"id":0,"name":"head"}, {"id":1,"name":"head"}, {"id":2,"name":""}]})"), std::nullopt);
    std::vector<std::string> names;
    for (const Bone& b : doc.skeleton.state().bones) names.push_back(b.name);
    EXPECT_EQ(names, (std::vector<std::string>{"head", "head", ""}));
}

TEST(ProjectDocument, ClipLengthsStayWithinOneTo100000Frames) {
    // Lengths are rounded, then held to the range: 29.5 reads as 30, 0 and -20 as 1, 250000 as
    // 100000. 1e12 does not fit an int, so it has to be limited before it is converted. A text or
    // null is no number and gives the default.
    const struct {
        Json given;
        int read;
    } cases[] = {{5, 5}, {300, 300}, {10, 10},         {1, 1},         {100000, 100000},         {29.5, 30},
                 {0, 1}, {-20, 1},   {250000, 100000}, {1e12, 100000}, {"60", kDefaultDuration}, {nullptr, kDefaultDuration}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given.dump());
        Json file = Json::object();
        file["duration"] = c.given;
        // The same value goes into a listed clip, because its length must obey the same limits as
        // the top-level one.
        file["clips"] = Json::array({Json{{"name", "walk"}, {"duration", c.given}}});
        Document doc;
        load(doc, file, std::nullopt);
        EXPECT_EQ(doc.animation.state().duration, c.read);
        EXPECT_EQ(doc.animation.state().contentOf(1).duration, c.read);
        // And a package keeps the length as it was read.
        auto package = writePackage(serialize(doc));
        ASSERT_TRUE(package);
        auto reread = readDocument(package->bytes, "a.qvp");
        ASSERT_TRUE(reread);
        EXPECT_EQ((*reread)["duration"], c.read);
        EXPECT_EQ((*reread)["clips"][0]["duration"], c.read);
    }
}

}  // namespace
}  // namespace quorvant
