/*
 * Answers questions about a flat bone list whose hierarchy exists only as parent ids, and changes
 * parents while keeping world placement. For IK, chainRoot finds where a chain starts, chainInfo
 * measures it and solveTwoBoneIk turns those measurements into local rotations, which the caller
 * has to write. For parent changes, reparentKeepingWorldPlacement checks the request and takes the
 * undo snapshot, then placeUnderKeepingWorld does the work. World fields are read only after
 * updateWorldTransforms has run on the same list, and returned bone pointers point into that list.
 */
#include "core/Geometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <unordered_map>
#include <unordered_set>

#include "core/AnimationStore.h"
#include "core/History.h"
#include "core/SkeletonStore.h"

namespace quorvant {

namespace {

constexpr double kRadToDeg = 180.0 / std::numbers::pi;
constexpr double kEpsilon = 0.0001;

const Bone* findBone(BoneId id, const std::vector<Bone>& bones) {
    auto it = std::find_if(bones.begin(), bones.end(), [id](const Bone& b) { return b.id == id; });
    return it == bones.end() ? nullptr : &*it;
}

const Bone* parentOf(const Bone& bone, const std::vector<Bone>& bones) {
    // Null for a root and also for a parent id that no bone in the list has.
    return bone.parentId ? findBone(*bone.parentId, bones) : nullptr;
}

double cross(Point p, Point q) { return p.x * q.y - p.y * q.x; }

}  // namespace

const Bone* onlyChild(BoneId id, const std::vector<Bone>& bones) {
    const Bone* found = nullptr;
    for (const Bone& b : bones) {
        if (b.parentId == id) {
            if (found) return nullptr;
            found = &b;
        }
    }
    return found;
}

const Bone* chainRoot(BoneId id, const std::vector<Bone>& bones) {
    const Bone* bone = findBone(id, bones);
    if (!bone) return nullptr;
    const Bone* parent = parentOf(*bone, bones);
    const bool onlyChildOfParent = parent && onlyChild(parent->id, bones) == bone;
    if (onlyChildOfParent) {
        const Bone* grandparent = parentOf(*parent, bones);
        if (grandparent && onlyChild(grandparent->id, bones) == parent) return grandparent;
        return parent;
    }
    if (onlyChild(bone->id, bones)) return bone;
    return nullptr;
}

std::optional<ChainInfo> chainInfo(BoneId rootId, const std::vector<Bone>& bones) {
    const Bone* root = findBone(rootId, bones);
    if (!root) return std::nullopt;
    const Bone* child = onlyChild(root->id, bones);
    if (!child) return std::nullopt;
    ChainInfo info;
    info.root = root;
    info.child = child;
    info.end = onlyChild(child->id, bones);
    // Joint and target below need fresh world fields, and solveTwoBoneIk counts on this call for
    // its own reads.
    updateWorldTransforms(bones);
    info.joint = {child->_wx, child->_wy};
    info.target = info.end ? Point{info.end->_wx, info.end->_wy} : boneTip(*child);
    return info;
}

std::optional<IkSolution> solveTwoBoneIk(BoneId rootId, Point t, const std::vector<Bone>& bones) {
    const auto info = chainInfo(rootId, bones);
    if (!info) return std::nullopt;
    const Bone& root = *info->root;
    const Bone& child = *info->child;
    const Bone* end = info->end;
    const Point c = info->target;

    const Bone* rootParent = parentOf(root, bones);
    const double d = rootParent ? rootParent->_wrot : 0.0;
    const double l = root._wx;
    const double u = root._wy;

    // Upper segment in the root's scaled frame; lower segment in the child's.
    double fx = child.x;
    double fy = child.y;
    double m = fx * root.scaleX;
    double h = fy * root.scaleY;
    double L1 = std::hypot(m, h);
    double a = end ? end->x * child.scaleX : child.length * child.scaleX;
    double v = end ? end->y * child.scaleY : 0.0;
    double L2 = std::hypot(a, v);

    if (L1 < kEpsilon) {  // the child sits on the root's origin: move it to the root's tip
        fx = root.length;
        fy = 0;
        m = fx * root.scaleX;
        h = 0;
        L1 = std::fabs(m);
    }
    // An end bone on the child's origin gives no direction, so the child's own length along its x
    // axis stands in.
    if (L2 < kEpsilon) {
        a = child.length * child.scaleX;
        v = 0;
        L2 = std::fabs(a);
    }
    if (L1 < kEpsilon || L2 < kEpsilon) return std::nullopt;

    const double reach = std::hypot(t.x - l, t.y - u);
    // Stopping just short of full stretch keeps the triangle solvable: with segments of 100 and
    // 100, a target 300 away is treated as 199.9999 away. The lower bound keeps b from zero, as it
    // divides below.
    const double b = std::clamp(reach, kEpsilon, std::max(kEpsilon, L1 + L2 - kEpsilon));
    const double x = std::atan2(t.y - u, t.x - l);
    const double S = std::atan2(h, m);
    const double C = std::atan2(v, a);

    // Bend side: towards the target's side of the upper segment, else keep the current bend.
    const Point s1{child._wx - root._wx, child._wy - root._wy};
    const double w = cross(s1, {c.x - child._wx, c.y - child._wy});
    const double T = cross(s1, {t.x - root._wx, t.y - root._wy});
    double E;
    if (std::fabs(T) > kEpsilon) E = T >= 0 ? 1 : -1;
    else E = w >= 0 ? 1 : -1;

    // D is the angle at the root between target line and upper segment, O the inner angle at the
    // joint, by the law of cosines. With both segments 100, b 141.42, x 0, E 1 and S and C 0, D is
    // 45 and O 90 degrees, so the root turns to -45 in the world and the child to 90 relative to
    // it. The clamp covers targets too near to reach: lengths 100 and 40 at distance 30 give 1.55,
    // taken as 1, and the chain folds flat.
    const double D = std::acos(std::clamp((L1 * L1 + b * b - L2 * L2) / (2 * L1 * b), -1.0, 1.0));
    const double O = std::acos(std::clamp((L1 * L1 + L2 * L2 - b * b) / (2 * L1 * L2), -1.0, 1.0));
    const double k = x - E * D;
    const double A = k + E * (std::numbers::pi - O);
    const double j = k - S;
    const double M = A - C;

    IkSolution solution;
    // The solved angles are world angles: the parent's world rotation comes off the root's, and
    // the root's off the child's.
    solution.rootRotation = j * kRadToDeg - d;
    solution.childRotation = M * kRadToDeg - j * kRadToDeg;
    if (fx != child.x) solution.childX = fx;
    if (fy != child.y) solution.childY = fy;
    // NaN passes the length tests above, since comparing it with less-than is false, and is
    // stopped here.
    if (!std::isfinite(solution.rootRotation) || !std::isfinite(solution.childRotation)) return std::nullopt;
    return solution;
}

bool isDescendant(BoneId bone, BoneId ancestor, const std::vector<Bone>& bones) {
    const Bone* current = findBone(bone, bones);
    if (!current) return false;
    std::optional<BoneId> id = current->parentId;
    // A damaged file can hold a cycle: no honest walk is longer than the bone list.
    for (std::size_t steps = 0; id && steps <= bones.size(); ++steps) {
        // Compared before the lookup, so an id counts as ancestor even when its bone is gone.
        if (*id == ancestor) return true;
        const Bone* next = findBone(*id, bones);
        if (!next) return false;
        id = next->parentId;
    }
    return false;
}

std::vector<BoneId> branchOf(BoneId id, const std::vector<Bone>& bones) {
    if (!findBone(id, bones)) return {};
    std::unordered_multimap<BoneId, BoneId> children;
    for (const Bone& b : bones) {
        if (b.parentId) children.emplace(*b.parentId, b.id);
    }
    // Each bone is taken once, so a damaged cycle of parent links ends the walk too.
    std::unordered_set<BoneId> inBranch{id};
    std::vector<BoneId> pending{id};
    while (!pending.empty()) {
        const BoneId parent = pending.back();
        pending.pop_back();
        const auto [first, last] = children.equal_range(parent);
        for (auto it = first; it != last; ++it) {
            if (inBranch.insert(it->second).second) pending.push_back(it->second);
        }
    }
    std::vector<BoneId> branch;
    branch.reserve(inBranch.size());
    for (const Bone& b : bones) {
        if (inBranch.contains(b.id)) branch.push_back(b.id);
    }
    return branch;
}

bool reparentKeepingWorldPlacement(SkeletonStore& skeleton, AnimationStore& animation, HistoryStore* history, BoneId id,
                                   std::optional<BoneId> newParentId) {
    {
        const auto& bones = skeleton.state().bones;
        const Bone* bone = findBone(id, bones);
        if (!bone) return false;
        if (newParentId) {
            if (!findBone(*newParentId, bones) || *newParentId == id || isDescendant(*newParentId, id, bones)) return false;
        }
        // Returns before the snapshot, so that a request without effect adds no undo step.
        if (bone->parentId == newParentId) return false;
    }

    if (history) history->captureSnapshot();
    // Parents change in setup mode, where the bones stand in their setup pose.
    const auto setup = skeleton.shared();
    placeUnderKeepingWorld(skeleton, animation, id, newParentId, setup->bones);
    return true;
}

void placeUnderKeepingWorld(SkeletonStore& skeleton, AnimationStore& animation, BoneId id, std::optional<BoneId> newParentId,
                            const std::vector<Bone>& setup) {
    // Both placements are worked out before anything changes: `setup` may be the store's own list.
    const auto placement = [&](const std::vector<Bone>& bones) -> std::optional<Bone> {
        updateWorldTransforms(bones);
        const Bone* bone = findBone(id, bones);
        if (!bone) return std::nullopt;
        return localFromWorld(*bone, newParentId ? findBone(*newParentId, bones) : nullptr, *bone);
    };
    const std::optional<Bone> inSetup = placement(setup);
    const std::optional<Bone> shown = placement(skeleton.state().bones);
    if (!inSetup || !shown) return;
    // Only the new parent is passed, so this comes before updateBone overwrites parentId, while
    // the old parent can still be looked up.
    animation.remapBoneKeyframesForParentChange(id, newParentId);

    BonePatch patch;
    patch.parentId = newParentId;
    // The patch leaves scale unset, while the setup entry below takes all five values.
    patch.x = shown->x;
    patch.y = shown->y;
    patch.rotation = shown->rotation;
    skeleton.updateBone(id, patch);
    skeleton.updateSetupPoseBone(id, SetupPosePatch{inSetup->x, inSetup->y, inSetup->rotation, inSetup->scaleX, inSetup->scaleY});
}

}  // namespace quorvant
