#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "../Fixtures.h"
#include "../PixelHelpers.h"
#include "core/Document.h"
#include "render/ImageCache.h"
#include "render/SceneRenderer.h"

namespace quorvant {
namespace {

using test::alphaAt;
using test::describe;
using test::near;

class SceneTest : public ::testing::Test {
protected:
    Document doc;
    std::optional<BoneId> hovered;
    const QImage* background = nullptr;

    // Odd sizes put the surface centre, and so every line through a whole world coordinate, on a
    // pixel centre: 1 px lines then cover exactly one pixel.
    QImage render(int w = 201, int h = 151) {
        doc.camera.setCanvasSize(w, h);
        QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        drawScene(painter, image.size(),
                  SceneInputs{doc.editor.state(),
                              doc.skeleton.state(),
                              doc.animation.state(),
                              doc.camera.state(),
                              doc.slots.state(),
                              hovered,
                              background,
                              {}});
        return image;
    }
    BoneId addBone(double x, double y, std::optional<BoneId> parent = std::nullopt, double rotation = 0) {
        Bone b;
        b.name = "b" + std::to_string(doc.skeleton.state().bones.size());
        b.x = x;
        b.y = y;
        b.rotation = rotation;
        b.parentId = parent;
        return doc.skeleton.addBone(b).id;
    }
    // A bone of no length: its joint ring alone, for the tests of what is drawn at the joint.
    BoneId addJoint(double x, double y, std::optional<BoneId> parent = std::nullopt, double rotation = 0) {
        const BoneId id = addBone(x, y, parent, rotation);
        doc.skeleton.updateBone(id, BonePatch{.length = 0.0});
        return id;
    }
    void setCamera(double x, double y, double zoom) {
        doc.camera.set([&](CameraState& c) {
            c.x = x;
            c.y = y;
            c.zoom = zoom;
        });
    }
    void keyAt(BoneId id, int frame, double x, double y = 0) {
        doc.animation.setFrame(frame);
        LocalPose p;
        p.x = x;
        p.y = y;
        doc.animation.insertKeyframe(id, p);
    }
};

const int kGrid = qRound(0.03 * 255);

TEST_F(SceneTest, GridLinesLieOnMultiplesOfFortyWorldUnits) {
    struct Case {
        double zoom, cameraX;
        int onLine, offLine;  // screen columns
    };
    // Surface centre x = 100.5: world 0 → column 100 (zoom 1, camera 0).
    const Case cases[] = {
        {1, 0, 100 + 40, 100 + 20}, {2, 0, 100 + 80, 100 + 40}, {1, 10, 100 - 10 + 40, 100 + 40}, {0.5, 0, 100 + 20, 100 + 10}};
    for (const Case& c : cases) {
        setCamera(c.cameraX, 0, c.zoom);
        const QImage image = render();
        const int y = 75 + 7;  // between horizontal lines
        EXPECT_NEAR(alphaAt(image, c.onLine, y), kGrid, 1) << "zoom " << c.zoom << " camera " << c.cameraX;
        EXPECT_EQ(alphaAt(image, c.offLine, y), 0) << "zoom " << c.zoom << " camera " << c.cameraX;
    }
}

TEST_F(SceneTest, AxesArmsAreTwentyPixelsAtAnyZoom) {
    for (double zoom : {1.0, 3.0, 0.25}) {
        setCamera(0, 0, zoom);
        const QImage image = render();
        const int ox = 100, oy = 75;
        EXPECT_GT(alphaAt(image, ox + 19, oy), 3 * kGrid) << zoom;
        EXPECT_GT(alphaAt(image, ox, oy - 19), 3 * kGrid) << zoom;
        EXPECT_LE(alphaAt(image, ox + 22, oy), kGrid + 1) << zoom;
        EXPECT_LE(alphaAt(image, ox, oy + 22), kGrid + 1) << zoom;
    }
}

TEST_F(SceneTest, NoLinkUnderFourPixels) {
    const BoneId parent = addBone(-60, 20);
    addBone(3, 0, parent);  // 3 px from its parent: no link
    const BoneId far = addBone(-40, -30);
    addBone(0, 40, far);  // 40 px straight down: a dashed link
    const QImage image = render();
    int linkPixels = 0;
    for (int y = 75 - 30 + 8; y <= 75 + 10 - 8; ++y) linkPixels += alphaAt(image, 100 - 40, y) > kGrid + 4;
    EXPECT_GT(linkPixels, 8);
    // Between the close pair only joint pixels, which lie within 6 + 1 px of either origin.
    EXPECT_LE(alphaAt(image, 100 - 60 + 1, 75 + 20 + 9), kGrid + 1);
}

TEST_F(SceneTest, NoLinkAlongTheParentsKite) {
    // The same parent drawn alone and with a child at its tip: its kite's axis looks the same.
    const BoneId parent = addBone(-70, 20);
    doc.skeleton.updateBone(parent, BonePatch{.length = 100.0});
    const QImage alone = render();
    addJoint(100, 0, parent, 90);
    const QImage withChild = render();
    for (int x = 100 - 70 + 10; x < 100 + 30 - 10; ++x)
        EXPECT_EQ(alone.pixel(x, 75 + 20), withChild.pixel(x, 75 + 20)) << x << " " << describe(withChild, x, 95);
}

TEST_F(SceneTest, JointsBySelectionHoverSkinAndKeys) {
    addJoint(-60, 0);  // plain: the default skin colour
    const BoneId selected = addJoint(0, 0);
    const BoneId hoveredBone = addJoint(60, 0);
    const BoneId skinless = addJoint(0, 50);
    doc.skeleton.updateBone(skinless, BonePatch{.skinId = 42});
    doc.editor.selectBone(selected);
    hovered = hoveredBone;
    const QImage image = render();
    const int cy = 75;
    struct Case {
        int cx;
        QColor color;
        bool bigRing;  // radius 8 (selected) instead of 6
        bool label;
    };
    const Case cases[] = {{100 - 60, QColor("#7c3aed"), false, false},
                          {100, QColor("#c4b5fd"), true, true},
                          {100 + 60, QColor("#06b6d4"), false, true}};
    for (const Case& c : cases) {
        QColor ring = c.color;
        EXPECT_TRUE(near(image, c.cx + (c.bigRing ? 8 : 6), cy, ring, 40)) << c.cx << " " << describe(image, c.cx + 8, cy);
        EXPECT_EQ(alphaAt(image, c.cx + 10, cy) > 40, false) << c.cx;
        int labelPixels = 0;
        for (int x = c.cx + 10; x < c.cx + 30; ++x)
            for (int y = cy - 18; y < cy - 10; ++y) labelPixels += alphaAt(image, x, y) > 150;
        EXPECT_EQ(labelPixels > 0, c.label) << c.cx;
    }
    EXPECT_TRUE(near(image, 100 + 6, 75 + 50, QColor("#f59e0b"), 40)) << describe(image, 106, 125);
}

// How many pixels of column x, within `reach` of row y, something covers (alpha over `threshold`).
int coverage(const QImage& image, int x, int y, int reach, int threshold = 40) {
    int n = 0;
    for (int row = y - reach; row <= y + reach; ++row) n += alphaAt(image, x, row) > threshold;
    return n;
}

TEST_F(SceneTest, ABoneIsAKiteWidestNearItsOriginAndHiddenWithTheBones) {
    // From world (-70, 20) to (50, 20): widest 20 px along, at x -50, tapering to the tip.
    const BoneId bone = addBone(-70, 20);
    doc.skeleton.updateBone(bone, BonePatch{.length = 120.0});
    const int y = 75 + 20;
    const QImage image = render();
    const int widest = coverage(image, 100 - 50, y, 14);
    const int nearTip = coverage(image, 100 + 42, y, 14);
    EXPECT_GE(widest, 14) << "16 px across at its widest";
    EXPECT_GE(nearTip, 1);
    EXPECT_LE(nearTip, 5) << "a couple of pixels across near its tip";
    EXPECT_EQ(coverage(image, 100 + 56, y, 14), 0) << "nothing beyond the tip";
    EXPECT_EQ(coverage(image, 100 - 50, y - 12, 1), 0) << "nothing beside the kite";

    doc.editor.setShowBoneIndicators(false);
    const QImage hidden = render();
    for (int x : {100 - 70, 100 - 50, 100 - 10, 100 + 42}) EXPECT_EQ(coverage(hidden, x, y, 14), 0) << x;
}

TEST_F(SceneTest, PlainHoveredAndSelectedBonesLookApart) {
    // Three bones one above the other, pointing right, 80 long: widest at 16 px along.
    std::vector<BoneId> ids;
    for (double y : {-50.0, 0.0, 50.0}) {
        ids.push_back(addBone(-50, y));
        doc.skeleton.updateBone(ids.back(), BonePatch{.length = 80.0});
    }
    hovered = ids[1];
    doc.editor.selectBone(ids[2]);
    const QImage image = render();
    // The kite's body (on its axis, half way along) and its outline (the widest point's edge).
    std::vector<QColor> body, outline;
    for (int cy : {75 - 50, 75, 75 + 50}) {
        body.push_back(image.pixelColor(100 - 50 + 30, cy + 1));
        outline.push_back(image.pixelColor(100 - 50 + 16, cy - 8));
    }
    const auto apart = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) +
                   std::abs(a.alpha() - b.alpha()) >
               60;
    };
    for (auto [a, b] : {std::pair{0, 1}, {0, 2}, {1, 2}}) {
        EXPECT_TRUE(apart(body[a], body[b])) << a << " " << b << " " << body[a].name(QColor::HexArgb).toStdString() << " "
                                             << body[b].name(QColor::HexArgb).toStdString();
        EXPECT_TRUE(apart(outline[a], outline[b])) << a << " " << b;
    }
    EXPECT_TRUE(near(image, 100 - 50 + 16, 75 - 8, QColor("#06b6d4"), 60)) << describe(image, 66, 67);  // hovered: cyan
    EXPECT_GT(body[2].alpha(), body[0].alpha()) << "the selected bone is filled more densely";
}

// Pixels of light text in the box right of x0, from y0 to y1 (the names are drawn near white).
int labelPixels(const QImage& image, int x0, int x1, int y0, int y1) {
    int n = 0;
    for (int x = x0; x < x1; ++x)
        for (int y = y0; y < y1; ++y) {
            const QColor c = image.pixelColor(x, y);
            n += c.alpha() > 150 && c.red() > 150 && c.green() > 150 && c.blue() > 150;
        }
    return n;
}

TEST_F(SceneTest, NamesForTheSelectionTheHoveredBoneAndAllWhenShownWithoutPilingUp) {
    // Zero-length bones: their joints alone, so only names are light. Two stand at the same point.
    std::vector<BoneId> ids;
    for (auto [x, y] : {std::pair{-60.0, -20.0}, {0.0, -20.0}, {60.0, -20.0}, {60.0, -20.0}}) {
        ids.push_back(addBone(x, y));
        doc.skeleton.updateBone(ids.back(), BonePatch{.length = 0.0});
    }
    const auto aboveRight = [](const QImage& image, int cx) { return labelPixels(image, cx + 10, cx + 30, 55 - 18, 55 - 10); };
    const auto belowRight = [](const QImage& image, int cx) { return labelPixels(image, cx + 10, cx + 30, 55 + 11, 55 + 20); };
    EXPECT_EQ(aboveRight(render(), 40) + aboveRight(render(), 100) + aboveRight(render(), 160), 0) << "no names yet";

    doc.editor.selectBone(ids[0]);
    hovered = ids[1];
    QImage image = render();
    EXPECT_GT(aboveRight(image, 40), 0) << "the selection's name";
    EXPECT_GT(aboveRight(image, 100), 0) << "the hovered bone's name";
    EXPECT_EQ(aboveRight(image, 160), 0);

    doc.editor.setShowBoneNames(true);
    image = render();
    EXPECT_GT(aboveRight(image, 160), 0) << "every bone's name";
    EXPECT_GT(belowRight(image, 160), 0) << "the second name at the same point goes below the first";
    EXPECT_EQ(belowRight(image, 40), 0) << "a name with room stays in its place";
}

TEST_F(SceneTest, ANameStandsBesideTheMiddleOfItsBone) {
    // Two bones from one joint at world (-60, -20): one right, one down, each 80 long.
    const BoneId right = addBone(-60, -20);
    const BoneId down = addBone(-60, -20, std::nullopt, 90);
    for (BoneId id : {right, down}) doc.skeleton.updateBone(id, BonePatch{.length = 80.0});
    doc.editor.selectBone(right);
    hovered = down;
    const QImage image = render();
    EXPECT_GT(labelPixels(image, 100 - 20 + 10, 100 - 20 + 30, 55 - 18, 55 - 10), 0) << "above the right bone's middle";
    EXPECT_GT(labelPixels(image, 40 + 10, 40 + 30, 95 - 18, 95 - 10), 0) << "beside the lower bone's middle";
    EXPECT_EQ(labelPixels(image, 40 + 10, 40 + 30, 55 - 18, 55 - 10), 0) << "nothing by the shared joint";
}

TEST_F(SceneTest, KeyedRingsOnlyInAnimateMode) {
    const BoneId bone = addBone(0, 0);
    keyAt(bone, 5, 0);
    for (const char* mode : {"setup", "animate"}) {
        doc.editor.setMode(mode);
        const QImage image = render();
        const bool animate = std::string(mode) == "animate";
        EXPECT_EQ(near(image, 100 + 12, 75, QColor("#f59e0b"), 40), animate) << mode << describe(image, 112, 75);
    }
    doc.animation.setFrame(6);  // no key at this frame
    EXPECT_FALSE(near(render(), 100 + 12, 75, QColor("#f59e0b"), 40));
}

TEST_F(SceneTest, RotateToolDrawsTheDirectionArc) {
    const BoneId bone = addJoint(0, 0, std::nullopt, 90);
    doc.editor.selectBone(bone);
    EXPECT_LE(alphaAt(render(), 100, 75 + 28), kGrid + 1);  // only the grid line through world x 0
    doc.editor.setTool("rotate");
    const QImage image = render();
    EXPECT_TRUE(near(image, 100, 75 + 28, QColor("#f59e0b"), 40)) << describe(image, 100, 103);  // straight down
    EXPECT_LE(alphaAt(image, 100, 75 - 28), kGrid + 1);
}

TEST_F(SceneTest, IkTargetMarkOnAnActiveChain) {
    const BoneId root = addBone(-50, 0);
    const BoneId child = addBone(40, 0, root);
    doc.skeleton.updateBone(child, BonePatch{.length = 30.0});
    doc.editor.selectBone(child);
    const int tx = 100 - 50 + 40 + 30;  // the child's tip
    EXPECT_FALSE(near(render(), tx + 10, 75, QColor("#06b6d4"), 40));
    doc.skeleton.toggleIkChain(root);
    doc.editor.setShowBoneIndicators(false);  // the mark does not depend on them
    const QImage image = render();
    EXPECT_TRUE(near(image, tx + 10, 75, QColor("#06b6d4"), 40)) << describe(image, tx + 10, 75);
    EXPECT_TRUE(near(image, tx, 75 - 5, QColor("#06b6d4"), 40)) << describe(image, tx, 70);
    EXPECT_EQ(alphaAt(image, 100 - 50 + 6, 75 + 3), 0);  // no joints
}

TEST_F(SceneTest, OnionGhostsOnlyForBonesThatMove) {
    const BoneId moving = addJoint(0, 0);
    const BoneId still = addJoint(0, 40);
    keyAt(moving, 0, -60);
    keyAt(still, 0, 0, 40);
    keyAt(moving, 10, 0);
    keyAt(still, 10, 0, 40);
    doc.animation.setFrame(10);
    doc.animation.applyKeyframes();
    doc.editor.setMode("animate");
    doc.editor.setOnionSkinEnabled(true);
    const QImage image = render();
    // The previous key's ring (radius 8, 3 px, "#0891b2" at 40 %) at the moving bone's earlier place.
    EXPECT_TRUE(near(image, 100 - 60 + 8, 75, QColor(8, 145, 178, qRound(0.4 * 255)), 30)) << describe(image, 48, 75);
    // No ring around the bone that stands still.
    EXPECT_EQ(alphaAt(image, 100 + 8, 75 + 40 + 1) > 60, false);
    doc.editor.setOnionSkinEnabled(false);
    EXPECT_LE(alphaAt(render(), 100 - 60 + 8, 75), kGrid + 1);
}

// The view keeps its ghosts between redraws: the same picture as drawing them each time, drawn again
// when the frame or the camera moves, and not kept while an image is still being decoded.
TEST_F(SceneTest, KeptGhostsShowWhatDrawingThemWould) {
    const BoneId moving = addBone(0, 0);
    keyAt(moving, 0, -60);
    keyAt(moving, 10, 0);
    keyAt(moving, 20, 60);
    const int slot = doc.slots.addSlot(moving, "s").id;
    Attachment a;
    a.name = "art";
    a.imageData = Blob(test::pngDataUrl(30, 30, Qt::green));
    a.width = a.height = 30;
    a.scaleX = a.scaleY = 2;
    doc.slots.addAttachment(slot, a);
    doc.slots.setSlotAttachment(slot, "art");
    doc.animation.setFrame(10);
    doc.animation.applyKeyframes();
    doc.editor.setMode("animate");
    doc.editor.setOnionSkinEnabled(true);

    GhostLayer ghosts;
    const auto renderKept = [&] {
        doc.camera.setCanvasSize(201, 151);
        QImage image(201, 151, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        ghosts.setSources(doc.skeleton.shared(), doc.animation.shared(), doc.slots.shared());
        // As the viewport draws: images not decoded yet are left out and drawn once they are.
        drawScene(painter, image.size(),
                  SceneInputs{doc.editor.state(), doc.skeleton.state(), doc.animation.state(), doc.camera.state(),
                              doc.slots.state(), hovered, background, [] {}, &ghosts});
        return image;
    };
    const auto sameAsDrawn = [&](const QImage& kept) {
        const QImage drawn = render();
        int worst = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x) {
                const QColor p = drawn.pixelColor(x, y), q = kept.pixelColor(x, y);
                worst = std::max({worst, std::abs(p.red() - q.red()), std::abs(p.green() - q.green()),
                                  std::abs(p.blue() - q.blue()), std::abs(p.alpha() - q.alpha())});
            }
        // A layer laid over the scene rounds a little differently, most over a bone's translucent
        // fill: invisible.
        return worst <= 8;
    };

    QImage first = renderKept();
    ASSERT_FALSE(ghosts.find(SceneInputs{doc.editor.state(),
                                         doc.skeleton.state(),
                                         doc.animation.state(),
                                         doc.camera.state(),
                                         doc.slots.state(),
                                         hovered,
                                         background,
                                         {},
                                         &ghosts},
                             QSize(201, 151)))
        << "the image was still decoding: nothing kept";
    ASSERT_TRUE(ImageCache::instance().loadNow(a.imageData));
    first = renderKept();
    EXPECT_TRUE(ghosts.find(SceneInputs{doc.editor.state(),
                                        doc.skeleton.state(),
                                        doc.animation.state(),
                                        doc.camera.state(),
                                        doc.slots.state(),
                                        hovered,
                                        background,
                                        {},
                                        &ghosts},
                            QSize(201, 151)));
    EXPECT_TRUE(sameAsDrawn(first));
    doc.editor.selectBone(moving);  // a redraw that leaves the ghosts alone
    EXPECT_TRUE(sameAsDrawn(renderKept()));

    doc.animation.setFrame(14);
    doc.animation.applyKeyframes();
    const QImage moved = renderKept();
    EXPECT_TRUE(sameAsDrawn(moved)) << "a new frame draws the ghosts afresh";
    EXPECT_NE(moved, first);
    setCamera(20, 0, 1.5);
    EXPECT_TRUE(sameAsDrawn(renderKept())) << "so does a camera move";
}

TEST_F(SceneTest, BackgroundCoversTheSurfaceCentredAtThirtyPercent) {
    QImage picture(400, 100, QImage::Format_ARGB32);
    QPainter(&picture).fillRect(0, 0, 200, 100, Qt::red);
    QPainter(&picture).fillRect(200, 0, 200, 100, Qt::blue);
    background = &picture;
    const QImage image = render(800, 600);  // drawn 2400 × 600: image x 133..267 is visible
    EXPECT_NEAR(alphaAt(image, 5, 5), qRound(0.3 * 255), 2);
    EXPECT_GT(image.pixelColor(395, 5).red(), 200);
    EXPECT_GT(image.pixelColor(405, 5).blue(), 200);
}

TEST_F(SceneTest, AttachmentsAreDrawnUnderTheJoints) {
    const BoneId bone = addBone(0, 0);
    const Blob green(test::pngDataUrl(40, 40, Qt::green));
    ASSERT_TRUE(ImageCache::instance().loadNow(green));
    const int slot = doc.slots.addSlot(bone, "s").id;
    Attachment a;
    a.name = "g";
    a.imageData = green;
    a.width = a.height = 40;
    doc.slots.addAttachment(slot, a);
    doc.slots.setSlotAttachment(slot, "g");
    const QImage image = render();
    EXPECT_TRUE(near(image, 100 + 9, 75 + 9, QColor(Qt::green), 10));
    EXPECT_FALSE(near(image, 100, 75, QColor(Qt::green), 60));  // the joint lies on top
}

}  // namespace
}  // namespace quorvant
