/*
 * Runs a real PlaybackClock on the Qt event loop and watches what it does to the document's
 * current frame and to the bone's pose. The fixture's subscription writes each changed frame into
 * a list, in order. Playback advances while qWait or qWaitFor runs the loop, so the tests poll
 * with generous limits instead of counting on exact timing.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include "core/Document.h"
#include "timeline/PlaybackClock.h"

namespace quorvant {
namespace {

class PlaybackClockTest : public ::testing::Test {
protected:
    Document doc;
    PlaybackClock clock{doc};
    std::vector<int> seen;
    Subscription sub = doc.animation.subscribe([this](const AnimationState& next, const AnimationState& previous) {
        if (next.frame != previous.frame) seen.push_back(next.frame);
    });
    BoneId bone = [this] {
        Bone b;
        return doc.skeleton.addBone(b).id;
    }();
    // Leaves the current frame on the new key, so the tests set the frame again before they play.
    void key(int frame, double x) {
        doc.animation.setFrame(frame);
        LocalPose p;
        p.x = x;
        doc.animation.insertKeyframe(bone, p);
    }
};

TEST_F(PlaybackClockTest, AdvancesOnePerTickAndWrapsAtTheLastKey) {
    key(0, 0);
    key(24, 240);
    doc.animation.setFps(120);
    doc.animation.setFrame(0);
    doc.editor.setMode("animate");
    // The setup itself moved the frame, to 24 and back to 0; those changes must not count.
    seen.clear();
    doc.animation.play();
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() >= 26; }, 5000));
    doc.animation.stop();
    std::vector<int> expected;
    for (int f = 1; f <= 24; ++f) expected.push_back(f);
    expected.push_back(0);
    expected.push_back(1);
    // Frames 1 to 24, then 0 and 1, make 26 entries. More ticks may arrive before the wait
    // returns, so only the first 26 are compared.
    EXPECT_EQ(std::vector<int>(seen.begin(), seen.begin() + 26), expected);
    EXPECT_FALSE(clock.running());
}

TEST_F(PlaybackClockTest, AnimateModePosesTheBonesSetupModeDoesNot) {
    key(0, 0);
    key(100, 1000);
    doc.animation.setFps(120);
    doc.animation.setFrame(0);
    doc.animation.play();
    ASSERT_TRUE(QTest::qWaitFor([&] { return doc.animation.state().frame >= 3; }, 5000));
    EXPECT_EQ(doc.skeleton.state().bones[0].x, 0) << "setup mode counts frames only";
    doc.editor.setMode("animate");
    const int before = doc.animation.state().frame;
    ASSERT_TRUE(QTest::qWaitFor([&] { return doc.animation.state().frame > before + 1; }, 5000));
    doc.animation.stop();
    // The keys run from x 0 at frame 0 to x 1000 at frame 100, which is 10 per frame; the
    // tolerance is one frame's worth.
    EXPECT_NEAR(doc.skeleton.state().bones[0].x, doc.animation.state().frame * 10.0, 10.0);
}

TEST_F(PlaybackClockTest, WithoutKeysTheFrameCountsPastTheDuration) {
    doc.animation.setDuration(10);
    doc.animation.setFps(120);
    doc.animation.setFrame(9);
    doc.animation.play();
    ASSERT_TRUE(QTest::qWaitFor([&] { return doc.animation.state().frame >= 12; }, 5000));
    doc.animation.stop();
    const int stoppedAt = doc.animation.state().frame;
    // 50 ms is about six frames at 120 fps, so a clock still running would show.
    QTest::qWait(50);
    EXPECT_EQ(doc.animation.state().frame, stoppedAt);
}

TEST_F(PlaybackClockTest, AScrubRestartsTheWait) {
    doc.animation.setFps(4);  // 250 ms per frame
    doc.animation.setFrame(0);
    doc.animation.play();
    QTest::qWait(150);
    doc.animation.setFrame(50);  // restarts the 250 ms wait
    QTest::qWait(150);
    // About 300 ms have passed since play. The first wait would have ended at 250 ms and moved on
    // to 51; restarted at 150 ms, it ends at about 400 ms.
    EXPECT_EQ(doc.animation.state().frame, 50);
    ASSERT_TRUE(QTest::qWaitFor([&] { return doc.animation.state().frame == 51; }, 2000));
    doc.animation.stop();
}

}  // namespace
}  // namespace quorvant
