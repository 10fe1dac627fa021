#include <gtest/gtest.h>

#include <QTest>

#include "../Fixtures.h"
#include "../PixelHelpers.h"
#include "core/Document.h"
#include "render/ImageCache.h"

namespace quorvant {
namespace {

// A callback may use the cache again, whether the image was decoded before (the answer comes at
// once) or is decoded for it (the answer comes from the event loop).
TEST(ImageCache, CallbacksMayUseTheCacheBothWaysIn) {
    ImageCache& cache = ImageCache::instance();
    const std::string blue = test::pngDataUrl(4, 4, Qt::blue);
    ASSERT_TRUE(cache.loadNow(Blob(blue)));
    bool cachedAnswer = false;
    cache.loadAsync(Blob(blue), [&](bool ok) { cachedAnswer = ok && cache.find(Blob(blue)).has_value(); });
    EXPECT_TRUE(cachedAnswer) << "a cached image answers at once";

    const Blob green(test::pngDataUrl(5, 5, Qt::green));
    bool decodedAnswer = false;
    cache.loadAsync(green, [&](bool ok) {
        ASSERT_TRUE(ok);
        ASSERT_TRUE(cache.find(green));
        cache.loadAsync(green, [&](bool again) { decodedAnswer = again; });
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return decodedAnswer; }, 5000));
}

// Decoded pixels are bounded: past the budget the images used least recently go, and come back
// when asked for again. An image handed out stays valid after it went.
TEST(ImageCache, KeepsWithinItsBudgetDroppingTheLeastRecentlyUsed) {
    ImageCache& cache = ImageCache::instance();
    const std::size_t saved = cache.budget();
    // 100 × 100 ARGB images: 40,000 bytes each; room for two.
    cache.setBudget(90'000, std::chrono::milliseconds(0));
    const Blob a(test::pngDataUrl(100, 100, QColor(1, 0, 0))), b(test::pngDataUrl(100, 100, QColor(2, 0, 0))),
        c(test::pngDataUrl(100, 100, QColor(3, 0, 0)));
    const std::optional<QImage> first = cache.loadNow(a);
    ASSERT_TRUE(first);
    ASSERT_TRUE(cache.loadNow(b));
    ASSERT_TRUE(cache.find(a));  // a is now the most recently used
    ASSERT_TRUE(cache.loadNow(c));
    EXPECT_TRUE(cache.find(a));
    EXPECT_FALSE(cache.find(b)) << "the least recently used went";
    EXPECT_TRUE(cache.find(c));
    EXPECT_LE(cache.heldBytes(), 90'000u);
    // Outlines count too: one for a leaves no room for c.
    ASSERT_TRUE(cache.outlineImage(a, Qt::red, 2));
    EXPECT_FALSE(cache.find(c));
    EXPECT_LE(cache.heldBytes(), 90'000u);
    ASSERT_TRUE(cache.loadNow(b)) << "decoded again";
    EXPECT_EQ(first->pixelColor(50, 50), QColor(1, 0, 0)) << "a copy handed out is untouched";
    // A single image larger than the whole budget is still kept (alone), so it can be drawn.
    cache.setBudget(10'000, std::chrono::milliseconds(0));
    EXPECT_EQ(cache.heldImages(), 1u);
    ASSERT_TRUE(cache.loadNow(c));
    EXPECT_TRUE(cache.find(c));
    EXPECT_EQ(cache.heldImages(), 1u);
    cache.setBudget(saved);
}

// Images the viewport uses are never dropped to make room for one it decodes in the background: a
// view that needs more than the budget keeps them all (else it would drop one image to decode another,
// draw again, and so on for ever). Once unused for a while they go as usual.
TEST(ImageCache, ImagesInUseStayWhateverTheBudget) {
    ImageCache& cache = ImageCache::instance();
    const std::size_t saved = cache.budget();
    cache.setBudget(90'000, std::chrono::milliseconds(300));  // room for two 100 × 100 images
    std::vector<Blob> images;
    for (int i = 0; i < 3; ++i) images.emplace_back(test::pngDataUrl(100, 100, QColor(4, i, 0)));
    // As the viewport draws: look each image up, start decoding the missing ones, draw again when one lands.
    int decodes = 0;
    const auto repaint = [&] {
        for (const Blob& image : images) {
            if (!cache.find(image)) cache.loadAsync(image, [&](bool) { ++decodes; });
        }
    };
    repaint();
    ASSERT_TRUE(QTest::qWaitFor([&] { return decodes == 3; }, 3000));
    for (int again = 0; again < 5; ++again) {
        repaint();
        QTest::qWait(20);
    }
    EXPECT_EQ(decodes, 3) << "every image stayed: nothing decoded twice";
    QTest::qWait(400);
    const Blob later(test::pngDataUrl(100, 100, QColor(5, 0, 0)));
    ASSERT_TRUE(cache.loadNow(later));
    EXPECT_LE(cache.heldBytes(), 90'000u) << "unused for a while: back within the budget";
    EXPECT_TRUE(cache.find(later));
    cache.setBudget(saved);
}

}  // namespace
}  // namespace quorvant
