/*
 * Checks how frames of a small animated rig are packed into sheets and described in JSON. The
 * first tests call the frame count, sheet layout and pixel bounds functions directly. The later
 * ones build a rig, export it to an in-memory zip and read the PNG and JSON entries back through
 * the helpers at the top, so picture and data are checked against each other. Packing is checked
 * by replaying the placement rule over the exported rectangles, and the pictures by comparing them
 * with the PNG sequence or with a second export. Changing the sheet limits or the fit means
 * working out many of the literal numbers again.
 */
#include <gtest/gtest.h>

#include <QImage>

#include "../project/ZipEntries.h"
#include "ExportRig.h"
#include "core/Json.h"
#include "export/PngSequence.h"
#include "export/SpriteSheet.h"

namespace quorvant {
namespace {

using test::ExportRig;
using test::zipEntries;
using test::zipEntry;

// Entry names in the order the archive lists them, so comparing the result with a vector checks
// the order of the files as well as their presence.
std::vector<std::string> names(const QByteArray& zip) {
    std::vector<std::string> out;
    for (const auto& e : zipEntries(zip)) out.push_back(e.name);
    return out;
}

// A missing entry records a failure and gives a null Json, so the calling test goes on and may
// report more failures that follow from the first.
Json jsonEntry(const QByteArray& zip, const std::string& name) {
    const auto bytes = zipEntry(zip, name);
    EXPECT_TRUE(bytes) << name;
    return bytes ? Json::parse(bytes->toStdString()) : Json();
}

// Converts to one fixed format, because QImage compares formats as well as pixels. A missing entry
// fails the test and gives a null image.
QImage pngEntry(const QByteArray& zip, const std::string& name) {
    const auto bytes = zipEntry(zip, name);
    EXPECT_TRUE(bytes) << name;
    QImage image;
    if (bytes) image.loadFromData(*bytes, "PNG");
    return image.convertToFormat(QImage::Format_ARGB32);
}

// A green square walking from left to right over `last` + 1 frames.
ExportRig walker(int last) {
    // The keys at 0 and `last` alone set the length: walker(23) makes 24 frames, enough for three
    // sheets at ten to a sheet.
    ExportRig rig;
    const BoneId b = rig.addBone(-100, 0);
    rig.attach(b, test::pngDataUrl(40, 40, Qt::green), 40, 40);
    rig.key(b, 0, -100, 0);
    rig.key(b, last, 100, 20, 90);
    return rig;
}

// Shelf packing, in frame order: a frame that does not fit the row's width starts a new row below the
// tallest frame of the last one.
void expectShelves(const Json& sheet, int packWidth) {
    // The position where the next frame must lie, and the height of the tallest frame so far in
    // the current row.
    int x = 0, y = 0, rowHeight = 0;
    // The animation list gives the playing order, which is also the order of packing; the `frames`
    // object is only used to look up each rectangle.
    for (const auto& name : sheet["animations"]["animation"]) {
        const Json& r = sheet["frames"][name.get<std::string>()]["frame"];
        const int w = r["w"], h = r["h"];
        // A frame at x 0 stays there however wide it is, or it would wrap for ever without finding
        // room. With a width of 2048 and frames 900 px wide, two fit (0 and 900); the third would
        // end at 2700, so it starts a new row.
        if (x > 0 && x + w > packWidth) {
            x = 0;
            y += rowHeight;
            rowHeight = 0;
        }
        EXPECT_EQ(r["x"], x) << name;
        EXPECT_EQ(r["y"], y) << name;
        x += w;
        rowHeight = std::max(rowHeight, h);
    }
}

// The last key counts when it is at frame 0 or later: keys at 0 and 23 give 23 + 1 = 24. With its
// last key at -1 the rig falls back to the duration of 12, just as a rig without keys does.
TEST(ExportFrameCount, IsTheLastKeyPlusOneElseTheDuration) {
    struct Case {
        std::vector<int> keyFrames;
        int duration;
        int expected;
    } cases[] = {
        {{0, 23}, 60, 24},   // whatever the duration
        {{5}, 3, 6},         // even past it
        {{0}, 60, 1},        // a single key at 0
        {{}, 37, 37},        // no keys
        {{-5, -1}, 12, 12},  // every key before frame 0
        {{}, 0, 1},          // at least one frame
    };
    for (const Case& c : cases) {
        ExportRig rig;
        const BoneId b = rig.addBone(0, 0);
        for (int f : c.keyFrames) rig.key(b, f, 0, 0);
        rig.in.duration = c.duration;
        EXPECT_EQ(exportFrameCount(rig.in), c.expected) << "duration " << c.duration;
    }
}

// Three limits meet here: ten frames to a sheet, 8192 px a side and 16,000,000 px in all. Three
// frames of 2048 × 2048 make 12,582,912 px and a fourth would make 16,777,216. One frame of 4096 ×
// 4096 is already too large, so it is drawn at 4000 × 4000. For 4096 × 64 the side decides: two
// columns reach 8192 exactly, a third would make 12288.
TEST(SpriteSheetLayout, FramesPerSheetStayWithinTheSheetLimits) {
    struct Case {
        int w, h;
        int perSheet;
        int renderedW, renderedH;
    } cases[] = {
        {1024, 1024, 10, 1024, 1024}, {1536, 1536, 6, 1536, 1536}, {2048, 2048, 3, 2048, 2048}, {2500, 2500, 2, 2500, 2500},
        {3000, 3000, 1, 3000, 3000},  {4096, 4096, 1, 4000, 4000}, {4096, 64, 4, 4096, 64},     {64, 64, 10, 64, 64},
    };
    for (const Case& c : cases) {
        const int n = framesPerSheet(c.w, c.h);
        EXPECT_EQ(n, c.perSheet) << c.w << "x" << c.h;
        // The grid is made from the count just returned, as the two functions have to agree for
        // the limits below to hold.
        const SheetGrid g = sheetGrid(n, c.w, c.h);
        EXPECT_EQ(g.frameWidth, c.renderedW) << c.w << "x" << c.h;
        EXPECT_EQ(g.frameHeight, c.renderedH) << c.w << "x" << c.h;
        EXPECT_LE(g.packWidth, 8192);
        EXPECT_LE(g.packHeight, 8192);
        // Multiplied as double, so that a grid gone badly wrong fails the check instead of
        // overflowing an int.
        EXPECT_LE(double(n) * g.frameWidth * g.frameHeight, 16'000'000);
    }
    // Four columns and three rows give 12 cells for ten frames. The four columns are where the
    // pack widths of 4 × 1024 and 4 × 512 in later tests come from.
    const SheetGrid ten = sheetGrid(10, 1024, 1024);
    EXPECT_EQ(ten.cols, 4);
    EXPECT_EQ(ten.rows, 3);
}

// The bounds include both end pixels: the diagonal from (2, 1) to (6, 5) is 6 - 2 + 1 = 5 px wide
// and as many tall. In "all four edges" each pixel touches a different edge, so a search that
// misses one side gives a smaller rectangle. A frame with nothing visible has no bounds at all,
// not an empty rectangle.
TEST(SpriteSheetLayout, VisibleBoundsFindTheOuterMostPixels) {
    struct Case {
        const char* what;
        std::vector<QPoint> pixels;
        std::optional<QRect> expected;
    } cases[] = {
        {"nothing", {}, std::nullopt},
        {"one corner pixel", {{9, 7}}, QRect(9, 7, 1, 1)},
        {"all four edges", {{0, 3}, {4, 0}, {9, 5}, {2, 7}}, QRect(0, 0, 10, 8)},
        {"a diagonal", {{2, 1}, {3, 2}, {6, 5}}, QRect(2, 1, 5, 5)},
        {"a row with its ends", {{1, 4}, {8, 4}}, QRect(1, 4, 8, 1)},
    };
    for (const Case& c : cases) {
        // In this format setPixel stores the value as it is given, and black with alpha 1 is a
        // valid premultiplied colour.
        QImage frame(10, 8, QImage::Format_ARGB32_Premultiplied);
        frame.fill(Qt::transparent);
        for (const QPoint& p : c.pixels) frame.setPixel(p, qRgba(0, 0, 0, 1));  // the faintest alpha counts
        EXPECT_EQ(visibleBounds(frame), c.expected) << c.what;
    }
}

TEST(SpriteSheetExport, TwentyFourFramesAtTheDefaultSizeMakeThreeSheetsAndAManifest) {
    ExportRig rig = walker(23);
    // Must have no effect: the last key at 23 makes 24 frames.
    rig.in.duration = 90;
    // At this size ten frames go on a sheet, so 24 frames split into 10, 10 and 4.
    rig.in.frameWidth = rig.in.frameHeight = 1024;
    const auto zip = exportSpriteSheet(rig.in);
    ASSERT_TRUE(zip) << zip.error();

    EXPECT_EQ(names(*zip),
              (std::vector<std::string>{"spritesheet-01.png", "spritesheet-01.json", "spritesheet-02.png", "spritesheet-02.json",
                                        "spritesheet-03.png", "spritesheet-03.json", "spritesheets-manifest.json"}));
    // The entries are stored without compression, the JSON files included.
    for (const auto& e : zipEntries(*zip)) EXPECT_EQ(e.method, ZIP_CM_STORE) << e.name;

    const Json manifest = jsonEntry(*zip, "spritesheets-manifest.json");
    // `frameEnd` is the last frame on the sheet, not the one after it: the third sheet holds 20 to
    // 23, four frames.
    EXPECT_EQ(manifest, Json::parse(R"({"app":"Quorvant","version":"1.0","totalFrames":24,"fps":24,"sheets":[
        {"index":0,"frameStart":0,"frameEnd":9,"image":"spritesheet-01.png","data":"spritesheet-01.json"},
        {"index":1,"frameStart":10,"frameEnd":19,"image":"spritesheet-02.png","data":"spritesheet-02.json"},
        {"index":2,"frameStart":20,"frameEnd":23,"image":"spritesheet-03.png","data":"spritesheet-03.json"}]})"));
    // Compares the text itself, so the two-space indent is fixed along with the values.
    EXPECT_EQ(zipEntry(*zip, "spritesheets-manifest.json")->toStdString(), manifest.dump(2));

    const int counts[] = {10, 10, 4};
    for (int k = 0; k < 3; ++k) {
        const std::string base = "spritesheet-0" + std::to_string(k + 1);
        const Json sheet = jsonEntry(*zip, base + ".json");
        const QImage image = pngEntry(*zip, base + ".png");
        const Json& meta = sheet["meta"];
        // The expected keys are not in alphabetical order, so this holds the order in which they
        // are written and not just which ones exist.
        std::vector<std::string> metaKeys;
        for (const auto& [key, value] : meta.items()) metaKeys.push_back(key);
        EXPECT_EQ(metaKeys, (std::vector<std::string>{"app", "version", "image", "format", "size", "scale", "frameSize", "fps",
                                                      "frameCount"}));
        EXPECT_EQ(meta["image"], base + ".png");
        EXPECT_EQ(meta["format"], "RGBA8888");
        // The scale is a string, not a number.
        EXPECT_EQ(meta["scale"], "1");
        EXPECT_EQ(meta["frameSize"], Json::parse(R"({"w":1024,"h":1024})"));
        EXPECT_EQ(meta["frameCount"], counts[k]);
        EXPECT_EQ(meta["size"]["w"], image.width());
        EXPECT_EQ(meta["size"]["h"], image.height());
        // Asserted because the next line reads element 0.
        ASSERT_EQ(sheet["animations"]["animation"].size(), static_cast<std::size_t>(counts[k]));
        // Sheet k starts at frame 10k, so for k = 2 the name is "frame_0020"; numbering does not
        // start again on each sheet.
        EXPECT_EQ(sheet["animations"]["animation"][0], "frame_00" + std::to_string(k) + "0") << "frames keep their numbers";
        // The last sheet, with only four frames, is held to the same width as the full ones.
        expectShelves(sheet, 4 * 1024);
        for (const auto& [name, f] : sheet["frames"].items()) {
            EXPECT_EQ(f["duration"], 42) << "1000 / 24 rounded";
            EXPECT_EQ(f["rotated"], false);
            EXPECT_EQ(f["trimmed"], true) << name;
            EXPECT_EQ(f["sourceSize"], meta["frameSize"]);
            // `frame` is the place on the sheet and `spriteSourceSize` the place in the untrimmed
            // frame. Equal sizes mean that a piece is moved but never scaled.
            EXPECT_EQ(f["frame"]["w"], f["spriteSourceSize"]["w"]);
            EXPECT_EQ(f["frame"]["h"], f["spriteSourceSize"]["h"]);
            EXPECT_LE(f["frame"]["x"].get<int>() + f["frame"]["w"].get<int>(), image.width()) << name;
            EXPECT_LE(f["frame"]["y"].get<int>() + f["frame"]["h"].get<int>(), image.height()) << name;
        }
    }
}

TEST(SpriteSheetExport, EightFramesMakeOneSheetWithoutAManifest) {
    // No keys: `duration` frames of the unanimated rig.
    ExportRig rig;
    rig.attach(rig.addBone(0, 0), test::pngDataUrl(40, 20, Qt::red), 40, 20);
    rig.in.duration = 8;
    // 1000 / 25 gives a frame duration of exactly 40 ms.
    rig.in.fps = 25;
    rig.in.frameWidth = rig.in.frameHeight = 1024;
    const auto zip = exportSpriteSheet(rig.in);
    ASSERT_TRUE(zip) << zip.error();
    EXPECT_EQ(names(*zip), (std::vector<std::string>{"spritesheet.png", "spritesheet.json"}));
    const Json sheet = jsonEntry(*zip, "spritesheet.json");
    EXPECT_EQ(sheet["meta"]["image"], "spritesheet.png");
    EXPECT_EQ(sheet["meta"]["frameCount"], 8);
    EXPECT_EQ(sheet["meta"]["fps"], 25);
    EXPECT_EQ(sheet["frames"].size(), 8u);
    // The last of the eight frames. Nothing moves in this rig, so its size stands for the others
    // in the checks below.
    const Json& f = sheet["frames"]["frame_0007"];
    EXPECT_EQ(f["duration"], 40);
    // The 2:1 picture fitted into 92 % of the width, centred: 942 × 471 (give or take the antialiased edge).
    EXPECT_NEAR(f["spriteSourceSize"]["w"].get<int>(), 942, 2);
    // Centring leaves (1024 - 942) / 2 = 41 px at the left and (1024 - 471) / 2 = 276.5 px at the
    // top.
    EXPECT_NEAR(f["spriteSourceSize"]["h"].get<int>(), 471, 2);
    EXPECT_NEAR(f["spriteSourceSize"]["x"].get<int>(), 41, 2);
    EXPECT_NEAR(f["spriteSourceSize"]["y"].get<int>(), 276, 2);
    // Shelf packing within the 3 × 1024 px of a 3 × 3 grid: three of the 942 px frames to a row.
    EXPECT_EQ(sheet["frames"]["frame_0002"]["frame"]["y"], 0);
    // Three frames take 2826 px and a fourth would end at 3768, past 3072, so frame 3 opens the
    // second row, one frame height down.
    EXPECT_EQ(sheet["frames"]["frame_0003"]["frame"]["x"], 0);
    EXPECT_EQ(sheet["frames"]["frame_0003"]["frame"]["y"], f["frame"]["h"]);
    // The sheet is cut to what the frames cover: about 2826 px wide, not the 3072 px available.
    // Eight frames at three to a row fill rows of 3, 3 and 2, hence three heights.
    EXPECT_EQ(sheet["meta"]["size"]["w"], 3 * f["frame"]["w"].get<int>());
    EXPECT_EQ(sheet["meta"]["size"]["h"], 3 * f["frame"]["h"].get<int>());
}

TEST(SpriteSheetExport, FramesOfChangingSizeWrapIntoRowsAsTallAsTheirTallestFrame) {
    // A bar turning from lying to standing: wide short frames first, narrow tall ones last.
    ExportRig rig;
    const BoneId b = rig.addBone(0, 0);
    rig.attach(b, test::pngDataUrl(200, 20, Qt::blue), 200, 20);
    rig.key(b, 0, 0, 0, 0);
    rig.key(b, 9, 0, 0, 90);
    rig.in.frameWidth = rig.in.frameHeight = 512;
    const auto zip = exportSpriteSheet(rig.in);
    ASSERT_TRUE(zip) << zip.error();
    const Json sheet = jsonEntry(*zip, "spritesheet.json");
    // Ten frames make a grid of four columns, so the rows may be 2048 px wide.
    expectShelves(sheet, 4 * 512);
    const Json& frames = sheet["frames"];
    // The bar is ten times as wide as it is tall, so a width a little over 400 px goes with a
    // height of a little over 40.
    EXPECT_GT(frames["frame_0000"]["frame"]["w"].get<int>(), 400);
    EXPECT_LT(frames["frame_0000"]["frame"]["h"].get<int>(), 60);
    EXPECT_GT(frames["frame_0009"]["frame"]["y"].get<int>(), 0) << "the frames took more than one row";
    // The last frame stands upright and is the tallest of its row, so its lower edge is also that
    // of the sheet.
    EXPECT_EQ(sheet["meta"]["size"]["h"].get<int>(),
              frames["frame_0009"]["frame"]["y"].get<int>() + frames["frame_0009"]["frame"]["h"].get<int>());
}

TEST(SpriteSheetExport, EmptyFramesArePackedAsOneTransparentPixel) {
    // A rig without attachments: the fit falls back to the camera view and every frame is empty.
    ExportRig rig;
    rig.addBone(0, 0);
    rig.in.duration = 3;
    rig.in.frameWidth = rig.in.frameHeight = 64;
    const auto zip = exportSpriteSheet(rig.in);
    ASSERT_TRUE(zip) << zip.error();
    const Json sheet = jsonEntry(*zip, "spritesheet.json");
    for (int n = 0; n < 3; ++n) {
        const Json& f = sheet["frames"]["frame_000" + std::to_string(n)];
        // An empty frame does not count as trimmed, although the one pixel packed for it is
        // smaller than its source.
        EXPECT_EQ(f["trimmed"], false);
        EXPECT_EQ(f["spriteSourceSize"], Json::parse(R"({"x":0,"y":0,"w":1,"h":1})"));
        // The single pixels lie side by side, frame n at x = n, which makes the 3 × 1 sheet
        // checked below.
        EXPECT_EQ(f["frame"], (Json{{"x", n}, {"y", 0}, {"w", 1}, {"h", 1}}));
    }
    EXPECT_EQ(sheet["meta"]["size"], Json::parse(R"({"w":3,"h":1})"));
    const QImage image = pngEntry(*zip, "spritesheet.png");
    // Asserted because the loop reads pixels 0 to 2 of the row.
    ASSERT_EQ(image.size(), QSize(3, 1));
    for (int x = 0; x < 3; ++x) EXPECT_EQ(qAlpha(image.pixel(x, 0)), 0);
}

// Cuts each piece out of its sheet, puts it at its source offset in an empty frame and expects
// exactly the picture that the PNG sequence holds under the same name. A wrong rectangle, a wrong
// offset or a visible pixel lost in trimming shows up as a difference.
TEST(SpriteSheetExport, EachFramePutBackTogetherIsThePngSequenceFrame) {
    ExportRig rig = walker(11);
    const BoneId arm = rig.addBone(30, 0, 0, 20);
    // Two colours, so that a mirrored or turned piece differs from the expected picture.
    rig.attach(arm, test::twoColourDataUrl(60, 30, Qt::blue, Qt::yellow), 60, 30, "arm");
    rig.key(arm, 0, 30, 0, 0);
    rig.key(arm, 11, 30, 0, 135);
    // Width and height differ, so that swapping them would show. The size is repeated as 200 × 150
    // where the frames are rebuilt and must change with it.
    rig.in.frameWidth = 200;
    rig.in.frameHeight = 150;
    const auto sheets = exportSpriteSheet(rig.in);
    const auto sequence = exportPngSequence(rig.in);
    ASSERT_TRUE(sheets) << sheets.error();
    ASSERT_TRUE(sequence) << sequence.error();

    const Json manifest = jsonEntry(*sheets, "spritesheets-manifest.json");
    // Twelve frames split into ten and two, so pieces from a second sheet are covered as well.
    ASSERT_EQ(manifest["sheets"].size(), 2u);
    int frames = 0;
    for (const Json& s : manifest["sheets"]) {
        const Json sheet = jsonEntry(*sheets, s["data"]);
        const QImage image = pngEntry(*sheets, s["image"]);
        for (const auto& [name, f] : sheet["frames"].items()) {
            QImage rebuilt(200, 150, QImage::Format_ARGB32);
            rebuilt.fill(Qt::transparent);
            // With a piece at x 50 on the sheet and a source offset of 80, sheet column 53 becomes
            // column 3 of the piece and column 83 of the rebuilt frame.
            const QImage piece = image.copy(f["frame"]["x"], f["frame"]["y"], f["frame"]["w"], f["frame"]["h"]);
            for (int y = 0; y < piece.height(); ++y) {
                for (int x = 0; x < piece.width(); ++x) {
                    rebuilt.setPixel(f["spriteSourceSize"]["x"].get<int>() + x, f["spriteSourceSize"]["y"].get<int>() + y,
                                     piece.pixel(x, y));
                }
            }
            const QImage expected = pngEntry(*sequence, "frames/" + name + ".png");
            EXPECT_EQ(rebuilt, expected) << name;
            ++frames;
        }
    }
    // Without this count, sheets that listed no frames would pass the loop unnoticed.
    EXPECT_EQ(frames, 12);
}

TEST(SpriteSheetExport, AFrameRangeKeepsNumbersSizeAndPicturesOfTheWholeExport) {
    // 2049 × 780: ten frames to a sheet, four to a row, drawn a little smaller (2048 × 779) to stay
    // within 8192 px; a part of one frame (which alone would fit at full size) must match them.
    ExportRig rig = walker(23);
    // Four columns of 2049 px would take 8196 px, four over the limit. At 2048 the height follows
    // as 780 × 2048 / 2049 = 779.6, cut to 779.
    rig.in.frameWidth = 2049;
    rig.in.frameHeight = 780;
    const auto all = exportSpriteSheet(rig.in);
    // Both ends of a range are included, so {3, 3} is one frame.
    const auto part = exportSpriteSheet(rig.in, {}, FrameRange{3, 3});
    ASSERT_TRUE(all && part);
    EXPECT_EQ(names(*part), (std::vector<std::string>{"spritesheet.png", "spritesheet.json"}));
    const Json sheet = jsonEntry(*part, "spritesheet.json");
    const Json whole = jsonEntry(*all, "spritesheet-01.json");
    EXPECT_EQ(sheet["animations"]["animation"], Json::parse(R"(["frame_0003"])"));
    EXPECT_EQ(sheet["meta"]["frameSize"], Json::parse(R"({"w":2048,"h":779})"));
    // The size comes from the layout of the whole export, not from the one frame in the range;
    // otherwise parts of a clip would differ in scale.
    EXPECT_EQ(sheet["meta"]["frameSize"], whole["meta"]["frameSize"]);
    // The two `frame` rectangles may differ, as frame 3 comes first on its own sheet and fourth on
    // the other. Each picture is therefore cut out with its own rectangle before they are
    // compared.
    const Json& mine = sheet["frames"]["frame_0003"];
    const Json& theirs = whole["frames"]["frame_0003"];
    EXPECT_EQ(mine["spriteSourceSize"], theirs["spriteSourceSize"]);
    const QImage a =
        pngEntry(*part, "spritesheet.png").copy(mine["frame"]["x"], mine["frame"]["y"], mine["frame"]["w"], mine["frame"]["h"]);
    const QImage b = pngEntry(*all, "spritesheet-01.png")
                         .copy(theirs["frame"]["x"], theirs["frame"]["y"], theirs["frame"]["w"], theirs["frame"]["h"]);
    EXPECT_EQ(a, b);

    // The last frame is 23, so nothing lies in this range; the export reports an error and does
    // not return an empty archive.
    const auto outside = exportSpriteSheet(rig.in, {}, FrameRange{30, 40});
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error(), "No frames to export in that range");
}

}  // namespace
}  // namespace quorvant
