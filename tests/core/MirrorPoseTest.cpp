/*
 * Tests finding left and right partners by bone name, and mirroring a pose through them. Names
 * give candidate counterparts, the bones that exist turn those into pairs, and mirroredPoses swaps
 * and reflects local poses between the pairs. It returns id and pose pairs without changing the
 * skeleton, so each test applies them with setPose. The large test then recomputes world
 * transforms and compares bone origins and tips with a reflection worked out independently.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Helpers.h"
#include "core/MirrorPose.h"
#include "core/Pose.h"

namespace quorvant {
namespace {

using test::boneWithId;

// The replacement keeps the case style of the mark it finds: l, L, Left, left and LEFT each turn
// into their own form. A name that merely contains such letters, or is a mark with nothing else,
// has no counterpart.
TEST(MirrorPose, SideMarksAtEitherEndNameTheCounterpart) {
    struct Case {
        const char* name;
        std::vector<std::string> counterparts;
    };
    const Case cases[] = {
        {"arm_l", {"arm_r"}},
        {"arm_R", {"arm_L"}},
        {"LeftLeg", {"RightLeg"}},
        {"RightLeg", {"LeftLeg"}},
        {"l_hand", {"r_hand"}},
        {"foot.L", {"foot.R"}},
        {"eyeLeft", {"eyeRight"}},
        {"left_ear", {"right_ear"}},
        {"LEFT_ARM", {"RIGHT_ARM"}},
        {"spine", {}},
        {"hip", {}},
        {"_l", {}},
        // A name marked twice offers both turns, the end's first.
        {"left_arm_r", {"left_arm_l", "right_arm_r"}},
    };
    for (const Case& c : cases) EXPECT_EQ(counterpartNames(c.name), c.counterparts) << c.name;
}

TEST(MirrorPose, PairsNeedBothBonesAndCaseMatters) {
    std::vector<Bone> bones{boneWithId(0, std::nullopt, 0, 0),
                            boneWithId(1, 0, 0, 0),
                            boneWithId(2, 0, 0, 0),
                            boneWithId(3, 0, 0, 0),
                            boneWithId(4, 0, 0, 0),
                            boneWithId(5, 0, 0, 0)};
    const char* names[] = {"hip", "arm_l", "arm_r", "LeftLeg", "RightLeg", "hand_L"};  // hand_L has no hand_R
    for (std::size_t i = 0; i < bones.size(); ++i) bones[i].name = names[i];
    // Pairs are entered in both directions, so either side can be looked up. The hip and the
    // unmatched hand have no entry at all.
    EXPECT_EQ(boneCounterparts(bones), (std::map<BoneId, BoneId>{{1, 2}, {2, 1}, {3, 4}, {4, 3}}));
}

// A front-facing figure: a hip root pointing up, a spine, arms and forearms on the spine, legs on the hip.
SkeletonState figure() {
    // Ids equal list positions, which later tests rely on when they index the bones. The hip
    // points up at -90 degrees because y grows downwards. The two sides are deliberately not
    // symmetric, since a symmetric figure would look right even if nothing were swapped.
    SkeletonState s;
    auto add = [&](BoneId id, const char* name, std::optional<BoneId> parent, double x, double y, double rotation) {
        Bone b = boneWithId(id, parent, x, y, rotation);
        b.name = name;
        s.bones.push_back(b);
    };
    add(0, "hip", std::nullopt, 300, 200, -90);
    add(1, "spine", 0, 0, 0, 5);
    add(2, "arm_l", 1, 50, -15, -70);
    add(3, "arm_r", 1, 50, 15, 95);
    add(4, "forearm_l", 2, 50, 0, 30);
    add(5, "forearm_r", 3, 50, 0, -10);
    add(6, "LeftLeg", 0, 0, -10, 160);
    add(7, "RightLeg", 0, 0, 10, -175);
    add(8, "tail", 0, -5, 2, 200);
    return s;
}

TEST(MirrorPose, TheWholeFigureBecomesItsMirrorImageAboutTheRoot) {
    SkeletonState before = figure();
    // The comparison below reads world origins and tips from this state, so they have to be
    // computed before it is copied.
    updateWorldTransforms(before.bones);
    std::vector<BoneId> all;
    for (const Bone& b : before.bones) all.push_back(b.id);
    // Tells which bone's image each bone must take on in a horizontal mirror. Hip, spine and tail
    // have no partner and reflect onto themselves.
    const std::map<BoneId, BoneId> source{{0, 0}, {1, 1}, {2, 3}, {3, 2}, {4, 5}, {5, 4}, {6, 7}, {7, 6}, {8, 8}};

    for (const MirrorAxis axis : {MirrorAxis::Horizontal, MirrorAxis::Vertical}) {
        const bool horizontal = axis == MirrorAxis::Horizontal;
        SkeletonState after = before;
        const BonePoses poses = mirroredPoses(before, all, axis);
        ASSERT_EQ(poses.size(), before.bones.size());
        for (const auto& [id, p] : poses) {
            for (Bone& b : after.bones) {
                if (b.id == id) b.setPose(p);
            }
        }
        updateWorldTransforms(after.bones);
        // The mirror line passes through the hip at (300, 200). A point at x 310 goes to 290 in a
        // horizontal mirror, and one at y 150 goes to 250 in a vertical one.
        const auto mirrored = [&](Point p) { return horizontal ? Point{2 * 300 - p.x, p.y} : Point{p.x, 2 * 200 - p.y}; };
        for (const Bone& b : after.bones) {
            // Pairs swap sides in a horizontal mirror; up and down have no pairs.
            const Bone& s = *before.findBone(horizontal ? source.at(b.id) : b.id);
            const Point origin = mirrored({s._wx, s._wy});
            const Point tip = mirrored(boneTip(s));
            EXPECT_NEAR(b._wx, origin.x, 1e-9) << b.name << horizontal;
            EXPECT_NEAR(b._wy, origin.y, 1e-9) << b.name << horizontal;
            // Tips are checked as well as origins, because an origin alone does not show whether
            // the bone's own rotation was mirrored.
            EXPECT_NEAR(boneTip(b).x, tip.x, 1e-9) << b.name << horizontal;
            EXPECT_NEAR(boneTip(b).y, tip.y, 1e-9) << b.name << horizontal;
        }
        // The root stays where it is and turns the short way (a hip pointing up still points up).
        EXPECT_DOUBLE_EQ(after.bones[0].x, 300);
        // In the vertical mirror the hip's tip moves from (300, 150) to (300, 250), so the hip
        // turns from -90 to 90.
        EXPECT_DOUBLE_EQ(after.bones[0].rotation, horizontal ? -90 : 90);
    }
}

TEST(MirrorPose, MirroringTwiceGivesThePoseBackAndSelectingOneSideTakesItsPartner) {
    SkeletonState s = figure();
    const BonePoses once = mirroredPoses(s, {2}, MirrorAxis::Horizontal);
    ASSERT_EQ(once.size(), 2u);  // arm_l with arm_r, nothing else
    EXPECT_EQ(once[0].first, 2);
    EXPECT_EQ(once[1].first, 3);
    // Under a mirrored parent the local x stays while y and rotation change sign: arm_r's (50, 15,
    // 95) becomes (50, -15, -95) for arm_l.
    EXPECT_EQ(once[0].second, (PoseFields{50, -15, -95, 1, 1}));  // arm_r's, mirrored
    EXPECT_EQ(once[1].second, (PoseFields{50, 15, 70, 1, 1}));
    for (const auto& [id, p] : once) {
        for (Bone& b : s.bones) {
            if (b.id == id) b.setPose(p);
        }
    }
    // Selecting both sides must give one swap, not two that cancel out. The second mirror
    // therefore returns the figure's original arm poses.
    const BonePoses twice = mirroredPoses(s, {2, 3}, MirrorAxis::Horizontal);
    EXPECT_EQ(twice[0].second, figure().bones[2].pose());
    EXPECT_EQ(twice[1].second, figure().bones[3].pose());
}

}  // namespace
}  // namespace quorvant
