// Bone commands: add, rename, delete, reorder, transforms, mirroring, reparenting and the setup pose.
#include <algorithm>
#include <cmath>

#include "core/BoneEditing.h"
#include "core/Geometry.h"
#include "core/Pose.h"
#include "mcp/CommandContext.h"

namespace quorvant::mcp {

namespace {

using C = CommandContext;

// The five values of a transform: the members of `transform`, else members of the command itself.
PoseFields transformOf(const Json& payload, const Bone& bone) {
    // An empty `transform` object counts the same as none at all: in both cases the members are
    // read from the command itself. setBoneTransform repeats this choice when it checks the
    // result, so the two must stay alike or it would compare the bone with values that were not
    // the ones written.
    const Json& transform = C::object(payload, "transform");
    return C::poseFrom(transform.empty() ? payload : transform, bone);
}

// Setup mode writes the pose twice, to the bone and to its setup pose, so the two stay equal.
// Animate mode leaves the setup pose alone. Callers run c.reapply() afterwards, which in animate
// mode can replace what was written here.
void writePose(C& c, BoneId id, const PoseFields& p) {
    c.doc.skeleton.updateBone(id, BonePatch::fromPose(p));
    if (!c.animateMode()) c.doc.skeleton.updateSetupPoseBone(id, SetupPosePatch{p.x, p.y, p.rotation, p.scaleX, p.scaleY});
}

// Whether the bone now holds every pose value `values` gives. In animate mode the frame's keys (or,
// for a bone without keys, its setup pose) pose the bones again at once, so a transform given there
// is lost unless it matches.
bool holdsGivenPose(const C& c, BoneId id, const Json& values) {
    const Bone* bone = c.doc.skeleton.state().findBone(id);
    if (!bone) return false;
    // The tolerance grows with the given value but never falls under 1e-9: for x = 500 it is 5e-7,
    // for scaleX = 0.2 it is 1e-9.
    const auto same = [](double a, double b) { return std::abs(a - b) <= 1e-9 * std::max(1.0, std::abs(a)); };
    const std::pair<const char*, double> now[] = {
        {"x", bone->x}, {"y", bone->y}, {"rotation", bone->rotation}, {"scaleX", bone->scaleX}, {"scaleY", bone->scaleY}};
    return std::all_of(std::begin(now), std::end(now), [&](const auto& field) {
        // A field the command did not give passes, so a command that names no pose value at all
        // counts as held.
        const auto given = C::number(values, field.first);
        return !given || same(*given, field.second);
    });
}

// Why a transform in animate mode changed nothing, and what to use instead: "arm has no key at frame
// 12 (its keys at frames 0, 24 pose it here)".
std::string unkeyedReason(const C& c, BoneId id) {
    const Bone* bone = c.doc.skeleton.state().findBone(id);
    const std::string name = bone ? bone->name : std::to_string(id);
    const int frame = c.doc.animation.state().frame;
    // The order of the cases matters: a key exactly at this frame is the nearest cause, then
    // having no keys at all, and only what remains is a bone posed by keys at other frames.
    if (c.hasKey(id, frame)) return name + "'s key at frame " + std::to_string(frame) + " poses it";
    const BoneKeys* keys = c.doc.animation.state().keysOf(id);
    if (!keys || keys->empty()) return name + " has no keys, so it stands in its setup pose";
    return name + " has no key at frame " + std::to_string(frame) + ": its " + c.keysText(id) + " pose it";
}

constexpr const char* kKeyInstead = "use set_keyframe to key the pose at this frame, or set_mode setup to change the setup pose";

// A bone as the state lists it: its own fields with its world placement as worldX, worldY and
// worldRotation (the world transforms brought up to date first), not the cached world fields.
Json boneView(const C& c, const Bone& bone) {
    // The refresh works on the bones in the store, so `bone` should be one of those. A detached
    // copy would still report the world values it had when it was copied.
    updateWorldTransforms(c.doc.skeleton.state().bones);
    Json view = toJson(bone);
    for (const char* cached : {"_wx", "_wy", "_wrot"}) view.erase(cached);
    view["worldX"] = bone._wx;
    view["worldY"] = bone._wy;
    view["worldRotation"] = bone._wrot;
    return view;
}

// The name a command gives a bone: refused in words when another bone has it or it is too long.
std::string checkedBoneName(const C& c, const std::string& name, std::optional<BoneId> except = std::nullopt) {
    if (auto problem = boneNameProblem(c.doc.skeleton.state().bones, name, except)) fail(*problem);
    return name;
}

Json addBone(C& c, const Json& p) {
    std::optional<BoneId> parent;
    // A parent that was asked for but cannot be found is an error. Only a command that names no
    // parent makes a root bone.
    if (C::given(p, "parentBoneId") || C::given(p, "parentBoneName")) {
        const Bone* found = c.findBone(p, "parentBoneId", "parentBoneName");
        if (!found) c.failBone(p, "Parent bone not found for add_bone", "parentBoneId", "parentBoneName");
        parent = found->id;
    }
    const Json& transform = C::object(p, "transform");
    Bone fields;
    const auto given = C::name(p, "name");
    // Only a name from the command is checked and can be refused; a generated one starts from the
    // first free id and goes through freeBoneName instead.
    fields.name = given ? checkedBoneName(c, *given)
                        : freeBoneName(c.doc.skeleton.state().bones, "bone_" + std::to_string(firstFreeBoneId(c.doc)));
    fields.parentId = parent;
    fields.x = C::number(p, "x").value_or(0);
    fields.y = C::number(p, "y").value_or(0);
    // `value` is read only when `length` is absent, and a result of 0 or nothing becomes 50. So
    // {"value": 80} gives 80, while {"length": 0, "value": 80} gives 50.
    auto length = C::number(p, "length");
    if (!length) length = C::number(p, "value");
    fields.length = length && *length != 0 ? *length : 50;
    // Rotation may stand in `transform` or in the command, with `transform` winning. The scales
    // are read from `transform` only, and x and y above from the command only.
    fields.rotation = C::number(transform, "rotation").value_or(C::number(p, "rotation").value_or(0));
    fields.scaleX = C::number(transform, "scaleX").value_or(1);
    fields.scaleY = C::number(transform, "scaleY").value_or(1);
    fields.skinId = c.doc.skeleton.state().activeSkinId;
    const Bone bone = addNewBone(c.doc, fields);
    // Unlike writePose, this writes the setup pose in either mode, with the values of the bone
    // that addNewBone returned.
    c.doc.skeleton.updateSetupPoseBone(bone.id, SetupPosePatch{bone.x, bone.y, bone.rotation, bone.scaleX, bone.scaleY});
    c.doc.editor.selectBone(bone.id);
    // Read back from the store so that boneView sees the element whose world fields it refreshes;
    // the returned copy serves only if the lookup finds nothing.
    const Bone* added = c.doc.skeleton.state().findBone(bone.id);
    return {{"bone", boneView(c, added ? *added : bone)}};
}

Json renameBone(C& c, const Json& p) {
    const Bone* bone = c.findBone(p);
    if (!bone) c.failBone(p, "Bone not found for rename_bone");
    const auto name = C::name(p, "name");
    if (!name) fail("Missing name for rename_bone");
    const BoneId id = bone->id;
    BonePatch patch;
    // The bone's own id is passed as the exception, so giving a bone the name it already has is
    // not refused as a clash with itself.
    patch.name = checkedBoneName(c, *name, id);
    c.doc.skeleton.updateBone(id, patch);
    return {{"boneId", id}, {"name", *name}};
}

Json deleteBone(C& c, const Json& p) {
    const Bone* bone = c.findBone(p);
    if (!bone) c.failBone(p, "Bone not found for delete_bone");
    const BoneId id = bone->id;
    const bool keepChildren = C::truth(p, "keepChildren");
    // What goes: the bone with its branch, or the bone alone when its children stay (with its parent).
    const std::vector<BoneId> gone = keepChildren ? std::vector<BoneId>{id} : branchOf(id, c.doc.skeleton.state().bones);
    // Direct children are collected before the removal, because afterwards no bone names the
    // deleted one as its parent. They are reported only when they were kept; otherwise they are
    // already part of `gone`.
    std::vector<BoneId> children;
    for (const Bone& b : c.doc.skeleton.state().bones) {
        if (b.parentId == id) children.push_back(b.id);
    }
    if (keepChildren) removeBoneKeepingChildren(c.doc, id);
    else removeBones(c.doc, {id});
    c.reapply();
    Json result{{"boneId", id}, {"deletedBoneIds", gone}};
    if (keepChildren) result["reparentedBoneIds"] = children;
    return result;
}

Json reorderBone(C& c, const Json& p) {
    const Bone* bone = c.findBone(p);
    if (!bone) c.failBone(p, "Bone not found for reorder_bone");
    const auto& bones = c.doc.skeleton.state().bones;
    // The index is the pointer's distance from the start of the vector, which holds only while
    // `bone` points into this same `bones`. It is therefore taken before reorderBones moves
    // anything.
    const int from = static_cast<int>(bone - bones.data());
    const BoneId id = bone->id;
    // The target is a list index held within the list: with 5 bones, 9 becomes 4 and -2 becomes 0.
    // Without `value` the bone stays where it is. The upper bound cannot be negative, since a bone
    // was found.
    const int to = C::clamp(C::number(p, "value").value_or(from), 0, static_cast<int>(bones.size()) - 1);
    c.doc.skeleton.reorderBones(static_cast<std::size_t>(from), static_cast<std::size_t>(to));
    return {{"boneId", id}, {"fromIndex", from}, {"toIndex", to}};
}

Json setBoneTransform(C& c, const Json& p) {
    const Bone* bone = c.findBone(p);
    if (!bone) c.failBone(p, "Bone not found for set_bone_transform");
    const BoneId id = bone->id;
    // The length (drawn, and used by IK) belongs to the bone, not to its pose: it is never keyed.
    auto length = C::number(C::object(p, "transform"), "length");
    if (!length) length = C::number(p, "length");
    // Checked before the first write. The negated comparison also refuses NaN, which `*length <=
    // 0` would let through.
    if (length && !(*length > 0)) fail("length must be above 0 for set_bone_transform");
    writePose(c, id, transformOf(p, *bone));
    if (length) c.doc.skeleton.updateBone(id, BonePatch{.length = *length});
    c.doc.editor.selectBone(id);
    // The pose must be applied again before the check below: in animate mode this is the step that
    // puts the bone back to what its keys or setup pose say, and checking earlier would find the
    // values just written.
    c.reapply();
    const Json& transform = C::object(p, "transform");
    // A command that gives only a length passes, as none of the five pose values is present to
    // compare.
    if (c.animateMode() && !holdsGivenPose(c, id, transform.empty() ? p : transform)) {
        fail("In animate mode set_bone_transform changes no pose: " + unkeyedReason(c, id) +
             ". Nothing was changed: " + kKeyInstead + (length ? " (the length alone may be set in any mode)" : ""));
    }
    return {{"boneId", id}};
}

Json setMultipleBoneTransforms(C& c, const Json& p) {
    const Json& transforms = jsonread::member(p, "transforms");
    if (!transforms.is_array() || transforms.empty()) fail("No transforms supplied for set_multiple_bone_transforms");
    Json updated = Json::array();
    std::optional<BoneId> last;
    for (const Json& entry : transforms) {
        const Bone* bone = c.findBone(entry);
        if (!bone) c.failBone(entry, "Bone not found for set_multiple_bone_transforms");
        const BoneId id = bone->id;
        // The pose values are read straight from the entry; a nested `transform` object is not
        // looked up here as it is for set_bone_transform.
        writePose(c, id, C::poseFrom(entry, *bone));
        updated.push_back(id);
        last = id;
    }
    c.doc.editor.selectBone(last);
    c.reapply();
    if (c.animateMode()) {
        // A bone listed twice keeps its last entry's values: only those are checked.
        std::string lost;
        std::vector<BoneId> checked;
        // Walks from the last entry to the first, so the first time an id turns up is its final
        // entry. For the list A, B, A it checks index 2, then 1, and skips 0. Testing i before the
        // decrement keeps the unsigned index from wrapping below zero.
        for (std::size_t i = updated.size(); i-- > 0;) {
            const BoneId id = updated[i].get<BoneId>();
            if (std::find(checked.begin(), checked.end(), id) != checked.end()) continue;
            checked.push_back(id);
            // `updated` and `transforms` share their indices, since each entry either adds one id
            // or fails. Each reason is put in front of the earlier ones, which undoes the backward
            // walk: the message lists the bones in entry order.
            if (!holdsGivenPose(c, id, transforms[i])) lost = unkeyedReason(c, id) + (lost.empty() ? "" : "; ") + lost;
        }
        if (!lost.empty())
            fail("In animate mode set_multiple_bone_transforms changes no pose: " + lost +
                 ". Nothing was changed: use set_multiple_keyframes to key the poses at this frame, or set_mode setup to change "
                 "the setup pose");
    }
    // The count is of entries, not of distinct bones: a bone listed twice counts as 2.
    return {{"updatedBoneIds", updated}, {"count", updated.size()}};
}

Json mirror(C& c, const Json& p, bool horizontal) {
    const std::vector<BoneId> ids = c.boneList(p);
    if (ids.empty()) fail("No bones selected for mirror");
    for (const BoneId id : ids) {
        const Bone* bone = c.doc.skeleton.state().findBone(id);
        if (!bone) continue;
        PoseFields pose = bone->pose();
        (horizontal ? pose.scaleX : pose.scaleY) *= -1;
        // The bone's patch carries only the flipped scale, while keepPose is given the whole pose
        // with the flip already in it. It runs before the reapply below, which poses the bones
        // again.
        BonePatch patch;
        if (horizontal) patch.scaleX = pose.scaleX;
        else patch.scaleY = pose.scaleY;
        c.doc.skeleton.updateBone(id, patch);
        c.keepPose(id, pose);
    }
    c.reapply();
    return {{"axis", horizontal ? "horizontal" : "vertical"}, {"boneIds", ids}};
}

Json setBoneParent(C& c, const Json& p, bool clear) {
    if (c.animateMode()) fail("Parent relationships can only be changed in Setup mode");
    const Bone* bone = c.findBone(p);
    if (!bone) c.failBone(p, "Bone not found for set_bone_parent");
    const BoneId id = bone->id;
    // Stays empty both for clear_bone_parent and when neither parent field is given, so
    // set_bone_parent without a parent also makes the bone a root.
    std::optional<BoneId> parent;
    if (!clear && (C::given(p, "parentBoneId") || C::given(p, "parentBoneName"))) {
        const Bone* found = c.findBone(p, "parentBoneId", "parentBoneName");
        if (!found) c.failBone(p, "Parent bone not found for set_bone_parent", "parentBoneId", "parentBoneName");
        parent = found->id;
    }
    const auto& bones = c.doc.skeleton.state().bones;
    if (parent == id) fail("A bone cannot be parented to itself");
    // With a chain a > b > c, putting a under c would close a loop, and a walk up the parents
    // would never reach a root.
    if (parent && isDescendant(*parent, id, bones)) fail("Parent change would create a cycle");
    // Returns before anything is written: the selection stays as it was, and the answer carries
    // `unchanged` in place of the names.
    if (bone->parentId == parent) return {{"boneId", id}, {"parentId", orNull(parent)}, {"unchanged", true}};
    reparentKeepingWorldPlacement(c.doc.skeleton, c.doc.animation, nullptr, id, parent);
    c.doc.editor.selectBone(id);
    // The state is fetched anew after the reparenting, so the names in the answer come from the
    // bones as they are now and not through the earlier `bone` pointer.
    const SkeletonState& s = c.doc.skeleton.state();
    const Bone* moved = s.findBone(id);
    const Bone* newParent = parent ? s.findBone(*parent) : nullptr;
    return {{"boneId", id},
            {"boneName", moved ? moved->name : std::string()},
            {"parentId", orNull(parent)},
            {"parentName", newParent ? Json(newParent->name) : Json(nullptr)}};
}

}  // namespace

void addBoneCommands(CommandTable& t) {
    t.add("add_bone", "MCP add_bone:", kEdit, addBone);
    t.add("rename_bone", "MCP rename_bone:", kEdit, renameBone);
    t.add("delete_bone", "MCP delete_bone:", kEdit, deleteBone);
    t.add("reorder_bone", "MCP reorder_bone:", kEdit, reorderBone);
    t.add("set_bone_transform", "MCP set_bone_transform:", kEdit, setBoneTransform);
    t.add("set_multiple_bone_transforms", "MCP set_multiple_bone_transforms:", kEdit, setMultipleBoneTransforms);
    // Both directions share one handler and differ only in the flag bound here; the two parent
    // commands below do the same with `clear`.
    t.add("mirror_horizontal", "MCP mirror:", kEdit, [](C& c, const Json& p) { return mirror(c, p, true); });
    t.add("mirror_vertical", "MCP mirror:", kEdit, [](C& c, const Json& p) { return mirror(c, p, false); });
    t.add("set_bone_parent", "MCP set_bone_parent:", kEdit, [](C& c, const Json& p) { return setBoneParent(c, p, false); });
    t.add("clear_bone_parent", "MCP set_bone_parent:", kEdit, [](C& c, const Json& p) { return setBoneParent(c, p, true); });
    t.add("save_setup_pose", "MCP save_setup_pose:", kEdit, [](C& c, const Json&) {
        c.doc.skeleton.saveSetupPose();
        return Json::object();
    });
}

}  // namespace quorvant::mcp
