/*
 * Tests queries on a bone tree, a two-bone IK solver and moving a bone to a new parent. The first
 * tests pass hand-built bone lists with fixed ids straight to free functions, so no store takes
 * part. The reparenting tests share a fixture whose Document supplies the skeleton, animation and
 * history that the call works on together. They compare world placement, and world fields have to
 * be recomputed after an edit before they are read.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Helpers.h"
#include "core/Document.h"
#include "core/Geometry.h"

namespace quorvant {
namespace {

using test::boneFields;
using test::boneWithId;
using test::keyAt;
using test::pose;

TEST(Geometry, ChainRootsInAStraightLine) {
    // A → B → C → D
    const std::vector<Bone> bones{boneWithId(0, std::nullopt, 0, 0), boneWithId(1, 0, 10, 0), boneWithId(2, 1, 10, 0),
                                  boneWithId(3, 2, 10, 0)};
    struct Case {
        BoneId bone, root;
    };
    // The root is the bone two levels up where there is one, otherwise the topmost ancestor: D
    // gives B, C gives A, B gives A, and A gives itself.
    for (const Case& c : {Case{3, 1}, Case{2, 0}, Case{1, 0}, Case{0, 0}}) {
        const Bone* root = chainRoot(c.bone, bones);
        ASSERT_NE(root, nullptr) << c.bone;
        EXPECT_EQ(root->id, c.root) << c.bone;
    }
    EXPECT_EQ(chainRoot(42, bones), nullptr);
}

// C1 and C2 have a grandparent, P, but B's second child breaks the chain below it, so both get
// null and not some nearer bone as a fallback.
TEST(Geometry, ABoneWithTwoChildrenRootsNoChain) {
    // P → B → {C1, C2}
    const std::vector<Bone> bones{boneWithId(0, std::nullopt, 0, 0), boneWithId(1, 0, 10, 0), boneWithId(2, 1, 10, 0),
                                  boneWithId(3, 1, 0, 10)};
    EXPECT_EQ(onlyChild(1, bones), nullptr);
    EXPECT_EQ(chainRoot(2, bones), nullptr);
    EXPECT_EQ(chainRoot(3, bones), nullptr);
    ASSERT_NE(chainRoot(1, bones), nullptr);
    EXPECT_EQ(chainRoot(1, bones)->id, 0);  // B is the only child of P
    // The chain from P stops at B because B has no single child to serve as its end. The target
    // then falls back to B's tip: B starts at x 10 and has the default length 50, which gives 60.
    const auto info = chainInfo(0, bones);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->end, nullptr);
    EXPECT_NEAR(info->target.x, 60, 1e-9);  // B's tip
}

std::vector<Bone> twoBoneChain() {
    return {boneWithId(0, std::nullopt, 0, 0, 0, 1, 1, 100), boneWithId(1, 0, 100, 0, 0, 1, 1, 100)};
}

TEST(Geometry, TwoBoneIkSolves) {
    struct Case {
        Point target;
        double root, child;
        double tolerance;
    };
    const double far = 1e4;
    // For (100, 100) the root lies along x to (100, 0) and the child turns 90 degrees to cover the
    // remaining 100. The far target exceeds the reach of 200. A bend of about 0.11 degrees belongs
    // to a distance of about 199.9999, and the root stays half that bend short of 45, hence 44.94
    // and the looser tolerance.
    const Case cases[] = {
        {{100, 100}, 0, 90, 1e-6},
        {{100, -100}, 0, -90, 1e-6},
        {{far, far}, 44.94, 0.11, 0.01},  // beyond reach: almost straight, pointing at the target
    };
    for (const Case& c : cases) {
        const auto solution = solveTwoBoneIk(0, c.target, twoBoneChain());
        ASSERT_TRUE(solution);
        EXPECT_NEAR(solution->rootRotation, c.root, c.tolerance) << c.target.x << "," << c.target.y;
        EXPECT_NEAR(solution->childRotation, c.child, c.tolerance) << c.target.x << "," << c.target.y;
        // The child offsets are optional and stay empty here, because the child already sits on
        // the root's tip at (100, 0).
        EXPECT_FALSE(solution->childX);
        EXPECT_FALSE(solution->childY);
    }
    EXPECT_TRUE(solveTwoBoneIk(0, {0, 0}, twoBoneChain()));  // target on the root: 0.0001 away
}

TEST(Geometry, IkMovesAChildSittingOnTheRootToTheRootTip) {
    std::vector<Bone> bones{boneWithId(0, std::nullopt, 0, 0, 0, 1, 1, 80), boneWithId(1, 0, 0, 0, 0, 1, 1, 50)};
    const auto solution = solveTwoBoneIk(0, {60, 60}, bones);
    ASSERT_TRUE(solution);
    EXPECT_EQ(solution->childX, 80);
    EXPECT_FALSE(solution->childY);  // 0 already
}

// The two bones in the second list are each other's parent, so a plain walk up from 0 looking for
// 7 would never end. The search has to notice this and answer false.
TEST(Geometry, IsDescendantStopsOnCycles) {
    const std::vector<Bone> tree{boneWithId(0, std::nullopt, 0, 0), boneWithId(1, 0, 0, 0), boneWithId(2, 1, 0, 0)};
    EXPECT_TRUE(isDescendant(2, 0, tree));
    EXPECT_FALSE(isDescendant(0, 2, tree));
    const std::vector<Bone> cycle{boneWithId(0, 1, 0, 0), boneWithId(1, 0, 0, 0)};
    EXPECT_FALSE(isDescendant(0, 7, cycle));
}

// Members are initialised in declaration order, so the bone under test is at index 1 of the
// store's list, where the tests read it. It has to be added before its child, which takes its id
// as parent.
class ReparentTest : public ::testing::Test {
protected:
    Document doc;
    BoneId parent = doc.skeleton.addBone(boneFields(std::nullopt, 50, 0, 30)).id;
    BoneId bone = doc.skeleton.addBone(boneFields(std::nullopt, 10, 20, 90)).id;
    BoneId child = doc.skeleton.addBone(boneFields(bone, 30, 0, 0)).id;

    bool reparent(BoneId id, std::optional<BoneId> to) {
        return reparentKeepingWorldPlacement(doc.skeleton, doc.animation, &doc.history, id, to);
    }
};

TEST_F(ReparentTest, KeepsWorldPlacementAndWritesTheSetupPose) {
    ASSERT_TRUE(reparent(bone, parent));
    const auto& bones = doc.skeleton.state().bones;
    EXPECT_EQ(bones[1].parentId, parent);
    // The bone had 90 degrees in world space and the new parent has 30, so 60 remain as its local
    // rotation.
    EXPECT_NEAR(bones[1].rotation, 60, 1e-9);
    // The stored world fields are derived from local values, so they are recomputed here before
    // being compared with the original placement (10, 20, 90).
    updateWorldTransforms(bones);
    EXPECT_NEAR(bones[1]._wx, 10, 1e-9);
    EXPECT_NEAR(bones[1]._wy, 20, 1e-9);
    EXPECT_NEAR(bones[1]._wrot, 90, 1e-9);
    const SetupPoseEntry& entry = doc.skeleton.state().setupPose.at(bone);
    EXPECT_NEAR(entry.rotation, 60, 1e-9);
    EXPECT_EQ(doc.history.state().past.size(), 1u);

    ASSERT_TRUE(reparent(bone, std::nullopt));  // back to a root: world values become local
    EXPECT_NEAR(doc.skeleton.state().bones[1].x, 10, 1e-9);
    EXPECT_NEAR(doc.skeleton.state().bones[1].rotation, 90, 1e-9);
}

// In order: a bone under its own child, under itself, under the parent it already has, an unknown
// bone, an unknown parent, and a root made a root again. A refused call must not leave an undo
// step that does nothing.
TEST_F(ReparentTest, RefusalsChangeNothingAndCaptureNothing) {
    struct Case {
        BoneId id;
        std::optional<BoneId> to;
    };
    for (const Case& c :
         {Case{bone, child}, Case{bone, bone}, Case{child, bone}, Case{99, parent}, Case{bone, 99}, Case{parent, std::nullopt}}) {
        EXPECT_FALSE(reparent(c.id, c.to)) << c.id;
    }
    EXPECT_TRUE(doc.history.state().past.empty());
    EXPECT_EQ(doc.skeleton.state().bones[1].parentId, std::nullopt);
}

// With scaleX 0 the parent's x axis cannot be inverted, and dividing by it would put infinities or
// NaN into the bone and its setup pose.
TEST_F(ReparentTest, ZeroParentScaleLeavesNoNonFiniteValue) {
    doc.skeleton.updateBone(parent, BonePatch{.scaleX = 0.0});
    ASSERT_TRUE(reparent(bone, parent));
    const Bone& b = doc.skeleton.state().bones[1];
    EXPECT_EQ(b.x, 10);  // that axis keeps the bone's current local value
    EXPECT_TRUE(std::isfinite(b.y));
    EXPECT_TRUE(std::isfinite(doc.skeleton.state().setupPose.at(bone).x));
}

TEST_F(ReparentTest, KeyedBoneKeepsItsWorldPlacementAtEachKey) {
    doc.skeleton.saveSetupPose();
    keyAt(doc, bone, 0, pose(10, 20, 90));
    keyAt(doc, bone, 12, pose(-40, 5, 200));
    // Evaluates the pose from the setup pose and keys, without touching the document. The bone is
    // returned by value, so the earlier result stays valid after reparenting changes the store.
    auto worldAt = [&](int frame) {
        const auto& s = doc.skeleton.state();
        return poseAtFrame(s.bones, doc.animation.state().keyframes, s.setupPose, frame)[1];
    };
    const Bone before = worldAt(12);
    ASSERT_TRUE(reparent(bone, parent));
    const Bone after = worldAt(12);
    EXPECT_NEAR(after._wx, before._wx, 1e-9);
    EXPECT_NEAR(after._wy, before._wy, 1e-9);
    EXPECT_NEAR(after._wrot, before._wrot, 1e-9);
}

}  // namespace
}  // namespace quorvant
