/*
 * Checks the editor's selection, playback range and camera rules by driving a fresh store through
 * its methods and reading its state back. The selection tests treat the id list and the primary id
 * as one piece of state that each toggle updates together. The camera tests set position and zoom
 * directly, then check the clamping and the screen mapping built on them.
 */
#include <gtest/gtest.h>

#include "core/EditorStore.h"

namespace quorvant {
namespace {

TEST(EditorStore, InitialValues) {
    EditorStore store;
    const auto& s = store.state();
    EXPECT_EQ(s.tool, "pose");
    EXPECT_EQ(s.mode, "setup");
    EXPECT_FALSE(s.selectedBoneId);
    EXPECT_TRUE(s.selectedBoneIds.empty());
    EXPECT_TRUE(s.showBoneIndicators);
    EXPECT_FALSE(s.onionSkinEnabled);
    EXPECT_FALSE(s.attachmentDragEnabled);
    EXPECT_TRUE(s.backgroundImage.isNull());
    EXPECT_FALSE(s.currentProjectPath);
    EXPECT_FALSE(s.playbackRangeEnd);
}

TEST(EditorStore, SelectionKeepsPrimaryAsLastEntry) {
    EditorStore store;
    struct Step {
        int toggle;
        std::vector<BoneId> ids;
        std::optional<BoneId> primary;
    };
    // The second toggle of 7 removes it, and 5, now last, becomes primary. Toggling 3 then leaves
    // {5} with the primary unchanged, and removing 5 leaves no primary.
    const Step steps[] = {{3, {3}, 3}, {5, {3, 5}, 5}, {7, {3, 5, 7}, 7}, {7, {3, 5}, 5}, {3, {5}, 5}, {5, {}, std::nullopt}};
    for (const Step& step : steps) {
        store.toggleBoneSelection(step.toggle);
        EXPECT_EQ(store.state().selectedBoneIds, step.ids) << step.toggle;
        EXPECT_EQ(store.state().selectedBoneId, step.primary) << step.toggle;
    }
    store.toggleBoneSelection(1);
    store.toggleBoneSelection(2);
    store.toggleBoneSelection(1);  // not the primary: primary stays
    EXPECT_EQ(store.state().selectedBoneId, 2);
    store.selectBone(9);
    EXPECT_EQ(store.state().selectedBoneIds, (std::vector<BoneId>{9}));
    store.selectBone(std::nullopt);
    EXPECT_TRUE(store.state().selectedBoneIds.empty());
    EXPECT_FALSE(store.state().selectedBoneId);
}

TEST(EditorStore, PlaybackRangeIsRoundedAndClamped) {
    EditorStore store;
    // -3.4 rounds to -3 and is raised to 0; 7.5 rounds up to 8.
    store.setPlaybackRange(-3.4, 7.5);
    EXPECT_EQ(store.state().playbackRangeStart, 0);
    EXPECT_EQ(store.state().playbackRangeEnd, 8);
    // An absent end replaces the earlier 8 instead of keeping it.
    store.setPlaybackRange(2.5, std::nullopt);
    EXPECT_EQ(store.state().playbackRangeStart, 3);
    EXPECT_FALSE(store.state().playbackRangeEnd);
}

TEST(CameraStore, ZoomIsClamped) {
    struct Case {
        double from, factor, to;
    };
    // 0.105 × 0.9 = 0.0945 stops at 0.1, and 9.5 × 1.1 = 10.45 stops at 10.
    for (const Case& c : {Case{0.105, 0.9, 0.1}, Case{9.5, 1.1, 10}, Case{1, 2, 2}}) {
        CameraStore store;
        store.set([&](CameraState& s) { s.zoom = c.from; });
        store.zoomBy(c.factor);
        EXPECT_DOUBLE_EQ(store.state().zoom, c.to);
    }
}

TEST(CameraStore, WorldAndScreenConversionsAreInverse) {
    CameraStore store;
    store.set([](CameraState& s) {
        s.x = 100;
        s.y = 50;
        s.zoom = 2;
    });
    EXPECT_EQ(store.worldToScreen(100, 50), (Point{400, 300}));
    // x is (110 - 100) × 2 + 400 = 420, y is (40 - 50) × 2 + 300 = 280.
    EXPECT_EQ(store.worldToScreen(110, 40), (Point{420, 280}));
    EXPECT_EQ(store.screenToWorld(420, 280), (Point{110, 40}));
    // A pan is in screen units: 20 at zoom 2 moves the camera 10 world units, from 100 to 90.
    store.pan(20, 0);
    EXPECT_DOUBLE_EQ(store.state().x, 90);
}

}  // namespace
}  // namespace quorvant
