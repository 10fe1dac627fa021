/*
 * Bones are paired by name, then each affected bone gets a new local pose computed from its
 * partner's, or from its own if it has none. counterpartNames only proposes spellings;
 * boneCounterparts keeps the first that belongs to another bone, and mirroredPoses uses those
 * pairs for a horizontal mirror. The skeleton is only read and the results go into a separate
 * list, so both bones of a pair swap their old values in whatever order they are handled.
 */
#include "core/MirrorPose.h"

#include <algorithm>
#include <cmath>

namespace quorvant {

namespace {

struct SideMark {
    const char* left;
    const char* right;
};

// Marks at the end of a name, then at its start; the longer ones first within each.
constexpr SideMark kSuffixes[] = {{"_l", "_r"},      {"_L", "_R"},      {".l", ".r"},     {".L", ".R"},
                                  {"left", "right"}, {"Left", "Right"}, {"LEFT", "RIGHT"}};
constexpr SideMark kPrefixes[] = {{"l_", "r_"}, {"L_", "R_"}, {"left", "right"}, {"Left", "Right"}, {"LEFT", "RIGHT"}};

// The name must be longer than the mark, so a bone called just "left" gets no candidate.
bool endsWith(const std::string& s, const std::string& end) {
    return s.size() > end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}
bool startsWith(const std::string& s, const std::string& start) {
    return s.size() > start.size() && s.compare(0, start.size(), start) == 0;
}

// The same direction written nearest to `reference`, so that keys between the two turn the short way.
double nearestAngle(double angle, double reference) { return angle - 360.0 * std::round((angle - reference) / 360.0); }

}  // namespace

// A candidate is only a spelling: "bright" gives "bleft", which matters only if a bone has that
// name. "left_arm_l" gives "left_arm_r" first, then "right_arm_l".
std::vector<std::string> counterpartNames(const std::string& name) {
    std::vector<std::string> names;
    for (const SideMark& mark : kSuffixes) {
        for (const auto& [from, to] : {std::pair{mark.left, mark.right}, std::pair{mark.right, mark.left}}) {
            if (endsWith(name, from)) names.push_back(name.substr(0, name.size() - std::string(from).size()) + to);
        }
    }
    for (const SideMark& mark : kPrefixes) {
        for (const auto& [from, to] : {std::pair{mark.left, mark.right}, std::pair{mark.right, mark.left}}) {
            if (startsWith(name, from)) names.push_back(to + name.substr(std::string(from).size()));
        }
    }
    return names;
}

std::map<BoneId, BoneId> boneCounterparts(const std::vector<Bone>& bones) {
    std::map<std::string, BoneId> byName;
    // The first bone of a repeated name is kept: a second "arm_l" still maps to "arm_r", but
    // "arm_r" maps back to the first.
    for (const Bone& b : bones) byName.emplace(b.name, b.id);
    std::map<BoneId, BoneId> pairs;
    for (const Bone& b : bones) {
        for (const std::string& candidate : counterpartNames(b.name)) {
            const auto found = byName.find(candidate);
            if (found != byName.end() && found->second != b.id) {
                pairs.emplace(b.id, found->second);
                break;
            }
        }
    }
    return pairs;
}

BonePoses mirroredPoses(const SkeletonState& skeleton, const std::vector<BoneId>& ids, MirrorAxis axis) {
    const bool horizontal = axis == MirrorAxis::Horizontal;
    // Empty for a vertical mirror, so the lookups below miss and each bone is its own source.
    const std::map<BoneId, BoneId> pairs = horizontal ? boneCounterparts(skeleton.bones) : std::map<BoneId, BoneId>{};
    std::vector<BoneId> targets;
    // Walking the bones rather than ids takes each bone once, in skeleton order, and ignores ids
    // that no bone has.
    for (const Bone& b : skeleton.bones) {
        const bool chosen = std::find(ids.begin(), ids.end(), b.id) != ids.end();
        const auto pair = pairs.find(b.id);
        const bool partnerChosen = pair != pairs.end() && std::find(ids.begin(), ids.end(), pair->second) != ids.end();
        if (chosen || partnerChosen) targets.push_back(b.id);
    }
    const auto isRoot = [&](const Bone& b) { return !b.parentId || !skeleton.findBone(*b.parentId); };
    const auto firstRoot = std::find_if(skeleton.bones.begin(), skeleton.bones.end(), isRoot);
    const double lineX = firstRoot == skeleton.bones.end() ? 0 : firstRoot->x;
    const double lineY = firstRoot == skeleton.bones.end() ? 0 : firstRoot->y;

    BonePoses poses;
    for (const BoneId id : targets) {
        const Bone* bone = skeleton.findBone(id);
        const auto pair = pairs.find(id);
        const Bone* source = pair != pairs.end() ? skeleton.findBone(pair->second) : bone;
        PoseFields p = source->pose();
        if (!isRoot(*bone)) {
            p.y = -p.y + 0.0;  // + 0.0: no negative zero
            p.rotation = -p.rotation + 0.0;
        } else if (horizontal) {
            // With the line at 100, a root at 130 lands on 70.
            p.x = 2 * lineX - p.x;
            // A source at -170 gives 350, which becomes -10 for a bone now at 10: a turn of 20
            // degrees instead of 340.
            p.rotation = nearestAngle(180.0 - p.rotation, bone->rotation);
        } else {
            p.y = 2 * lineY - p.y;
            p.rotation = -p.rotation + 0.0;
        }
        poses.emplace_back(id, p);
    }
    return poses;
}

}  // namespace quorvant
