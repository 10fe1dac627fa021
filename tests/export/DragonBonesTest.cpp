// The DragonBones export played by a real runtime: DragonBonesJS (under Node.js, with a factory that
// draws nothing) loads the exported files and reports where it puts every bone and every image at
// every frame, which must be where the editor puts them.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <latch>
#include <numbers>
#include <thread>

#include "../project/ZipEntries.h"
#include "HardRig.h"
#include "core/Json.h"
#include "core/Pose.h"
#include "export/DragonBones.h"
#include "export/Lottie.h"

namespace quorvant {
namespace {

using test::HardRig;

// What the runtime reports for the exported files (the runtime's own complaints fail the run); with
// `seconds`, also every animation sought to each of those times.
Json play(const DragonBonesFiles& files, const QStringList& seconds = {}) {
    QTemporaryDir dir;
    EXPECT_TRUE(dir.isValid());
    const Status written = writeDragonBones(files, dir.path().toStdString());
    EXPECT_TRUE(written) << written.error();
    QStringList args{QStringLiteral(QUORVANT_SOURCE_ROOT "/tests/export/dragonbones/sample.mjs"),
                     dir.filePath(QString::fromStdString(files.name + "_ske.json")),
                     dir.filePath(QString::fromStdString(files.name + "_tex.json"))};
    if (!seconds.isEmpty()) args << "--at" << seconds.join(',');
    QProcess node;
    node.start("node", args);
    EXPECT_TRUE(node.waitForFinished(60000));
    EXPECT_EQ(node.exitCode(), 0) << node.readAllStandardError().toStdString();
    const QByteArray out = node.readAllStandardOutput();
    return Json::parse(out.toStdString(), nullptr, false);
}

constexpr double kDegToRad = std::numbers::pi / 180.0;

// The editor's bone matrix: its world place and turn with its own scale (which reaches its children's
// offsets and its images, and nothing further down).
std::array<double, 6> boneMatrix(const Bone& b) {
    const double r = b._wrot * kDegToRad;
    return {std::cos(r) * b.scaleX, std::sin(r) * b.scaleX, -std::sin(r) * b.scaleY, std::cos(r) * b.scaleY, b._wx, b._wy};
}

// Where the editor draws the image's corners (top left, top right, bottom right, bottom left): at the
// bone, turned by the bone's world turn and the image's own, mirrored by the sign of the scale product,
// the rectangle centred on the offset and sized by both scales' magnitudes (half the attachment's size).
std::array<std::array<double, 2>, 4> imageCorners(const Attachment& a, const Bone& b) {
    const double sx = a.scaleX * b.scaleX, sy = a.scaleY * b.scaleY;
    const double dw = a.width * std::fabs(sx) * 0.5, dh = a.height * std::fabs(sy) * 0.5;
    const double r = (b._wrot + a.rotation) * kDegToRad;
    std::array<std::array<double, 2>, 4> out;
    const double us[4] = {0, 1, 1, 0}, vs[4] = {0, 0, 1, 1};
    for (int k = 0; k < 4; ++k) {
        const double lx = (sx < 0 ? -1 : 1) * (a.x - dw / 2 + us[k] * dw);
        const double ly = (sy < 0 ? -1 : 1) * (a.y - dh / 2 + vs[k] * dh);
        out[static_cast<std::size_t>(k)] = {b._wx + lx * std::cos(r) - ly * std::sin(r),
                                            b._wy + lx * std::sin(r) + ly * std::cos(r)};
    }
    return out;
}

const Attachment* shownAttachment(const ExportInputs& in, const Slot& slot) {
    for (const Attachment& a : in.attachments) {
        if (a.slotId == slot.id && slot.attachmentName && a.name == *slot.attachmentName) return &a;
    }
    return nullptr;
}

// Compares the runtime's pose `at` with the editor's frame `f` of `clip`: every bone and every shown
// image, within `tolerance` world units (a tenth of it for the matrices' turn and scale entries).
void expectPoseMatchesEditor(const ClipExport& clip, const ExportInputs& base, const Json& at, int f, double tolerance) {
    const std::vector<Bone> posed = samplePose(base.bones, clip.inputs.keyframes, f);
    for (const Bone& b : posed) {
        const Json& m = at["bones"][b.name];
        ASSERT_TRUE(m.is_array()) << b.name;
        const auto want = boneMatrix(b);
        for (std::size_t k = 0; k < 6; ++k)
            EXPECT_NEAR(m[k].get<double>(), want[k], k < 4 ? tolerance / 10 : tolerance)
                << b.name << " frame " << f << " entry " << k;
    }
    for (const Slot& slot : base.slots) {
        const Attachment* a = shownAttachment(base, slot);
        if (!a) continue;
        const Bone* bone = nullptr;
        for (const Bone& b : posed) {
            if (b.id == slot.boneId) bone = &b;
        }
        ASSERT_TRUE(bone);
        const Json& s = at["slots"][slot.name];
        ASSERT_TRUE(s.is_object()) << slot.name;
        ASSERT_EQ(s["display"].is_string(), true) << slot.name << " shows an image";
        const auto want = imageCorners(*a, *bone);
        for (std::size_t k = 0; k < 4; ++k) {
            EXPECT_NEAR(s["corners"][k][0].get<double>(), want[k][0], tolerance)
                << slot.name << " frame " << f << " corner " << k;
            EXPECT_NEAR(s["corners"][k][1].get<double>(), want[k][1], tolerance)
                << slot.name << " frame " << f << " corner " << k;
        }
    }
}

// Every frame of every clip. A clip's frames stand on the armature's timeline at the armature's rate:
// frame f of a clip at half that rate is the runtime's frame 2f.
void expectRuntimeMatchesEditor(const std::vector<ClipExport>& clips, const Json& played, double tolerance) {
    ASSERT_TRUE(played.is_object()) << "the runtime's report is not JSON";
    const ExportInputs& base = clips.front().inputs;
    const int frameRate = played["frameRate"].get<int>();
    for (const ClipExport& clip : clips) {
        SCOPED_TRACE("clip " + clip.name);
        const Json& animation = played["animations"][clip.name];
        ASSERT_TRUE(animation.is_object());
        ASSERT_EQ(frameRate % clip.inputs.fps, 0);
        const int step = frameRate / clip.inputs.fps;
        const int frames = exportFrameCount(clip.inputs);
        ASSERT_EQ(animation["duration"], frames * step);
        for (int f = 0; f < frames; ++f)
            expectPoseMatchesEditor(clip, base, animation["frames"][static_cast<std::size_t>(f * step)], f, tolerance);
    }
}

// The hard rig, with a finger under the mirrored hand (the runtime reflects a mirrored parent's
// children's turns; the editor does not).
HardRig withFinger() {
    HardRig h;
    for (ExportInputs* in : {&h.walk, &h.wave}) {
        test::ExportRig r;
        r.in = *in;
        const BoneId finger = r.addBone(20, 5, h.hand, 10);
        r.attach(finger, test::twoColourDataUrl(20, 10, Qt::black, Qt::white), 24, 12, "nail");
        if (in == &h.walk) {
            r.key(finger, 0, 20, 5, 10);
            r.key(finger, 10, 20, 5, 70);
        }
        *in = r.in;
    }
    return h;
}

TEST(DragonBonesExport, TheRuntimePutsEveryBoneAndImageWhereTheEditorDoes) {
    const HardRig h = withFinger();
    const auto files = buildDragonBones(h.clips(), "hard");
    ASSERT_TRUE(files) << files.error();
    const Json played = play(*files);
    ASSERT_TRUE(played.is_object());
    EXPECT_EQ(played["armature"], "hard");
    EXPECT_EQ(played["frameRate"], 24);
    EXPECT_EQ(played["animations"]["walk"]["duration"], 17) << "keys past the duration count, as in the PNG sequence";
    EXPECT_EQ(played["animations"]["wave"]["duration"], 14) << "the wave's 7 frames at 12 fps in an armature of 24";
    EXPECT_EQ(played["animations"]["walk"]["playTimes"], 0) << "clips loop, as the editor plays them";
    EXPECT_EQ(played["animations"]["wave"]["scale"], 1) << "the wave's keys are written at the armature's rate";
    // Draw order: bones in list order, each bone's slots in list order.
    const std::vector<std::string> order{"torso_slot", "upper_slot", "palm_slot", "stone_slot", "kite_slot", "nail_slot"};
    EXPECT_EQ(played["slots"].get<std::vector<std::string>>(), order);
    // The kite's slot shows its second attachment.
    EXPECT_EQ(played["animations"]["walk"]["frames"][0]["slots"]["kite_slot"]["displayIndex"], 1);
    // Curves included: the runtime reads them through samples between frames, so curved segments are
    // cut into two-frame pieces whose middle sample is the editor's frame (within the samples'
    // precision, a ten-thousandth of a piece's change).
    expectRuntimeMatchesEditor(h.clips(), played, 5e-3);
}

TEST(DragonBonesExport, WithoutCurvesEveryFrameIsExact) {
    // The same rig with straight and stepped keys only: the runtime's only error is single precision.
    HardRig h = withFinger();
    for (ExportInputs* in : {&h.walk, &h.wave}) {
        for (auto& [id, frames] : in->keyframes) {
            auto copy = std::make_shared<BoneKeys>(*frames);
            for (auto& [frame, key] : *copy) {
                if (key.easing != "stepped") key.easing = "linear";
                key.curve.reset();
            }
            frames = copy;
        }
    }
    const auto files = buildDragonBones(h.clips(), "hard");
    ASSERT_TRUE(files) << files.error();
    expectRuntimeMatchesEditor(h.clips(), play(*files), 2e-3);
}

// Games seek by time (gotoAndStopByTime): a clip at its own frame rate shows, at t seconds, its own
// frame t × its rate, whatever the armature's rate.
TEST(DragonBonesExport, SeekingByTimeShowsTheClipsOwnFrameAtEveryRate) {
    test::ExportRig r;
    const BoneId hip = r.addBone(0, 0);
    const BoneId leg = r.addBone(30, 0, hip, 10);
    r.attach(leg, test::pngDataUrl(10, 30, Qt::blue), 10, 30, "shin");
    r.in.fps = 24;
    r.key(hip, 0, 0, 0, 0);
    r.key(hip, 48, 96, 0, 0);
    ExportInputs walk = r.in;
    const auto clipAt = [&](int fps) {
        test::ExportRig c;
        c.in = r.in;
        c.in.keyframes.clear();
        c.in.fps = fps;
        c.key(leg, 0, 30, 0, 0);
        c.key(leg, 2 * fps, 30, 0, 2 * 9 * fps);  // 9 degrees a frame, for two seconds
        c.key(hip, 0, 0, 0, 0);
        c.key(hip, fps, 0, 0, 5);
        test::setEasing(c.in, hip, 0, "stepped");  // holds, then jumps at one second
        return c.in;
    };
    const std::vector<ClipExport> clips{{"walk", "walk", walk}, {"slow", "slow", clipAt(12)}, {"quick", "quick", clipAt(30)}};
    const auto files = buildDragonBones(clips, "seek");
    ASSERT_TRUE(files) << files.error();
    const Json played = play(*files, {"0", "0.5", "1", "1.5"});
    ASSERT_TRUE(played.is_object());
    EXPECT_EQ(played["frameRate"], 120) << "a rate that 24, 12 and 30 divide";
    for (const ClipExport& clip : clips) {
        SCOPED_TRACE(clip.name);
        const Json& at = played["animations"][clip.name]["at"];
        ASSERT_EQ(at.size(), 4u);
        for (const Json& seek : at) {
            const double seconds = seek["time"].get<double>();
            SCOPED_TRACE(seconds);
            expectPoseMatchesEditor(clip, clips.front().inputs, seek, static_cast<int>(std::lround(seconds * clip.inputs.fps)),
                                    2e-3);
        }
    }
    expectRuntimeMatchesEditor(clips, played, 2e-3);

    // Rates with no small common multiple: the highest clip rate, each frame at its nearest whole frame.
    const std::vector<ClipExport> odd{{"a", "a", clipAt(23)}, {"b", "b", clipAt(29)}, {"c", "c", clipAt(31)}};
    const auto oddFiles = buildDragonBones(odd, "odd");
    ASSERT_TRUE(oddFiles) << oddFiles.error();
    const Json ske = Json::parse(oddFiles->skeleton);
    EXPECT_EQ(ske["armature"][0]["frameRate"], 31);
    EXPECT_EQ(ske["armature"][0]["animation"][0]["duration"], 63) << "47 frames at 23 fps last 63.3 frames at 31";
}

TEST(DragonBonesExport, KeysKeepTheirEasingAndEveryImageIsPackedOnce) {
    HardRig h;
    h.walk.attachments[1].imageData = Blob(h.walk.attachments[0].imageData.str());  // two attachments show one image
    const auto files = buildDragonBones({{"walk", "walk", h.walk}}, "hard");
    ASSERT_TRUE(files) << files.error();
    const Json ske = Json::parse(files->skeleton);
    const Json tex = Json::parse(files->atlas);
    EXPECT_EQ(ske["version"], "5.5");
    EXPECT_EQ(tex["name"], ske["name"]) << "the runtime finds the atlas by the skeleton's name";
    EXPECT_EQ(tex["imagePath"], "hard_tex.png");
    EXPECT_EQ(tex["SubTexture"].size(), 5u) << "six attachments, two sharing an image";
    QImage atlas;
    ASSERT_TRUE(atlas.loadFromData(files->texture, "PNG"));
    EXPECT_EQ(atlas.width(), tex["width"]);
    EXPECT_EQ(atlas.height(), tex["height"]);
    // Sub-textures do not overlap and lie inside the image.
    std::vector<QRect> rects;
    for (const Json& t : tex["SubTexture"]) {
        const QRect r(t["x"].get<int>(), t["y"].get<int>(), t["width"].get<int>(), t["height"].get<int>());
        EXPECT_TRUE(QRect(0, 0, atlas.width(), atlas.height()).contains(r));
        for (const QRect& other : rects) EXPECT_FALSE(other.intersects(r));
        rects.push_back(r);
    }

    const Json& armature = ske["armature"][0];
    const auto timelineOf = [&](const std::string& bone) {
        for (const Json& t : armature["animation"][0]["bone"]) {
            if (t["name"] == bone) return t;
        }
        return Json();
    };
    // The arm turns from 20° to 80° over frames 0..16 with ease-in-out: t³ up to the middle, its mirror
    // after, in pieces of two frames each with its part of the curve.
    const Json arm = timelineOf("bone1")["rotateFrame"];
    ASSERT_EQ(arm.size(), 9u);
    for (std::size_t k = 0; k < 8; ++k) {
        EXPECT_EQ(arm[k]["duration"], 2);
        EXPECT_TRUE(arm[k]["curve"].is_array()) << k;
    }
    EXPECT_EQ(arm[4]["rotate"], 30) << "half way, relative to the setup turn of 20°";
    EXPECT_FALSE(arm[8].contains("curve")) << "the last key holds";
    // The hand: its custom curve over frames 0..8, then the stepped key at 8 does not tween.
    int at = 0;
    Json stepped;
    const Json hand = timelineOf("bone2")["rotateFrame"];
    for (const Json& f : hand) {
        if (at == 8) stepped = f;
        at += f["duration"].get<int>();
    }
    ASSERT_TRUE(stepped.is_object());
    EXPECT_FALSE(stepped.contains("tweenEasing"));
    EXPECT_FALSE(stepped.contains("curve"));
    // A curve over two frames keeps its handles as they are.
    test::ExportRig r;
    r.in = h.walk;
    r.key(h.still, 0, -40, 30, 0);
    r.key(h.still, 2, -40, 30, 45);
    test::setEasing(r.in, h.still, 0, "bezier", BezierCurve{0.3, -0.6, 0.6, 1.6});
    const auto short_ = buildDragonBones({{"walk", "walk", r.in}}, "hard");
    ASSERT_TRUE(short_);
    const Json stillKeys = Json::parse(short_->skeleton)["armature"][0]["animation"][0]["bone"];
    bool found = false;
    for (const Json& t : stillKeys) {
        if (t["name"] != "bone3") continue;
        found = true;
        EXPECT_EQ(t["rotateFrame"][0]["curve"], Json::parse("[0.3, -0.6, 0.6, 1.6]"));
    }
    EXPECT_TRUE(found);
    // The orphan stands where the editor keeps it, a root of the armature.
    for (const Json& bone : armature["bone"]) {
        if (bone["name"] == "bone4") {
            EXPECT_FALSE(bone.contains("parent"));
            EXPECT_EQ(bone["transform"]["x"], -30);
            EXPECT_EQ(bone["transform"]["skY"], 30);
        }
        EXPECT_EQ(bone["inheritScale"], false);
    }
}

TEST(DragonBonesExport, AKeyFarOutIsRefusedInsteadOfHoldingEveryFrameUpToIt) {
    HardRig h;
    test::ExportRig r;
    r.in = h.walk;
    r.key(h.still, 2'000'000'000, 0, 0);
    const auto files = buildDragonBones({{"walk", "walk", r.in}}, "far");
    ASSERT_FALSE(files);
    EXPECT_NE(files.error().find("too long"), std::string::npos) << files.error();
    const auto lottie = exportLottie({{"walk", "walk", r.in}}, LottieOptions{});
    ASSERT_FALSE(lottie);
    EXPECT_NE(lottie.error().find("too long"), std::string::npos) << lottie.error();
}

// Runtimes find bones and slots by name: repeated names are renamed in the files, and the export says so.
TEST(DragonBonesExport, RepeatedNamesAreRenamedAndListedInAWarning) {
    test::ExportRig r;
    const std::string image = test::pngDataUrl(8, 8, Qt::red);
    const BoneId head = r.addBone(0, 0);
    const BoneId again = r.addBone(10, 0, head);
    r.in.bones[0].name = r.in.bones[1].name = "head";
    r.attach(head, image, 8, 8);
    r.attach(again, image, 8, 8);  // both slots "img_slot"
    const auto files = buildDragonBones({{"walk", "walk", r.in}}, "twins");
    ASSERT_TRUE(files) << files.error();
    const Json ske = Json::parse(files->skeleton);
    std::vector<std::string> bones;
    for (const Json& b : ske["armature"][0]["bone"]) bones.push_back(b["name"]);
    EXPECT_EQ(std::count(bones.begin(), bones.end(), "head"), 1);
    EXPECT_EQ(std::count(bones.begin(), bones.end(), "head_2"), 1);
    EXPECT_NE(files->warning.find("bone \"head\" (id 1) as \"head_2\""), std::string::npos) << files->warning;
    EXPECT_NE(files->warning.find("slot \"img_slot\" (id 2) as \"img_slot_2\""), std::string::npos) << files->warning;

    r.in.bones[1].name = "jaw";
    r.in.slots[1].name = "jaw_slot";
    const auto unique = buildDragonBones({{"walk", "walk", r.in}}, "twins");
    ASSERT_TRUE(unique) << unique.error();
    EXPECT_EQ(unique->warning, "") << "nothing renamed, nothing said";
}

TEST(DragonBonesExport, WritesAFolderOrAZipAndAFailureLeavesNothing) {
    HardRig h;
    const auto files = buildDragonBones(h.clips(), "hero");
    ASSERT_TRUE(files) << files.error();
    QTemporaryDir dir;
    const std::string folder = dir.filePath("out/hero").toStdString();
    ASSERT_TRUE(writeDragonBones(*files, folder));
    EXPECT_EQ(QDir(QString::fromStdString(folder)).entryList(QDir::Files),
              (QStringList{"hero_ske.json", "hero_tex.json", "hero_tex.png"}));

    const std::string zip = dir.filePath("hero.zip").toStdString();
    ASSERT_TRUE(writeDragonBones(*files, zip));
    QFile file(QString::fromStdString(zip));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray archive = file.readAll();
    std::vector<std::string> names;
    for (const test::ZipEntry& e : test::zipEntries(archive)) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"hero_ske.json", "hero_tex.json", "hero_tex.png"}));
    EXPECT_EQ(test::zipEntry(archive, "hero_ske.json"), QByteArray::fromStdString(files->skeleton));

    // A file that cannot be written into a folder that holds an export: the export that was there
    // stays whole, and no temporary file is left.
    const QString earlier = dir.filePath("earlier");
    ASSERT_TRUE(QDir().mkpath(earlier + "/hero_tex.png"));  // the texture, the last written, cannot be
    QFile old(earlier + "/hero_ske.json");
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("the earlier skeleton");
    old.close();
    EXPECT_FALSE(writeDragonBones(*files, earlier.toStdString()));
    EXPECT_EQ(QDir(earlier).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              (QStringList{"hero_ske.json", "hero_tex.png"}));
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), "the earlier skeleton");

    // A folder that cannot be made: an error, and nothing written.
    QFile blocker(dir.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const Status refused = writeDragonBones(*files, dir.filePath("file/inside").toStdString());
    EXPECT_FALSE(refused);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("file/inside")));
}

// Two exports into one folder at once, of one name: each writes its own temporaries and renames its
// three files in turn, so both succeed and the folder holds one export's three files. Sharing one set of
// temporary names, one export's clean-up took the other's files (most rounds failed) and the folder
// could end with one's skeleton beside the other's atlas.
TEST(DragonBonesExport, TwoFolderExportsAtOnceLeaveOneExportsThreeFiles) {
    const auto set = [](const std::string& tag) {
        DragonBonesFiles files;
        files.name = "hero";
        files.skeleton = tag + " skeleton " + std::string(200'000, 's');  // long enough to overlap
        files.atlas = tag + " atlas";
        files.texture = QByteArray::fromStdString(tag + " texture");
        return files;
    };
    const DragonBonesFiles a = set("a"), b = set("b");
    QTemporaryDir dir;
    const std::string folder = dir.filePath("engine").toStdString();
    for (int round = 0; round < 100; ++round) {
        std::latch start(2);
        Status first = ok(), second = ok();
        std::thread one([&] {
            start.arrive_and_wait();
            first = writeDragonBones(a, folder);
        });
        std::thread other([&] {
            start.arrive_and_wait();
            second = writeDragonBones(b, folder);
        });
        one.join();
        other.join();
        ASSERT_TRUE(first) << "round " << round << ": " << first.error();
        ASSERT_TRUE(second) << "round " << round << ": " << second.error();
        const QDir out(QString::fromStdString(folder));
        ASSERT_EQ(out.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  (QStringList{"hero_ske.json", "hero_tex.json", "hero_tex.png"}))
            << "round " << round << ": no temporary left";
        QFile ske(out.filePath("hero_ske.json")), atlas(out.filePath("hero_tex.json")), texture(out.filePath("hero_tex.png"));
        ASSERT_TRUE(ske.open(QIODevice::ReadOnly) && atlas.open(QIODevice::ReadOnly) && texture.open(QIODevice::ReadOnly));
        const char tag = ske.read(1).at(0);
        EXPECT_EQ(atlas.read(1).at(0), tag) << "round " << round << ": one export's skeleton beside the other's atlas";
        EXPECT_EQ(texture.read(1).at(0), tag) << "round " << round;
    }
}

}  // namespace
}  // namespace quorvant
