#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <sys/wait.h>
#include <unistd.h>

#include "../PixelHelpers.h"
#include "../project/ZipEntries.h"
#include "ExportRig.h"
#include "core/Json.h"
#include "export/PngSequence.h"

namespace quorvant {
namespace {

using test::ExportRig;
using test::near;
using test::opaqueBounds;
using test::zipEntries;
using test::zipEntry;

// A missing entry records a failure and gives a null image, whose size is 0 × 0, so the caller's
// checks fail without a crash.
QImage frame(const QByteArray& zip, int n) {
    char name[40];
    std::snprintf(name, sizeof name, "frames/frame_%04d.png", n);
    const auto bytes = zipEntry(zip, name);
    EXPECT_TRUE(bytes) << name;
    QImage image;
    if (bytes) image.loadFromData(*bytes, "PNG");
    return image.convertToFormat(QImage::Format_ARGB32);
}

TEST(PngSequenceExport, WritesEveryFrameInOrderWithItsDescription) {
    ExportRig rig;
    const BoneId b = rig.addBone(0, 0);
    rig.attach(b, test::pngDataUrl(20, 20, Qt::green), 20, 20);
    rig.key(b, 0, 0, 0);
    rig.key(b, 4, 50, 0);
    rig.in.duration = 100;
    rig.in.fps = 30;
    rig.in.frameWidth = 96;
    rig.in.frameHeight = 64;
    const auto zip = exportPngSequence(rig.in);
    ASSERT_TRUE(zip) << zip.error();

    std::vector<std::string> names;
    for (const auto& e : zipEntries(*zip)) {
        names.push_back(e.name);
        EXPECT_EQ(e.method, ZIP_CM_STORE) << e.name;
    }
    EXPECT_EQ(names,
              (std::vector<std::string>{"frames/", "frames/frame_0000.png", "frames/frame_0001.png", "frames/frame_0002.png",
                                        "frames/frame_0003.png", "frames/frame_0004.png", "png-sequence.json"}));
    Json expected =
        Json::parse(R"({"app":"Quorvant","version":"1.0","fps":30,"frameCount":5,"frameSize":{"w":96,"h":64},"frames":[]})");
    for (int n = 0; n < 5; ++n) {
        expected["frames"].push_back(
            Json{{"index", n}, {"file", "frames/frame_000" + std::to_string(n) + ".png"}, {"duration", 33}});
        EXPECT_EQ(frame(*zip, n).size(), QSize(96, 64));
    }
    EXPECT_EQ(zipEntry(*zip, "png-sequence.json")->toStdString(), expected.dump(2));
    // The square walks right: one fit for the whole animation, so it moves across the frame.
    EXPECT_LT(opaqueBounds(frame(*zip, 0)).center().x(), opaqueBounds(frame(*zip, 4)).center().x() - 20);
}

TEST(PngSequenceExport, TheFitFillsNinetyTwoPercentOfTheFrame) {
    struct Case {
        const char* what;
        double boneX, boneY;
        // A scaleX of -1 mirrors the offset as well as the picture, so 100 puts the square at
        // -100. A fit worked out from the unmirrored place would miss it.
        double offsetX, scaleX;
    } cases[] = {
        {"far from the camera", 300, -200, 0, 1},
        {"mirrored with an offset", 0, 0, 100, -1},  // drawn at its mirrored offset, on the left
    };
    for (const Case& c : cases) {
        ExportRig rig;
        Attachment& a = rig.attach(rig.addBone(c.boneX, c.boneY), test::pngDataUrl(100, 100, Qt::red), 100, 100);
        a.x = c.offsetX;
        a.scaleX = c.scaleX;
        // The fit replaces the camera view, so this zoom must not change the result.
        rig.in.cameraZoom = 2;
        rig.in.duration = 1;
        rig.in.frameWidth = rig.in.frameHeight = 200;
        const auto zip = exportPngSequence(rig.in);
        ASSERT_TRUE(zip) << zip.error();
        const QRect visible = opaqueBounds(frame(*zip, 0));
        // 92% of 200 is 184, which leaves 16 pixels, 8 on each side. The square then covers pixels
        // 8 to 191, and the tolerance of 1 allows for soft edges.
        EXPECT_NEAR(visible.left(), 8, 1) << c.what;
        EXPECT_NEAR(visible.top(), 8, 1) << c.what;
        EXPECT_NEAR(visible.right(), 191, 1) << c.what;
        EXPECT_NEAR(visible.bottom(), 191, 1) << c.what;
    }
}

TEST(PngSequenceExport, TheBackgroundCoversTheFrameAndKeepsTheCameraView) {
    ExportRig rig;
    rig.attach(rig.addBone(10, 0), test::pngDataUrl(40, 40, Qt::green), 40, 40);
    rig.in.cameraX = 10;
    rig.in.duration = 1;
    rig.in.frameWidth = rig.in.frameHeight = 200;
    rig.in.backgroundImage = Blob(test::twoColourDataUrl(100, 50, Qt::red, Qt::blue));

    // Drawn: the 2:1 background scaled by 4 and centred, so red and blue meet in the middle; the
    // 20 × 20 px square at the camera point in the centre, unscaled.
    rig.in.includeBackground = true;
    auto zip = exportPngSequence(rig.in);
    ASSERT_TRUE(zip) << zip.error();
    QImage picture = frame(*zip, 0);
    for (QPoint p : {QPoint(0, 0), QPoint(0, 199), QPoint(95, 10)}) EXPECT_TRUE(near(picture, p.x(), p.y(), Qt::red)) << p.x();
    for (QPoint p : {QPoint(199, 0), QPoint(199, 199), QPoint(105, 190)})
        EXPECT_TRUE(near(picture, p.x(), p.y(), Qt::blue)) << p.x();
    EXPECT_TRUE(near(picture, 100, 100, Qt::green));
    EXPECT_TRUE(near(picture, 91, 91, Qt::green));
    EXPECT_TRUE(near(picture, 88, 100, Qt::red));

    // Not asked for: the background is ignored and the square is fitted to the frame.
    rig.in.includeBackground = false;
    zip = exportPngSequence(rig.in);
    ASSERT_TRUE(zip) << zip.error();
    picture = frame(*zip, 0);
    EXPECT_EQ(qAlpha(picture.pixel(0, 0)), 0);
    EXPECT_NEAR(opaqueBounds(picture).width(), 184, 2);

    // Asked for without a background image: transparent around the square, still the camera view.
    rig.in.includeBackground = true;
    rig.in.backgroundImage = Blob();
    zip = exportPngSequence(rig.in);
    ASSERT_TRUE(zip) << zip.error();
    picture = frame(*zip, 0);
    EXPECT_EQ(qAlpha(picture.pixel(0, 0)), 0);
    const QRect square = opaqueBounds(picture);
    EXPECT_NEAR(square.width(), 20, 1);
    EXPECT_NEAR(square.center().x(), 100, 1);
}

TEST(PngSequenceExport, AnEmptyFrameIsTransparentAtFullSize) {
    ExportRig rig;
    rig.addBone(0, 0);
    rig.in.duration = 2;
    rig.in.frameWidth = 80;
    rig.in.frameHeight = 70;
    const auto zip = exportPngSequence(rig.in);
    ASSERT_TRUE(zip) << zip.error();
    // Without keys the duration sets the count, so frame 1 is the last of two.
    const QImage picture = frame(*zip, 1);
    EXPECT_EQ(picture.size(), QSize(80, 70));
    // The bone has no attachment, so no pixel joins the box and it stays null.
    EXPECT_TRUE(opaqueBounds(picture).isNull());
}

TEST(PngSequenceExport, AFolderReceivesTheSameEntriesAsPlainFilesAndPartsAddUp) {
    ExportRig rig;
    const BoneId b = rig.addBone(0, 0);
    rig.attach(b, test::pngDataUrl(20, 20, Qt::green), 20, 20);
    rig.key(b, 0, 0, 0);
    rig.key(b, 5, 40, 10);
    rig.in.frameWidth = rig.in.frameHeight = 64;
    const auto zip = exportPngSequence(rig.in);
    ASSERT_TRUE(zip) << zip.error();
    QTemporaryDir dir;
    const std::string out = dir.filePath("out").toStdString();
    const auto description = [&] {
        QFile json(dir.filePath("out/png-sequence.json"));
        EXPECT_TRUE(json.open(QIODevice::ReadOnly));
        return Json::parse(json.readAll().toStdString());
    };

    // A part of the render: its frames, byte for byte those of a full export, and its description.
    ASSERT_TRUE(exportPngSequenceToFolder(rig.in, out, {}, FrameRange{2, 3}));
    EXPECT_EQ(QDir(dir.filePath("out/frames")).entryList(QDir::Files), (QStringList{"frame_0002.png", "frame_0003.png"}));
    for (const char* name : {"frames/frame_0002.png", "frames/frame_0003.png"}) {
        QFile f(dir.filePath(QString("out/") + name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // The bytes can match only if a part uses the same fit as the whole animation. A fit made
        // from frames 2 and 3 alone would place the square differently.
        EXPECT_EQ(f.readAll(), *zipEntry(*zip, name)) << name;
    }
    EXPECT_EQ(description()["frameCount"], 2);
    // The index stays that of the whole animation, and 42 is 1000 / 24 = 41.7 rounded to the
    // nearest millisecond.
    EXPECT_EQ(description()["frames"][0], Json::parse(R"({"index":2,"file":"frames/frame_0002.png","duration":42})"));

    // The other parts, into the same folder: the description lists them all, in order.
    ASSERT_TRUE(exportPngSequenceToFolder(rig.in, out, {}, FrameRange{4, 5}));
    // The parts are written as 2-3, 4-5 and 0-1, so the order in the description cannot come from
    // the order of the calls.
    ASSERT_TRUE(exportPngSequenceToFolder(rig.in, out, {}, FrameRange{0, 1}));
    Json all = description();
    EXPECT_EQ(all["frameCount"], 6);
    ASSERT_EQ(all["frames"].size(), 6u);
    for (int n = 0; n < 6; ++n) EXPECT_EQ(all["frames"][n]["index"], n);
    EXPECT_EQ(all, Json::parse(zipEntry(*zip, "png-sequence.json")->toStdString())) << "as a whole export describes it";

    // Another render (another size) describes itself alone.
    rig.in.frameWidth = 96;
    // The new width makes this a different render, so the list starts again with its one frame
    // instead of growing from the six before.
    ASSERT_TRUE(exportPngSequenceToFolder(rig.in, out, {}, FrameRange{1, 1}));
    EXPECT_EQ(description()["frameCount"], 1);
}

// A PNG sequence into a folder writes each frame through a temporary file: what killed exports left
// there (frames and the description half written) goes with the next export into the folder, which
// lists the folder once rather than at every frame.
TEST(PngSequenceExport, AFolderExportRemovesWhatKilledExportsLeft) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);  // its process number is now no process's
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.filePath("out/frames")));
    const QString killed = "." + QString::number(child) + "-0123456789abcdef.tmp";
    for (const QString& name :
         {"out/frames/.frame_0001.png" + killed, "out/frames/.frame_0042.png" + killed, "out/.png-sequence.json" + killed}) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("half a frame");
    }
    ExportRig rig;
    rig.in.duration = 2;
    rig.in.frameWidth = rig.in.frameHeight = 64;
    ASSERT_TRUE(exportPngSequenceToFolder(rig.in, dir.filePath("out").toStdString()));
    EXPECT_EQ(QDir(dir.filePath("out")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              (QStringList{"frames", "png-sequence.json"}));
    EXPECT_EQ(QDir(dir.filePath("out/frames")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              (QStringList{"frame_0000.png", "frame_0001.png"}));
}

}  // namespace
}  // namespace quorvant
