// The Lottie export played by a real player: rlottie draws frames of the exported file, which are
// compared pixel by pixel with the PNG sequence export of the same clip at the same size.
#include <gtest/gtest.h>

#include <rlottie.h>

#include <QImage>

#include "../PixelHelpers.h"
#include "../project/ZipEntries.h"
#include "HardRig.h"
#include "core/Json.h"
#include "export/Lottie.h"
#include "export/PngSequence.h"

namespace quorvant {
namespace {

using test::HardRig;

constexpr int kSize = 256;

QImage sequenceFrame(const ExportInputs& in, int n) {
    ExportInputs sized = in;
    sized.frameWidth = kSize;
    sized.frameHeight = kSize;
    const auto zip = exportPngSequence(sized, {}, FrameRange{n, n});
    EXPECT_TRUE(zip) << zip.error();
    if (!zip) return {};
    char name[40];
    std::snprintf(name, sizeof name, "frames/frame_%04d.png", n);
    const auto bytes = test::zipEntry(*zip, name);
    EXPECT_TRUE(bytes) << name;
    QImage image;
    if (bytes) image.loadFromData(*bytes, "PNG");
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage playerFrame(rlottie::Animation& player, int n) {
    QImage image(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    rlottie::Surface surface(reinterpret_cast<std::uint32_t*>(image.bits()), kSize, kSize,
                             static_cast<std::size_t>(image.bytesPerLine()));
    player.renderSync(static_cast<std::size_t>(n), surface);
    return image;
}

// How two renders of one frame differ: pixels whose alpha is off by more than `alphaTolerance`, and
// pixels opaque in both whose colour is off by more than `colourTolerance` in a channel. Edges are
// smoothed differently by the two renderers, so a pixel counts only when its neighbours agree that
// it is inside or outside (and, for colour, that it is inside one colour).
struct Difference {
    int alpha = 0;
    int colour = 0;
    std::string first;
};
Difference compare(const QImage& expected, const QImage& actual, int alphaTolerance = 48, int colourTolerance = 40) {
    Difference d;
    const auto solid = [](const QImage& im, int x, int y, bool inside) {
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                const int a = qAlpha(im.pixel(std::clamp(x + dx, 0, im.width() - 1), std::clamp(y + dy, 0, im.height() - 1)));
                if (inside ? a < 250 : a > 5) return false;
            }
        }
        return true;
    };
    // Images are resampled differently too: colours are compared away from the edges between colours.
    const auto flat = [&](int x, int y) {
        const QRgb centre = expected.pixel(x, y);
        for (int dy = -2; dy <= 2; ++dy) {
            for (int dx = -2; dx <= 2; ++dx) {
                const QRgb p = expected.pixel(std::clamp(x + dx, 0, expected.width() - 1),
                                              std::clamp(y + dy, 0, expected.height() - 1));
                if (std::abs(qRed(p) - qRed(centre)) > 8 || std::abs(qGreen(p) - qGreen(centre)) > 8 ||
                    std::abs(qBlue(p) - qBlue(centre)) > 8)
                    return false;
            }
        }
        return true;
    };
    for (int y = 0; y < expected.height(); ++y) {
        for (int x = 0; x < expected.width(); ++x) {
            const QRgb e = expected.pixel(x, y), a = actual.pixel(x, y);
            const bool settled = solid(expected, x, y, true) || solid(expected, x, y, false);
            if (settled && std::abs(qAlpha(e) - qAlpha(a)) > alphaTolerance) {
                if (d.first.empty())
                    d.first = "alpha at " + std::to_string(x) + "," + std::to_string(y) + ": " + test::describe(expected, x, y) +
                              " vs " + test::describe(actual, x, y);
                ++d.alpha;
            }
            if (solid(expected, x, y, true) && solid(actual, x, y, true) && flat(x, y) &&
                (std::abs(qRed(e) - qRed(a)) > colourTolerance || std::abs(qGreen(e) - qGreen(a)) > colourTolerance ||
                 std::abs(qBlue(e) - qBlue(a)) > colourTolerance)) {
                if (d.first.empty())
                    d.first = "colour at " + std::to_string(x) + "," + std::to_string(y) + ": " + test::describe(expected, x, y) +
                              " vs " + test::describe(actual, x, y);
                ++d.colour;
            }
        }
    }
    return d;
}

std::unique_ptr<rlottie::Animation> load(const std::string& json) {
    return rlottie::Animation::loadFromData(json, "quorvant-test-" + std::to_string(std::hash<std::string>{}(json)), "", false);
}

TEST(LottieExport, RlottieDrawsEveryClipAsThePngSequenceDoes) {
    HardRig h;
    const auto json = exportLottie(h.clips(), LottieOptions{kSize, kSize, "hard"});
    ASSERT_TRUE(json) << json.error();
    auto player = load(*json);
    ASSERT_TRUE(player) << "rlottie refused the file";
    const std::vector<LottieClipSpan> spans = lottieClipSpans(h.clips());
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[0].frames, 17) << "keys past the duration count, as in the PNG sequence";
    EXPECT_EQ(spans[1].frames, 14) << "7 frames at 12 fps last 14 of the file's 24 fps";
    EXPECT_EQ(player->totalFrame(), 31u);
    EXPECT_DOUBLE_EQ(player->frameRate(), 24);

    const auto markers = player->markers();
    ASSERT_EQ(markers.size(), 2u);
    EXPECT_EQ(std::get<0>(markers[0]), "walk");
    EXPECT_EQ(std::get<1>(markers[1]), 17u);
    EXPECT_EQ(std::get<0>(markers[1]), "wave");

    const struct {
        const ExportInputs* clip;
        int start;
        int step;  // Lottie frames per frame of the clip
        std::vector<int> frames;
    } checks[] = {{&h.walk, 0, 1, {0, 3, 6, 8, 9, 11, 12, 14, 16}}, {&h.wave, 17, 2, {0, 1, 2, 4, 6}}};
    for (const auto& c : checks) {
        for (int n : c.frames) {
            const QImage expected = sequenceFrame(*c.clip, n);
            const QImage actual = playerFrame(*player, c.start + c.step * n);
            const Difference d = compare(expected, actual);
            EXPECT_LE(d.alpha, 6) << "frame " << c.start + c.step * n << ": " << d.first;
            EXPECT_LE(d.colour, 6) << "frame " << c.start + c.step * n << ": " << d.first;
        }
    }
}

TEST(LottieExport, KeysBecomeKeyframesWithTheirCurvesAndImagesAreEmbeddedOnce) {
    HardRig h;
    // Two attachments share one image.
    h.walk.attachments[1].imageData = Blob(h.walk.attachments[0].imageData.str());  // two attachments show one image
    const auto json = exportLottie({{"walk", "walk", h.walk}}, LottieOptions{kSize, kSize, "hard"});
    ASSERT_TRUE(json) << json.error();
    const Json doc = Json::parse(*json);
    EXPECT_EQ(doc["assets"].size(), 4u) << "six attachments, two sharing an image, the hidden one left out";
    for (const Json& asset : doc["assets"]) EXPECT_TRUE(asset["p"].get<std::string>().starts_with("data:image/png;base64,"));

    const auto layerNamed = [&](const std::string& name) {
        for (const Json& layer : doc["layers"]) {
            if (layer["nm"] == name) return layer;
        }
        return Json();
    };
    // The arm turns from 20° to 80° over frames 0..16 with ease-in-out: two halves, t³ and its mirror.
    const Json rotation = layerNamed("bone1")["ks"]["r"];
    ASSERT_EQ(rotation["a"], 1);
    const Json& keys = rotation["k"];
    ASSERT_GE(keys.size(), 3u);
    EXPECT_EQ(keys[0]["t"], 0);
    EXPECT_EQ(keys[0]["s"][0], 20);
    EXPECT_NEAR(keys[0]["o"]["x"].get<double>(), 1.0 / 3, 1e-3);
    EXPECT_EQ(keys[0]["o"]["y"], 0);
    EXPECT_EQ(keys[1]["t"], 8) << "the middle of the segment";
    EXPECT_EQ(keys[1]["s"][0], 50);
    EXPECT_EQ(keys[1]["i"]["y"], 1);
    // The hand: a custom curve keeps its handles, a stepped key holds.
    const Json hand = layerNamed("bone2")["ks"]["r"]["k"];
    EXPECT_EQ(hand[0]["o"]["x"], 0.3);
    EXPECT_EQ(hand[0]["o"]["y"], -0.6);
    EXPECT_EQ(hand[0]["i"]["x"], 0.6);
    EXPECT_EQ(hand[0]["i"]["y"], 1.6);
    EXPECT_EQ(hand[1]["h"], 1);
    // Layers: images before (above) the bones, in reverse draw order; each bone's parent its parent's.
    EXPECT_EQ(doc["layers"][0]["nm"], "kite2");
    EXPECT_EQ(layerNamed("bone2")["parent"], layerNamed("bone1")["ind"]);
    EXPECT_EQ(layerNamed("palm")["parent"], layerNamed("bone2")["ind"]);
    EXPECT_EQ(layerNamed("bone4")["parent"], layerNamed("root")["ind"]) << "the orphan hangs from the root";
}

}  // namespace
}  // namespace quorvant
