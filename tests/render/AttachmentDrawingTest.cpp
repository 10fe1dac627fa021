/*
 * Draws attachments into off-screen images and checks by alpha and colour where they land, which
 * lies on top, how they are hit and how their outline looks. The helpers build a bone already
 * placed in the world, hang an attachment on it, map the world origin to the surface centre and
 * draw; paintedRect then measures the result. The image cache is a single shared instance, so
 * decoded images outlive a test, and a test that changes the cache budget has to put it back.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <cmath>

#include "../Fixtures.h"
#include "render/AttachmentDrawing.h"
#include "render/ImageCache.h"

namespace quorvant {
namespace {

// Bounding box of the pixels more opaque than `threshold`.
QRect paintedRect(const QImage& image, int threshold = 128) {
    // The bounds start outside the image, so the first matching pixel sets all four. If there is
    // none, maxX stays -1 and a null rectangle is returned.
    int minX = image.width(), minY = image.height(), maxX = -1, maxY = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) > threshold) {
                minX = std::min(minX, x);
                minY = std::min(minY, y);
                maxX = std::max(maxX, x);
                maxY = std::max(maxY, y);
            }
        }
    }
    // This QRect constructor counts both corners as inside: pixels 45 to 54 give a width of 10.
    return maxX < 0 ? QRect() : QRect(QPoint(minX, minY), QPoint(maxX, maxY));
}

// Sets the cached world placement directly, so no parent chain has to be computed first.
Bone boneAt(double wx, double wy, double wrot, double scaleX = 1, double scaleY = 1) {
    Bone b;
    b._wx = wx;
    b._wy = wy;
    b._wrot = wrot;
    b.scaleX = scaleX;
    b.scaleY = scaleY;
    return b;
}

Attachment imageAttachment(const Blob& url, int w, int h, double x = 0, double y = 0, double rotation = 0) {
    Attachment a;
    a.name = "img";
    a.imageData = url;
    a.width = w;
    a.height = h;
    a.x = x;
    a.y = y;
    a.rotation = rotation;
    return a;
}

// The world origin at the surface centre, `zoom` pixels per unit.
WorldToScreen centred(const QImage& surface, double zoom) {
    // The surface is captured by reference and must outlive the mapping. On a surface 400 wide at
    // zoom 2, x 10 lands at 200 + 20 = 220. y is not flipped, so positive y is further down.
    return [&surface, zoom](double x, double y) {
        return QPointF(surface.width() / 2.0 + x * zoom, surface.height() / 2.0 + y * zoom);
    };
}

QImage drawOne(const Attachment& a, const Bone& bone, double zoom, QSize size = {400, 400}) {
    QImage surface(size, QImage::Format_ARGB32_Premultiplied);
    surface.fill(Qt::transparent);
    QPainter painter(&surface);
    drawAttachment(painter, a, bone, centred(surface, zoom), zoom);
    // The painter has to let go of the surface before the image is handed to the caller.
    painter.end();
    return surface;
}

class AttachmentDrawingTest : public ::testing::Test {
protected:
    Blob red{test::pngDataUrl(200, 100, Qt::red)};
    // Decoding up front lets the tests draw at once. If it fails, the test body is not run.
    void SetUp() override { ASSERT_TRUE(ImageCache::instance().loadNow(red)); }
};

TEST_F(AttachmentDrawingTest, DisplayedSizeAtZoomTwoIsCentredOnThePivot) {
    const QImage out = drawOne(imageAttachment(red, 200, 100), boneAt(0, 0, 0), 2);
    // One unit of image size is half a pixel at zoom 1. At zoom 2 the 200 × 100 image therefore
    // covers 200 × 100 pixels around (200, 200), starting at 200 - 100 and 200 - 50.
    EXPECT_EQ(paintedRect(out), QRect(100, 150, 200, 100));
}

TEST_F(AttachmentDrawingTest, NegativeBoneScaleMirrorsTheOffsetButNotTheHitRectangle) {
    const Attachment a = imageAttachment(red, 200, 100, 10, 0);
    const Bone mirrored = boneAt(0, 0, 0, -1, 1);
    // At zoom 1 the image is 100 × 50, centred 10 units left of the pivot.
    EXPECT_EQ(paintedRect(drawOne(a, mirrored, 1)), QRect(200 - 10 - 50, 200 - 25, 100, 50));
    // The hit area ignores the mirroring: it is centred at 210 and spans 160 to 260, so 255 is a
    // hit. The drawn image spans 140 to 240, where 145 shows the image but lies outside the hit
    // area.
    const auto toScreen = [](double x, double y) { return QPointF(200 + x, 200 + y); };
    EXPECT_TRUE(hitAttachment(200 + 55, 200, a, mirrored, toScreen, 1));   // unmirrored side
    EXPECT_FALSE(hitAttachment(200 - 55, 200, a, mirrored, toScreen, 1));  // where it is drawn
}

// The attachment's rotation turns its offset too, not just its picture; otherwise the centre would
// stay 10 units to the right.
TEST_F(AttachmentDrawingTest, RotationNinetyPutsTheOffsetBelowThePivot) {
    const QImage out = drawOne(imageAttachment(red, 200, 100, 10, 0, 90), boneAt(0, 0, 0), 1);
    // Turned 90°: 50 wide by 100 tall, centred 10 units below the pivot.
    EXPECT_EQ(paintedRect(out), QRect(200 - 25, 200 + 10 - 50, 50, 100));
}

TEST_F(AttachmentDrawingTest, OutlineRingRadiusGrowsWithLineWidth) {
    // A 20 × 20 square padded to 40 × 40, so the ring is not cut by the image's own edge.
    QImage padded(40, 40, QImage::Format_ARGB32);
    padded.fill(Qt::transparent);
    // The temporary painter ends with this statement, so the square is complete before the image
    // is saved.
    QPainter(&padded).fillRect(10, 10, 20, 20, Qt::blue);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    padded.save(&buffer, "PNG");
    const Blob url(encodeDataUrl(png, "image/png"));
    ASSERT_TRUE(ImageCache::instance().loadNow(url));

    // How far the ring reaches beyond the square, in image pixels.
    auto reach = [&](double lineWidth) {
        const auto ring = ImageCache::instance().outlineImage(url, Qt::green, lineWidth);
        EXPECT_TRUE(ring);
        if (!ring) return -1;
        EXPECT_EQ(qAlpha(ring->pixel(20, 20)), 0) << "the image's own shape is cut out";
        // Threshold 0 counts even the faintest pixel, as the soft rim belongs to the ring's reach.
        const QRect r = paintedRect(*ring, 0);
        EXPECT_EQ(r.left(), 40 - 1 - r.right()) << "the ring is symmetric";
        EXPECT_EQ(QColor(ring->pixel(20, r.top() + 1)).green(), 255);
        // The square begins at column 10, so a ring starting at column 8 reaches 2 pixels.
        return 10 - r.left();
    };
    struct Case {
        double lineWidth, radius;  // radius = max(1.5, width · 1.2)
    };
    for (const Case& c : {Case{1, 1.5}, Case{2, 2.4}, Case{5, 6}}) {
        const int r = reach(c.lineWidth);
        // Soft edges blur the exact radius, so a span is accepted: 1 to 3 for radius 1.5, 2 to 4
        // for 2.4 and 6 to 7 for 6.
        EXPECT_GE(r, static_cast<int>(std::floor(c.radius))) << c.lineWidth;
        EXPECT_LE(r, static_cast<int>(std::ceil(c.radius)) + 1) << c.lineWidth;
    }
    EXPECT_EQ(reach(0.5), reach(1));  // 1.5 is the minimum radius
    EXPECT_LT(reach(1), reach(5));
}

TEST_F(AttachmentDrawingTest, UndecodedImageIsDrawnOnlyAfterItsDecodeCallback) {
    // No other test here uses this picture, so it is not yet in the shared cache.
    const Blob fresh(test::pngDataUrl(20, 20, Qt::yellow));
    const Attachment a = imageAttachment(fresh, 20, 20);
    QImage surface(100, 100, QImage::Format_ARGB32_Premultiplied);
    surface.fill(Qt::transparent);
    int loaded = 0;
    {
        QPainter painter(&surface);
        drawAttachment(painter, a, boneAt(0, 0, 0), centred(surface, 1), 1, 1, [&] { ++loaded; });
    }
    EXPECT_TRUE(paintedRect(surface).isNull());
    // The callback arrives through the event loop, so events are processed until it comes, for at
    // most five seconds.
    QElapsedTimer timer;
    timer.start();
    while (loaded == 0 && timer.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(loaded, 1);
    const QImage redrawn = drawOne(a, boneAt(0, 0, 0), 1, {100, 100});
    EXPECT_EQ(paintedRect(redrawn), QRect(45, 45, 10, 10));
}

// Exports and thumbnails preload their images, but the bounded cache may have dropped one since:
// a picture drawn once still shows it.
TEST_F(AttachmentDrawingTest, APictureDrawnOnceShowsAnImageTheCacheDropped) {
    ImageCache& cache = ImageCache::instance();
    const std::size_t saved = cache.budget();
    cache.setBudget(1, std::chrono::milliseconds(0));  // one image at a time
    // The colours differ by one step of blue, which is enough to make them two separate images.
    const Blob first(test::pngDataUrl(20, 20, QColor(250, 1, 2))), second(test::pngDataUrl(20, 20, QColor(250, 1, 3)));
    ASSERT_TRUE(cache.loadNow(first));
    ASSERT_TRUE(cache.loadNow(second));
    ASSERT_FALSE(cache.find(first));
    // drawOne passes no callback, so no later redraw could supply the image: it must appear in
    // this one pass.
    const QImage drawn = drawOne(imageAttachment(first, 20, 20), boneAt(0, 0, 0), 1, {100, 100});
    // Restored before the check, so a failing expectation cannot leave the tiny budget to later
    // tests.
    cache.setBudget(saved);
    EXPECT_EQ(paintedRect(drawn), QRect(45, 45, 10, 10));
}

TEST_F(AttachmentDrawingTest, SlotsDrawInBoneOrderAndSkipMissingBones) {
    Bone front = boneAt(0, 0, 0);
    front.id = 1;
    Bone back = boneAt(0, 0, 0);
    back.id = 2;
    const Blob blue(test::pngDataUrl(200, 100, Qt::blue));
    ASSERT_TRUE(ImageCache::instance().loadNow(blue));
    Attachment onFront = imageAttachment(red, 200, 100);
    onFront.slotId = 1;
    Attachment onBack = imageAttachment(blue, 200, 100);
    onBack.slotId = 2;
    // Shifted right by 100 units, it would cover the pixel at (300, 200), which the other two
    // images do not reach.
    Attachment orphaned = imageAttachment(blue, 200, 100, 100, 0);
    orphaned.slotId = 3;
    std::vector<Slot> slots(3);
    for (int i = 0; i < 3; ++i) {
        slots[static_cast<std::size_t>(i)].id = i + 1;
        slots[static_cast<std::size_t>(i)].attachmentName = "img";
    }
    slots[0].boneId = 1;
    slots[1].boneId = 2;
    slots[2].boneId = 99;  // its bone was deleted
    QImage surface(400, 400, QImage::Format_ARGB32_Premultiplied);
    surface.fill(Qt::transparent);
    {
        QPainter painter(&surface);
        // Slots list front first, bones list back first. Going by slots would leave blue on top;
        // going by bones leaves red.
        drawSlots(painter, slots, {onFront, onBack, orphaned}, {back, front}, centred(surface, 1), 1);
    }
    EXPECT_EQ(QColor(surface.pixel(200, 200)), QColor(Qt::red));  // the later bone lies on top
    EXPECT_EQ(qAlpha(surface.pixel(300, 200)), 0);
}

}  // namespace
}  // namespace quorvant
