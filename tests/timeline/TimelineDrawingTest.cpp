#include <gtest/gtest.h>

#include <limits>

#include <QImage>
#include <QPainter>

#include "../PixelHelpers.h"
#include "timeline/TimelineDrawing.h"

namespace quorvant {
namespace {

using test::describe;
using test::near;

TEST(TimelineGeometry, SpacingPositionsAndRows) {
    struct Case {
        double width;
        int duration;
        double spacing;
    };
    for (const Case& c : {Case{1000, 60, (1000 - 170) / 60.0}, Case{1000, 300, 8}, Case{170, 10, 8}}) {
        const TimelineGeometry g{c.width, c.duration, false};
        EXPECT_DOUBLE_EQ(g.frameSpacing(), c.spacing) << c.duration;
    }
    const TimelineGeometry g{1000, 60, false};
    EXPECT_NEAR(g.xOfFrame(60), 1000 - 50, 1e-9);            // frame 60 lies 50 px from the right edge
    EXPECT_EQ(g.frameAtX(120 + 2.5 * g.frameSpacing()), 3);  // halves go up
    EXPECT_EQ(g.frameAtX(0), 0);
    EXPECT_EQ(g.frameAtX(5000), 60);
    EXPECT_EQ(g.rowTop(2), 20 + 56);
    EXPECT_EQ(g.rowAtY(20 + 27.9, 3), 0);
    EXPECT_EQ(g.rowAtY(19, 3), std::nullopt);
    EXPECT_EQ(g.rowAtY(20 + 28 * 3, 3), std::nullopt);
    EXPECT_FALSE(g.inAudioBand(30));

    const TimelineGeometry withAudio{1000, 60, true};
    EXPECT_EQ(withAudio.rowTop(0), 56);
    EXPECT_EQ(withAudio.rowAtY(55, 3), std::nullopt);
    EXPECT_TRUE(withAudio.inAudioBand(20));
    EXPECT_TRUE(withAudio.inAudioBand(56));
    EXPECT_FALSE(withAudio.inAudioBand(56.5));
    EXPECT_EQ(TimelineGeometry(1000, 60, false).height(0), 20);
    EXPECT_EQ(withAudio.height(0), 56);
    EXPECT_EQ(withAudio.height(2), 56 + 56);
}

TEST(TimelinePeaks, BucketsAreNormalisedToTheLargest) {
    EXPECT_TRUE(computePeaks({}, 240).empty());
    EXPECT_TRUE(computePeaks({0.5f}, 0).empty());
    const auto peaks = computePeaks({0.1f, -0.5f, 0.25f, 0.2f, 0.9f}, 2);  // size 2; the 5th sample is ignored
    ASSERT_EQ(peaks.size(), 2u);
    EXPECT_DOUBLE_EQ(peaks[0], 1.0);
    EXPECT_NEAR(peaks[1], 0.5, 1e-6);
    const auto few = computePeaks({0.5f, 0.25f}, 4);  // more buckets than samples: the rest are 0
    EXPECT_EQ(few, (std::vector<double>{1.0, 0.5, 0.0, 0.0}));
    const auto quiet = computePeaks({0.00001f, 0.00002f}, 2);
    EXPECT_NEAR(quiet[1], 0.2, 1e-6);  // divided by 0.0001
}

class TimelineTest : public ::testing::Test {
protected:
    std::vector<Bone> bones;
    std::vector<Skin> skins{Skin{0, "default", "#7c3aed", {}}};
    KeyframeMap keys;
    std::vector<KeyRef> selectedKeys;
    std::vector<BoneId> selectedBoneIds;
    int frame = 0;
    int duration = 60;
    AudioLane audio;
    double width = 1000;

    void addBone(const std::string& name, std::map<int, std::optional<std::string>> frames = {}) {
        Bone b;
        b.id = static_cast<BoneId>(bones.size());
        b.name = name;
        bones.push_back(b);
        if (!frames.empty()) {
            auto m = std::make_shared<BoneKeys>();
            for (const auto& [f, easing] : frames) (*m)[f].easing = easing;
            keys[b.id] = m;
        }
    }
    // `extra` pixels of surface right of the timeline's width show what is drawn beyond it.
    QImage draw(int extra = 0) {
        const TimelineGeometry g{width, duration, audio.enabled};
        const double height = g.height(static_cast<int>(bones.size()));
        QImage image(static_cast<int>(width) + extra, static_cast<int>(height), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        drawTimeline(painter, TimelineInputs{width, height, bones, skins, keys, selectedKeys, frame, duration, std::nullopt,
                                             selectedBoneIds, audio});
        return image;
    }
    int x(double f) const { return static_cast<int>(TimelineGeometry{width, duration, audio.enabled}.xOfFrame(f)); }
};

TEST_F(TimelineTest, SurfaceHeightsWithAndWithoutAudio) {
    EXPECT_EQ(draw().height(), 20);
    audio.enabled = true;
    EXPECT_EQ(draw().height(), 56);
    addBone("a");
    EXPECT_EQ(draw().height(), 84);
}

TEST_F(TimelineTest, KeyDiamondsTakeTheirEasingColour) {
    duration = 50;  // 13.2 px per frame
    addBone("a", {{0, "linear"}, {10, "easeIn"}, {20, "easeOut"}, {30, "easeInOut"}, {40, std::nullopt}, {45, "wobble"}});
    const QImage image = draw();
    struct Case {
        int frame;
        const char* color;
    };
    for (const Case& c : {Case{10, "#60a5fa"}, Case{20, "#34d399"}, Case{30, "#f472b6"}, Case{40, "#f59e0b"}, Case{45, "#f59e0b"},
                          Case{0, "#f59e0b"}}) {
        EXPECT_TRUE(near(image, x(c.frame) + 3, 20 + 14, QColor(c.color), 8))
            << c.frame << " " << describe(image, x(c.frame) + 3, 34);
    }
}

TEST_F(TimelineTest, SelectedKeyIsAccentWithALightOutlineAndAGuide) {
    addBone("a", {{12, "easeIn"}});
    addBone("b");
    selectedKeys = {{0, 12}};
    const QImage image = draw();
    EXPECT_TRUE(near(image, x(12) + 2, 34, QColor("#7c3aed"), 10)) << describe(image, x(12) + 2, 34);
    // The outline runs along the diamond's edge: the right corner lies 7 px from the centre.
    EXPECT_TRUE(near(image, x(12) + 6, 34, QColor("#f5f3ff"), 70)) << describe(image, x(12) + 6, 34);
    // The guide crosses the ruler and the other rows (a 1 px line on a whole x covers two half pixels).
    const QColor guideOnRow = image.pixelColor(x(12), 20 + 28 + 20);
    EXPECT_GT(guideOnRow.blue(), 60) << describe(image, x(12), 68);
    EXPECT_LT(image.pixelColor(x(12) + 3, 20 + 28 + 20).blue(), 40);
}

TEST_F(TimelineTest, PlayheadSpansTheSurface) {
    addBone("a");
    addBone("b");
    frame = 30;
    const QImage image = draw();
    EXPECT_TRUE(near(image, x(30), image.height() - 1, QColor("#7c3aed"), 10));
    EXPECT_TRUE(near(image, x(30) + 4, 1, QColor("#7c3aed"), 30)) << "the triangle's top";
    EXPECT_FALSE(near(image, x(30) + 4, 12, QColor("#7c3aed"), 30)) << "below the triangle's tip";
}

TEST_F(TimelineTest, AudioLaneMarkerSpanAndWaveform) {
    audio.enabled = true;
    audio.name = "take.wav";
    audio.offsetFrames = 10;
    audio.audioDurationFrames = 80;  // longer than the 60-frame timeline
    audio.waveformPeaks.assign(240, 1.0);
    QImage image = draw();
    EXPECT_TRUE(near(image, x(10), 40, QColor("#7c3aed"), 10)) << describe(image, x(10), 40);  // start marker
    // Full peaks reach 11 px each side of y 38; the wave runs on to the strip's end. Segments are
    // about 4.6 px apart: look for one near each place.
    auto waveNear = [&](int px, int py) {
        int brightest = 0;
        for (int dx = -3; dx <= 3; ++dx) brightest = std::max(brightest, image.pixelColor(px + dx, py).red());
        return brightest > 110;
    };
    EXPECT_TRUE(waveNear(x(40), 38 - 10));
    EXPECT_TRUE(waveNear(994, 38 + 10));
    EXPECT_FALSE(waveNear(x(40), 38 - 13));
    // The audible span (a lighter fill) ends at the duration.
    const QColor inSpan = image.pixelColor(x(59) + 2, 25);
    const QColor pastSpan = image.pixelColor(x(60) + 10, 25);
    EXPECT_GT(inSpan.red(), pastSpan.red()) << describe(image, x(59) + 2, 25) << " " << describe(image, x(60) + 10, 25);

    audio.offsetFrames = 60;  // at the duration: marker only
    image = draw();
    EXPECT_TRUE(near(image, x(60), 40, QColor("#7c3aed"), 10));
    EXPECT_FALSE(waveNear(x(65), 30));

    audio.offsetFrames = 0;
    audio.waveformPeaks = {1.0};  // one peak draws no waveform
    image = draw();
    EXPECT_FALSE(waveNear(x(20), 30));

    // Offsets at the ends of the int range (a file may say anything) draw without overflow; such a
    // track lies wholly before or after the timeline.
    audio.waveformPeaks.assign(240, 1.0);
    audio.audioDurationFrames = std::numeric_limits<int>::max();
    audio.offsetFrames = std::numeric_limits<int>::max();
    image = draw();
    EXPECT_FALSE(waveNear(x(20), 38 - 10));
    audio.offsetFrames = std::numeric_limits<int>::min();
    image = draw();
    EXPECT_FALSE(waveNear(x(20), 38 - 10)) << "the track ends at frame -1";
    // Starting just after INT_MIN, INT_MAX frames long: it ends at frame 9, so its span covers 0 to 9.
    audio.offsetFrames = std::numeric_limits<int>::min() + 10;
    image = draw();
    EXPECT_GT(image.pixelColor(x(5), 25).red(), image.pixelColor(x(30), 25).red())
        << describe(image, x(5), 25) << " " << describe(image, x(30), 25);
}

TEST_F(TimelineTest, TickLabelsLeftOutAtTheRightEdge) {
    duration = 300;  // 8 px per frame: frame 110 lies at x = 1000 = W
    const QImage image = draw(40);
    auto labelPixels = [&](int x0) {
        int n = 0;
        for (int px = x0 + 2; px < x0 + 14; ++px)
            for (int py = 5; py < 14; ++py) n += test::alphaAt(image, px, py) > 100 && px > x0 + 1;
        return n;
    };
    EXPECT_GT(labelPixels(x(100)), 0);
    EXPECT_EQ(labelPixels(x(110)), 0);
    EXPECT_GT(test::alphaAt(image, 1000, 2) + test::alphaAt(image, 999, 2), 0) << "the tick itself is drawn";
}

}  // namespace
}  // namespace quorvant
