// Skins, bone groups and two-bone IK chains.
#include <QColor>

#include <algorithm>

#include "core/Geometry.h"
#include "core/Pose.h"
#include "mcp/CommandContext.h"

namespace quorvant::mcp {

namespace {

using C = CommandContext;

// ---- bone groups ----

Json createGroup(C& c, const Json& p) {
    // Without a name in the request, the group is called after the id counter as it stands before
    // the add: a counter of 4 gives "Group 4".
    const std::string name =
        C::newName(p, "name", "group").value_or("Group " + std::to_string(c.doc.skeleton.state().boneGroupIdCounter));
    return {{"group", toJson(c.doc.skeleton.addBoneGroup(name))}};
}

// Turns the request into the id of a stored group, or fails. The id that findGroup gives is looked
// up in the list as well, so callers can use the result without a check of their own. The
// dereference at the end relies on failGroup not returning.
int groupOf(C& c, const Json& p) {
    const auto group = c.findGroup(p);
    const auto& groups = c.doc.skeleton.state().boneGroups;
    if (!group || std::none_of(groups.begin(), groups.end(), [&](const BoneGroup& g) { return g.id == *group; }))
        c.failGroup(p, "Bone group not found");
    return *group;
}

Json renameGroup(C& c, const Json& p) {
    const int id = groupOf(c, p);
    const auto name = C::newName(p, "name", "group");
    // A rename without a new name is refused rather than given a default; the group is resolved
    // first, so an unknown group is reported before a missing name.
    if (!name) fail("Missing name for rename_bone_group");
    c.doc.skeleton.renameBoneGroup(id, *name);
    return {{"groupId", id}, {"name", *name}};
}

Json deleteGroup(C& c, const Json& p) {
    const int id = groupOf(c, p);
    c.doc.skeleton.deleteBoneGroup(id);
    return {{"groupId", id}};
}

// Both directions need a group that exists, because the id is resolved before `assign` is looked
// at. Unassigning then passes nullopt in place of that id.
Json assignGroup(C& c, const Json& p, bool assign) {
    const int id = groupOf(c, p);
    const Bone* bone = c.findBone(p);
    if (!bone) c.failBone(p, "Bone not found for group assignment");
    // The id is copied before the edit, so that the answer does not read through a pointer into
    // state that the edit may replace.
    const BoneId boneId = bone->id;
    c.doc.skeleton.assignBoneToGroup(boneId, assign ? std::optional<int>(id) : std::nullopt);
    return {{"groupId", id}, {"boneId", boneId}};
}

// ---- skins ----

Json createSkin(C& c, const Json& p) {
    const std::string name =
        C::newName(p, "name", "skin").value_or("skin_" + std::to_string(c.doc.skeleton.state().skinIdCounter));
    // The default colour goes through the same check as a given one, so kDefaultSkinColor must
    // itself be a valid colour name.
    const std::string color = C::name(p, "color").value_or(kDefaultSkinColor);
    // The colour is drawn by the skin's swatch: it must be one that a colour reader understands.
    if (!QColor::isValidColorName(QString::fromStdString(color)))
        fail("Not a colour for create_skin: '" + color + "' (use #RRGGBB, e.g. \"#7c3aed\", or a colour name)");
    c.doc.skeleton.addSkin(name, color);
    // The new skin is read back as the last of the list, which relies on addSkin appending it.
    return {{"skin", toJson(c.doc.skeleton.state().skins.back())}};
}

// The counterpart of groupOf for skins: the id must belong to a stored skin, and failSkin must not
// return. Id 0 passes here, so a command that must spare the default skin has to test for it
// itself.
int skinOf(C& c, const Json& p) {
    const auto skin = c.findSkin(p);
    const auto& skins = c.doc.skeleton.state().skins;
    if (!skin || std::none_of(skins.begin(), skins.end(), [&](const Skin& s) { return s.id == *skin; }))
        c.failSkin(p, "Skin not found");
    return *skin;
}

Json setActiveSkin(C& c, const Json& p) {
    const int id = skinOf(c, p);
    c.doc.skeleton.setActiveSkin(id);
    return {{"skinId", id}};
}

Json renameSkin(C& c, const Json& p) {
    const int id = skinOf(c, p);
    const auto name = C::newName(p, "name", "skin");
    if (!name) fail("Missing name for rename_skin");
    // The name is written straight into the skeleton state, matched by id; the loop changes
    // nothing else about the skin.
    c.doc.skeleton.set([&](SkeletonState& s) {
        for (Skin& skin : s.skins) {
            if (skin.id == id) skin.name = *name;
        }
    });
    return {{"skinId", id}, {"name", *name}};
}

Json deleteSkin(C& c, const Json& p) {
    const int id = skinOf(c, p);
    // Id 0 is what the active skin and the bones fall back to below, so it cannot be removed
    // itself.
    if (id == 0) fail("Default skin cannot be deleted");
    // The removal and the repairs that follow from it are made in one set call, so that no bone
    // and no active skin is left pointing at the deleted id between two edits. Deleting skin 3
    // while it is active makes skin 0 active and moves the bones with skinId 3 to 0; bones of
    // other skins keep theirs.
    c.doc.skeleton.set([&](SkeletonState& s) {
        std::erase_if(s.skins, [&](const Skin& skin) { return skin.id == id; });
        // The list can only become empty here if the deleted skin was the sole one and had an id
        // other than 0. A fresh default skin is put in, so that the list holds at least one.
        if (s.skins.empty()) s.skins.push_back(Skin{0, kDefaultSkinName, kDefaultSkinColor, {}});
        if (s.activeSkinId == id) s.activeSkinId = 0;
        for (Bone& bone : s.bones) {
            if (bone.skinId == id) bone.skinId = 0;
        }
    });
    return {{"skinId", id}};
}

// ---- IK ----

const Bone* firstChildOf(BoneId id, const std::vector<Bone>& bones) {
    // Where a bone has several children, the order of the list decides: with bones 5 and 2 both
    // under bone 1, and 5 stored first, the result is 5. The pointer leads into the vector passed
    // in and is valid only as long as that vector is unchanged.
    for (const Bone& b : bones) {
        if (b.parentId == id) return &b;
    }
    return nullptr;
}

Json toggleIkChain(C& c, const Json& p) {
    const Bone* bone = c.findBone(p);
    if (!bone) c.failBone(p, "Bone not found for toggle_ik_chain");
    c.doc.skeleton.toggleIkChain(bone->id);
    // The state is read after the toggle, so the answer shows the chains as they are now. It lists
    // every chain root, not just the bone that was toggled.
    const SkeletonState& s = c.doc.skeleton.state();
    Json roots = Json::array();
    for (const BoneId rootId : s.ikChainRootIds) {
        const Bone* root = s.findBone(rootId);
        const Bone* child = firstChildOf(rootId, s.bones);
        // Only the root ids are stored; the middle and end bones are worked out here by following
        // first children. A root with a child but no grandchild is still listed, with endId and
        // endName null.
        const Bone* end = child ? firstChildOf(child->id, s.bones) : nullptr;
        auto idOf = [](const Bone* b) { return b ? Json(b->id) : Json(nullptr); };
        auto nameOf = [](const Bone* b) { return b ? Json(b->name) : Json(nullptr); };
        roots.push_back({{"rootId", rootId},
                         {"rootName", nameOf(root)},
                         {"childId", idOf(child)},
                         {"childName", nameOf(child)},
                         {"endId", idOf(end)},
                         {"endName", nameOf(end)}});
    }
    return {{"ikRoots", roots}};
}

Json setIkTarget(C& c, const Json& p) {
    const Bone* bone = c.findBone(p);
    if (!bone) c.failBone(p, "Bone not found for set_ik_target");
    const BoneId rootId = bone->id;
    const auto& bones = c.doc.skeleton.state().bones;
    const auto chain = chainInfo(rootId, bones);  // updates the world transforms first
    if (!chain || !chain->root || !chain->child) fail("No valid 2-bone IK chain found");
    // Copied now because `chain` holds pointers to bones, and the updates below edit those bones.
    const BoneId childId = chain->child->id;
    // A coordinate left out keeps the chain's present target: with the target at (10, 20), giving
    // only x = 50 aims at (50, 20).
    const Point target{C::number(p, "x").value_or(chain->target.x), C::number(p, "y").value_or(chain->target.y)};
    // The solution is complete before anything is written, so a failure leaves both bones as they
    // were.
    const auto solution = solveTwoBoneIk(rootId, target, bones);
    if (!solution) fail("Failed to solve IK target");

    BonePatch rootPatch;
    rootPatch.rotation = solution->rootRotation;
    c.doc.skeleton.updateBone(rootId, rootPatch);
    BonePatch childPatch;
    childPatch.rotation = solution->childRotation;
    // The child's position is patched only where the solver returns one; otherwise the child just
    // turns.
    if (solution->childX) childPatch.x = *solution->childX;
    if (solution->childY) childPatch.y = *solution->childY;
    c.doc.skeleton.updateBone(childId, childPatch);

    // Each pose is read back from the state by id, after both updates, so that what is kept is the
    // bone as stored and not the patch.
    for (const BoneId id : {rootId, childId}) {
        const Bone* b = c.doc.skeleton.state().findBone(id);
        if (b) c.keepPose(id, b->pose());
    }
    // Runs once, after the poses of root and child have both been handed to keepPose.
    c.reapply();
    return {{"rootId", rootId}, {"childId", childId}, {"targetX", target.x}, {"targetY", target.y}};
}

}  // namespace

void addSkinGroupIkCommands(CommandTable& t) {
    t.add("create_bone_group", "MCP bone_group:", kEdit, createGroup);
    t.add("rename_bone_group", "MCP bone_group:", kEdit, renameGroup);
    t.add("delete_bone_group", "MCP bone_group:", kEdit, deleteGroup);
    // Assigning and unassigning share one handler; the flag is fixed by the command's name and not
    // read from the request.
    t.add("assign_bone_to_group", "MCP bone_group:", kEdit, [](C& c, const Json& p) { return assignGroup(c, p, true); });
    t.add("unassign_bone_from_group", "MCP bone_group:", kEdit, [](C& c, const Json& p) { return assignGroup(c, p, false); });
    t.add("create_skin", "MCP skin mutation:", kEdit, createSkin);
    t.add("set_active_skin", "MCP skin mutation:", kEdit, setActiveSkin);
    t.add("rename_skin", "MCP skin mutation:", kEdit, renameSkin);
    t.add("delete_skin", "MCP skin mutation:", kEdit, deleteSkin);
    t.add("toggle_ik_chain", "MCP toggle_ik_chain:", kEdit, toggleIkChain);
    t.add("set_ik_target", "MCP set_ik_target:", kEdit, setIkTarget);
}

}  // namespace quorvant::mcp
