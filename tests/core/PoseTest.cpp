/*
 * Checks the pose arithmetic on hand-built bones: world transforms from local fields and their
 * inverse, bone tips, easing, sampling of keys and the search for neighbouring keys. Transforms
 * are written into the cached _wx, _wy and _wrot fields of the list passed in, so a test must
 * update before it reads them, or set them by hand where no update runs. Sampling takes keys
 * first, then the setup pose, then the bone's own fields, and poseAtFrame joins sampling with an
 * update on copies.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>

#include "Helpers.h"
#include "core/Pose.h"

namespace quorvant {
namespace {

using test::boneWithId;

constexpr double kTol = 1e-9;

// The id must be in the list, since the result of the search is dereferenced without a check.
// Tests need this lookup once the list order no longer follows the ids.
const Bone& byId(const std::vector<Bone>& bones, BoneId id) {
    return *std::find_if(bones.begin(), bones.end(), [id](const Bone& b) { return b.id == id; });
}

TEST(WorldTransforms, RootTakesItsLocalFields) {
    std::vector<Bone> bones{boneWithId(0, std::nullopt, 10, 20, 30)};
    updateWorldTransforms(bones);
    EXPECT_EQ(bones[0]._wx, 10);
    EXPECT_EQ(bones[0]._wy, 20);
    EXPECT_EQ(bones[0]._wrot, 30);
}

TEST(WorldTransforms, ParentScaleActsOnTheChildOffsetPerAxis) {
    struct Case {
        double scaleX, scaleY;
        double wx, wy;
    };
    // Child at local (50, 0) under a root rotated 90°: only the root's scaleX stretches that offset.
    for (const Case& c : {Case{2, 1, 0, 100}, Case{1, 3, 0, 50}}) {
        // In the first case the offset 50 is stretched to 100 and then turned by 90° onto the y
        // axis, giving (0, 100). In the second, scaleY 3 multiplies a zero offset and leaves 50.
        // Rotations simply add: 90 + 15 = 105.
        std::vector<Bone> bones{boneWithId(0, std::nullopt, 0, 0, 90, c.scaleX, c.scaleY), boneWithId(1, 0, 50, 0, 15)};
        updateWorldTransforms(bones);
        EXPECT_NEAR(bones[1]._wx, c.wx, kTol);
        EXPECT_NEAR(bones[1]._wy, c.wy, kTol);
        EXPECT_NEAR(bones[1]._wrot, 105, kTol);
    }
}

TEST(WorldTransforms, ScaleIsNotPassedToGrandchildren) {
    // The root's scale 3 turns the child's offset 10 into 30. The grandchild's offset is scaled by
    // its direct parent only, whose scale is 1, so it lands at 30 + 10 = 40 rather than 60.
    std::vector<Bone> bones{boneWithId(0, std::nullopt, 0, 0, 0, 3, 3), boneWithId(1, 0, 10, 0), boneWithId(2, 1, 10, 0)};
    updateWorldTransforms(bones);
    EXPECT_NEAR(bones[1]._wx, 30, kTol);
    EXPECT_NEAR(bones[2]._wx, 40, kTol);
}

// A chain of `depth` bones under one root, each at local (10, 0) turned 10°, listed in a given order.
std::vector<Bone> chain(int depth) {
    std::vector<Bone> bones{boneWithId(0, std::nullopt, 5, 5, 0)};
    for (int i = 1; i <= depth; ++i) bones.push_back(boneWithId(i, i - 1, 10, 0, 10));
    return bones;
}

// World values by the recursive definition, for comparison.
void expectExact(const std::vector<Bone>& bones, int depth, double rootX = 5) {
    double wx = rootX, wy = 5, wrot = 0;
    for (int i = 1; i <= depth; ++i) {
        // The angle is read before this bone's own 10° are added, because an offset is turned by
        // the parent's world rotation. Bone 1 therefore sits at (rootX + 10, 5) and the first turn
        // shows at bone 2.
        const double r = wrot * std::numbers::pi / 180;
        wx += 10 * std::cos(r);
        wy += 10 * std::sin(r);
        wrot += 10;
        const Bone& b = byId(bones, i);
        // A fatal assertion returns from this helper at the first wrong bone, so one error high in
        // a chain isn't reported again for each bone below it.
        ASSERT_NEAR(b._wx, wx, 1e-6) << "bone " << i;
        ASSERT_NEAR(b._wy, wy, 1e-6) << "bone " << i;
        ASSERT_NEAR(b._wrot, wrot, 1e-6) << "bone " << i;
    }
}

TEST(WorldTransforms, OneUpdateIsExactAtAnyDepthAndListOrder) {
    // Deepest first is the worst order for a pass-based update; a random order of a long chain too.
    std::vector<Bone> deepestFirst = chain(6);
    std::reverse(deepestFirst.begin(), deepestFirst.end());
    updateWorldTransforms(deepestFirst);
    expectExact(deepestFirst, 6);

    // Move the root after a first update: one more update must follow it all the way down.
    std::find_if(deepestFirst.begin(), deepestFirst.end(), [](const Bone& b) { return b.id == 0; })->x = 60;
    // The cached values of the first update are now stale, so a child computed before its parent
    // would show the old root position.
    updateWorldTransforms(deepestFirst);
    expectExact(deepestFirst, 6, 60);

    std::vector<Bone> shuffled = chain(200);
    // The fixed seed gives the generator the same sequence on each run, so a failure can be
    // repeated.
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    updateWorldTransforms(shuffled);
    expectExact(shuffled, 200);
}

TEST(WorldTransforms, OrphansKeepCachedValuesAndPlaceTheirChildren) {
    // Bone 1 names parent 99, which isn't in the list, so its world values can't be derived and
    // the cached ones set below must survive.
    std::vector<Bone> bones{boneWithId(1, 99, 10, 10, 0), boneWithId(2, 1, 10, 0)};
    bones[0]._wx = 100;
    bones[0]._wy = 200;
    bones[0]._wrot = 90;
    updateWorldTransforms(bones);
    EXPECT_EQ(bones[0]._wx, 100);
    EXPECT_EQ(bones[0]._wy, 200);
    EXPECT_EQ(bones[0]._wrot, 90);
    // The orphan's cached transform still serves as a parent: offset (10, 0) turned by 90° from
    // (100, 200) gives (100, 210).
    EXPECT_NEAR(bones[1]._wx, 100, kTol);
    EXPECT_NEAR(bones[1]._wy, 210, kTol);
}

TEST(WorldTransforms, ParentCycleKeepsCachedValuesAndTerminates) {
    // 1 → 2 → 3 → 1 is a cycle (only a damaged file can hold one); 4 hangs below it; 5 is its own parent.
    std::vector<Bone> bones{boneWithId(1, 3, 10, 0), boneWithId(2, 1, 10, 0), boneWithId(3, 2, 10, 0), boneWithId(4, 2, 0, 7),
                            boneWithId(5, 5, 1, 1)};
    for (Bone& b : bones) b._wx = b._wy = b._wrot = 0;
    // A value unlike the zeros around it shows that bone 2 is left untouched, not reset, and gives
    // bone 4 a distinct origin: (40, 0) + (0, 7).
    bones[1]._wx = 40;
    updateWorldTransforms(bones);
    for (int i : {0, 2, 4}) EXPECT_EQ(bones[static_cast<std::size_t>(i)]._wx, 0);
    EXPECT_EQ(bones[1]._wx, 40);
    EXPECT_NEAR(bones[3]._wx, 40, kTol);
    EXPECT_NEAR(bones[3]._wy, 7, kTol);
}

TEST(BoneTip, ScalesActAlongWorldAxes) {
    Bone b = boneWithId(0, std::nullopt, 0, 0, 90, 2, 3, 10);
    b._wx = 1;
    b._wy = 2;
    b._wrot = 90;
    // The length 10 points along +y, so scaleY 3 applies and the tip is at 2 + 30 = 32. Scaling
    // along the bone's own axis would use scaleX 2 and give 22.
    const Point tip = boneTip(b);
    EXPECT_NEAR(tip.x, 1, kTol);
    EXPECT_NEAR(tip.y, 32, kTol);
}

TEST(Ease, CurvesAndClamping) {
    // The eased curves are cubic: easeIn at 0.5 is 0.5³ = 0.125, easeOut mirrors it as 1 − 0.125,
    // and easeInOut at 0.25 is 4 · 0.25³ = 0.0625. A missing or unknown name falls back to linear,
    // and t = −2 is clamped to 0.
    struct Case {
        std::optional<std::string> name;
        double t, expected;
    };
    // clang-format off
    const Case cases[] = {
        {"easeInOut", 0.5, 0.5}, {"easeIn", 0.5, 0.125}, {"easeOut", 0.5, 0.875}, {"linear", 0.3, 0.3},
        {std::nullopt, 0.3, 0.3}, {"bounce", 0.3, 0.3},  {"easeInOut", 0.25, 0.0625}, {"easeIn", -2, 0},
    };
    // clang-format on
    for (const Case& c : cases) EXPECT_NEAR(ease(c.name, c.t), c.expected, kTol) << c.name.value_or("none") << " " << c.t;
    for (const char* name : {"linear", "easeIn", "easeOut", "easeInOut"}) {
        // Exact equality is intended at the ends, so that a finished span lands on its key without
        // rounding error.
        EXPECT_EQ(ease(std::string(name), 1.7), 1) << name;
        EXPECT_EQ(ease(std::string(name), 0), 0) << name;
    }
}

TEST(SampleBone, KeysAtTheEndsOfTheFrameRange) {
    // Keys a file may hold: the span between them does not fit an int.
    Bone bone = boneWithId(3, std::nullopt, 0, 0);
    auto keys = std::make_shared<BoneKeys>();
    (*keys)[std::numeric_limits<int>::min()].x = -100;
    (*keys)[std::numeric_limits<int>::max()].x = 100;
    const KeyframeMap map{{3, keys}};
    // Frame 0 isn't quite the middle, since the negative side is one frame longer: x is about
    // 2.3e-8, which is why the tolerance here is wider than kTol.
    EXPECT_NEAR(sampleBone(bone, map, {}, 0).x, 0, 1e-6);
    EXPECT_NEAR(sampleBone(bone, map, {}, std::numeric_limits<int>::max()).x, 100, kTol);
    // This frame lies outside the int range, so it has to be compared with the keys as a double.
    EXPECT_NEAR(sampleBone(bone, map, {}, -1e12).x, -100, kTol);
}

TEST(SampleBone, InterpolatesWithTheEarlierKeysEasingAndHoldsOutside) {
    Bone bone = boneWithId(3, std::nullopt, 0, 0);
    auto keys = std::make_shared<BoneKeys>();
    (*keys)[0].x = 0;
    (*keys)[0].easing = "easeIn";
    (*keys)[10].x = 100;
    (*keys)[10].rotation = -170;
    (*keys)[0].rotation = 170;
    const KeyframeMap map{{3, keys}};
    struct Case {
        double frame, x;
    };
    // At frame 5 the easeIn of key 0 turns t = 0.5 into 0.125, hence x = 12.5. Frames 12 and −3
    // hold the nearest key's value.
    for (const Case& c : {Case{5, 12.5}, Case{12, 100}, Case{-3, 0}, Case{10, 100}, Case{0, 0}}) {
        EXPECT_NEAR(sampleBone(bone, map, {}, c.frame).x, c.x, kTol) << c.frame;
    }
    // Rotation is plain numbers: 170 → −170 passes through 0.
    EXPECT_NEAR(sampleBone(bone, map, {}, 5).rotation, 170 - 340 * 0.125, kTol);
    // Between two keys the sample reports the earlier key's easing; on a key it reports that key's
    // own.
    EXPECT_EQ(sampleBone(bone, map, {}, 5).easing, "easeIn");
    EXPECT_EQ(sampleBone(bone, map, {}, 10).easing, "linear");                     // normalised
    EXPECT_NEAR(sampleBone(bone, map, {}, 2.5).x, 100 * std::pow(0.25, 3), kTol);  // fractional frames
}

TEST(SampleBone, FallsBackToSetupPoseThenOwnFields) {
    Bone bone = boneWithId(1, std::nullopt, 4, 5, 6, 7, 8);
    EXPECT_EQ(static_cast<PoseFields>(sampleBone(bone, {}, {}, 3)), (PoseFields{4, 5, 6, 7, 8}));
    SetupPose setup;
    static_cast<PoseFields&>(setup[1]) = PoseFields{1, 2, 3, 1, 1};
    EXPECT_EQ(static_cast<PoseFields>(sampleBone(bone, {}, setup, 3)), (PoseFields{1, 2, 3, 1, 1}));
    // A bone listed with no keys counts as unkeyed and still gets its setup pose.
    const KeyframeMap emptyEntry{{1, std::make_shared<BoneKeys>()}};
    EXPECT_EQ(static_cast<PoseFields>(sampleBone(bone, emptyEntry, setup, 3)), (PoseFields{1, 2, 3, 1, 1}));
}

TEST(PoseAtFrame, ReturnsPosedCopiesAndLeavesSourceAlone) {
    std::vector<Bone> bones{boneWithId(0, std::nullopt, 0, 0), boneWithId(1, 0, 10, 0)};
    updateWorldTransforms(bones);
    auto keys = std::make_shared<BoneKeys>();
    (*keys)[0].rotation = 90;
    const auto posed = poseAtFrame(bones, KeyframeMap{{0, keys}}, {}, 0);
    // The root's key turns the child's offset (10, 0) to (0, 10) in the copies, while the source
    // bones keep rotation 0 and their earlier world values.
    EXPECT_NEAR(posed[1]._wx, 0, kTol);
    EXPECT_NEAR(posed[1]._wy, 10, kTol);
    EXPECT_EQ(bones[0].rotation, 0);
    EXPECT_NEAR(bones[1]._wx, 10, kTol);
}

TEST(LocalFromWorld, InvertsOneUpdateStep) {
    Bone parent = boneWithId(0, std::nullopt, 30, -20, 37, 1.5, -0.5);
    Bone child = boneWithId(1, std::nullopt, 0, 0);
    // These world values equal the root's local fields, as the update below will compute them;
    // otherwise the round trip would compare two different parents. The uneven and negative scales
    // make a mixed-up axis visible.
    parent._wx = 30;
    parent._wy = -20;
    parent._wrot = 37;
    child._wx = 81;
    child._wy = 12;
    child._wrot = 120;
    Bone local = localFromWorld(child, &parent, child);
    // The child was built without a parent, so the link must be set before the update can place it
    // under bone 0.
    local.parentId = 0;
    std::vector<Bone> pair{parent, local};
    updateWorldTransforms(pair);
    EXPECT_NEAR(pair[1]._wx, 81, 1e-9);
    EXPECT_NEAR(pair[1]._wy, 12, 1e-9);
    EXPECT_NEAR(pair[1]._wrot, 120, 1e-9);

    // Without a parent the world values become the local ones directly.
    const Bone root = localFromWorld(child, nullptr, child);
    EXPECT_EQ(root.x, 81);
    EXPECT_EQ(root.rotation, 120);
}

TEST(LocalFromWorld, ZeroParentScaleKeepsTheBaseValueOnThatAxis) {
    struct Case {
        double scaleX, scaleY;
        double x, y;
    };
    // Child world (10, 20) under an unrotated parent at the origin; base record holds (3, 4).
    for (const Case& c : {Case{0, 1, 3, 20}, Case{2, 0, 5, 4}, Case{0, 0, 3, 4}}) {
        Bone parent = boneWithId(0, std::nullopt, 0, 0, 0, c.scaleX, c.scaleY);
        Bone child = boneWithId(1, 0, 3, 4);
        child._wx = 10;
        child._wy = 20;
        const Bone local = localFromWorld(child, &parent, child);
        EXPECT_EQ(local.x, c.x);
        EXPECT_EQ(local.y, c.y);
        EXPECT_TRUE(std::isfinite(local.rotation));
    }
}

TEST(NeighbourKeys, StrictlyBeforeAndAfterAcrossBones) {
    auto a = std::make_shared<BoneKeys>();
    (*a)[0];
    (*a)[20];
    auto b = std::make_shared<BoneKeys>();
    (*b)[10];
    // The keys of both bones are searched together. At frame 10 the key on that frame is passed
    // over, giving 0 and 20; at 12.5 the previous key comes from one bone and the next from the
    // other.
    const KeyframeMap keys{{1, a}, {2, b}};
    struct Case {
        double frame;
        std::optional<int> previous, next;
    };
    const Case cases[] = {{10, 0, 20}, {25, 20, std::nullopt}, {-1, std::nullopt, 0}, {12.5, 10, 20}};
    for (const Case& c : cases) {
        const NeighbourKeys n = neighbourKeys(keys, c.frame);
        EXPECT_EQ(n.previous, c.previous) << c.frame;
        EXPECT_EQ(n.next, c.next) << c.frame;
    }
}

}  // namespace
}  // namespace quorvant
