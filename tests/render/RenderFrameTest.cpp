#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "../Fixtures.h"
#include "../PixelHelpers.h"
#include "render/RenderFrame.h"

namespace quorvant {
namespace {

// One bone keyed from x = -20 (frame 0) to x = 20 (frame 10), showing a 20 × 20 red image; drawn
// into 100 × 100 pixels at zoom 2 with the world origin in the middle, so the image (20 px wide) sits
// at x = 10 on frame 0, 50 on frame 5 and 90 on frame 10.
class RenderFrameTest : public ::testing::Test {
protected:
    std::vector<Bone> bones{[] {
        Bone b;
        b.id = 1;
        return b;
    }()};
    KeyframeMap keys;
    std::vector<Slot> slots{[] {
        Slot s;
        s.id = 1;
        s.boneId = 1;
        s.attachmentName = "img";
        return s;
    }()};
    std::vector<Attachment> attachments{[] {
        Attachment a;
        a.slotId = 1;
        a.name = "img";
        a.imageData = Blob(test::pngDataUrl(4, 4, Qt::red));
        a.width = a.height = 20;
        return a;
    }()};
    QImage surface{100, 100, QImage::Format_ARGB32_Premultiplied};

    void SetUp() override {
        auto frames = std::make_shared<BoneKeys>();
        for (const auto& [frame, x] : {std::pair{0, -20.0}, std::pair{10, 20.0}}) {
            Keyframe& k = (*frames)[frame];
            k.x = x;
            k.easing = "linear";
        }
        keys[1] = std::move(frames);
    }
    FrameRig rig() const { return FrameRig{bones, keys, slots, attachments}; }
    static Framing centred() {
        return Framing{[](double x, double y) { return QPointF(50 + x * 2, 50 + y * 2); }, 2};
    }
};

// The pose is sampled at the frame asked for, and a surface drawn again keeps nothing of before
// (the exports reuse one surface per thread).
TEST_F(RenderFrameTest, DrawsThePoseOfTheFrameOverWhatTheSurfaceHeld) {
    surface.fill(Qt::green);
    renderFrame(surface, rig(), 0, centred());
    EXPECT_TRUE(test::near(surface, 10, 50, Qt::red)) << test::describe(surface, 10, 50);
    EXPECT_EQ(test::alphaAt(surface, 90, 50), 0);
    EXPECT_EQ(test::alphaAt(surface, 0, 0), 0);

    renderFrame(surface, rig(), 10, centred());
    EXPECT_EQ(test::alphaAt(surface, 10, 50), 0);
    EXPECT_TRUE(test::near(surface, 90, 50, Qt::red)) << test::describe(surface, 90, 50);

    renderFrame(surface, rig(), 5, centred());
    EXPECT_TRUE(test::near(surface, 50, 50, Qt::red)) << test::describe(surface, 50, 50);
    EXPECT_EQ(test::alphaAt(surface, 90, 50), 0);
}

// From the bottom: the fill, the background covering the frame, the attachments, then the overlay,
// which is given the bones posed for the frame.
TEST_F(RenderFrameTest, LayersFillBackgroundAttachmentsAndOverlay) {
    QImage green(10, 5, QImage::Format_ARGB32_Premultiplied);
    green.fill(Qt::green);
    Framing framing = centred();
    framing.fill = QBrush(Qt::blue);
    renderFrame(surface, rig(), 10, framing);
    EXPECT_TRUE(test::near(surface, 10, 50, Qt::blue)) << test::describe(surface, 10, 50);
    EXPECT_TRUE(test::near(surface, 90, 50, Qt::red));

    framing.background = &green;  // wider than high: it covers the frame's height and overflows sideways
    double posedX = 0;
    const FrameOverlay overlay = [&](QPainter& p, const std::vector<Bone>& posed) {
        posedX = posed.at(0)._wx;
        p.fillRect(QRect(88, 48, 4, 4), Qt::white);
    };
    renderFrame(surface, rig(), 10, framing, overlay);
    EXPECT_EQ(posedX, 20);
    EXPECT_TRUE(test::near(surface, 10, 50, Qt::green)) << test::describe(surface, 10, 50);
    EXPECT_TRUE(test::near(surface, 0, 0, Qt::green)) << test::describe(surface, 0, 0);
    EXPECT_TRUE(test::near(surface, 84, 50, Qt::red)) << test::describe(surface, 84, 50);
    EXPECT_TRUE(test::near(surface, 90, 50, Qt::white)) << test::describe(surface, 90, 50);
}

}  // namespace
}  // namespace quorvant
