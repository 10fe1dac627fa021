#include <gtest/gtest.h>

#include <QTest>

#include "../Fixtures.h"
#include "../PixelHelpers.h"
#include "core/Document.h"
#include "viewport/ImageCache.h"
#include "viewport/ViewportWidget.h"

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

// Opening a project whose background was drawn before: the viewport's callback reads the cache.
TEST(ImageCache, AViewportShowsABackgroundDecodedBefore) {
    const std::string red = test::pngDataUrl(8, 8, Qt::red);
    ASSERT_TRUE(ImageCache::instance().loadNow(Blob(red)));
    Document doc;
    ViewportWidget widget(doc, [](const std::string&) {});
    widget.resize(400, 300);
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    const int darkRed = widget.grab().toImage().pixelColor(207, 157).red();
    doc.editor.setBackgroundImage(Blob(red));  // a buffer of its own with the same content
    const QImage shown = widget.grab().toImage();
    EXPECT_GT(shown.pixelColor(207, 157).red(), darkRed + 40) << test::describe(shown, 207, 157);
}

}  // namespace
}  // namespace quorvant
