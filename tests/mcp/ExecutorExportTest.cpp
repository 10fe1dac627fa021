// The agent command executor's exports, written to real files on a thread of their own and answered
// later, and render_frame's pictures and contact sheets.
#include "ExecutorTest.h"

#include <QDir>
#include <QProcess>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../project/ZipEntries.h"

namespace quorvant::mcp {
namespace {

// The share of pixels that are not fully transparent.
double coverage(const QImage& image) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    long long seen = 0;
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) seen += qAlpha(line[x]) > 0;
    }
    return double(seen) / (double(argb.width()) * argb.height());
}

QImage pngOf(const Json& answer) {
    const QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(answer.value("data", std::string())));
    return QImage::fromData(bytes, "PNG");
}

// ---------------------------------------------------------------------------------------------------
// Exports: written later, on a thread of their own

TEST_F(ExecutorTest, ExportsWriteTheirFilesAndAnswerLater) {
    ok(command("set_duration", {{"duration", 10}}));
    key(kArm, 0, 100);
    key(kArm, 9, 120);
    struct Case {
        const char* type;
        const char* file;
        QByteArray magic;
    };
    // clang-format off
    const Case cases[] = {
        {"export_sprite_sheet", "sheet.zip", "PK"},
        {"export_png_sequence", "frames.zip", "PK"},
        {"export_video", "clip.webm", QByteArray("\x1A\x45\xDF\xA3", 4)},
        {"export_lottie", "skeleton.json", "{\"v\""},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const std::string target = path(c.file);
        infos.clear();
        auto answer = std::make_shared<std::optional<Json>>();
        executor->execute(command(c.type, {{"outputPath", target}, {"x", 64}, {"y", 64}, {"value", true}}),
                          [answer](Json r) { *answer = std::move(r); });
        EXPECT_FALSE(answer->has_value());  // not at once: the export runs on its own thread
        EXPECT_EQ(executor->running(), 1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return answer->has_value(); }, 120000));
        EXPECT_EQ(**answer, (Json{{"ok", true}, {"outputPath", target}}));
        EXPECT_EQ(executor->running(), 0);
        EXPECT_EQ(infos, (std::vector<std::string>{"MCP export: " + Json{{"outputPath", target}}.dump()}));
        EXPECT_TRUE(readAll(QString::fromStdString(target)).startsWith(c.magic));
    }

    // A target in a folder that does not exist: said plainly, and no file; with createFolders the folder
    // is made.
    const std::pair<const char*, const char*> missing[] = {{"export_sprite_sheet", "missing/out.zip"},
                                                           {"export_png_sequence", "missing/out.zip"},
                                                           {"export_video", "missing/out.webm"},
                                                           {"export_lottie", "missing/out.json"},
                                                           {"export_dragonbones", "missing/out/"}};
    for (const auto& [type, name] : missing) {
        SCOPED_TRACE(type);
        const std::string target = path(name);
        errors.clear();
        Json r = runLater(command(type, {{"outputPath", target}, {"x", 64}, {"y", 64}}));
        EXPECT_EQ(r["ok"], false);
        EXPECT_EQ(r["error"],
                  "The folder \u201c" + path("missing") + "\u201d does not exist: pass createFolders: true to make it");
        EXPECT_EQ(errors.size(), 1u);
        EXPECT_FALSE(QFile::exists(dir.filePath("missing")));
    }
    for (const auto& [type, name] : missing) {
        SCOPED_TRACE(type);
        const std::string target = path(("made/" + std::string(type) + "/" + name).c_str());
        Json r = runLater(command(type, {{"outputPath", target}, {"x", 64}, {"y", 64}, {"createFolders", true}}));
        EXPECT_EQ(r["ok"], true) << r.dump();
        EXPECT_TRUE(QFile::exists(QString::fromStdString(target)));
    }
    EXPECT_EQ(executor->running(), 0);
}

// createFolders makes the folders only once every check has passed, just before writing; an export
// that fails after that takes the folders it made away again.
TEST_F(ExecutorTest, AnExportRefusedOrFailedLeavesNoFolderBehind) {
    const struct {
        const char* type;
        const char* name;
        Json extra;
        const char* error;  // the start of the refusal
    } refused[] = {
        {"export_video", "late/a/out.webm", {{"x", 65}, {"y", 64}}, "MP4 and WebM video need an even width and height"},
        {"export_video", "late/b/out.mp4", {{"transparent", true}}, "transparent needs a .webm outputPath"},
        {"export_png_sequence", "late/c/out.zip", {{"startFrame", 3}, {"endFrame", 1}}, "endFrame is before startFrame"},
        {"export_video", "late/d/out.webm", {{"part", 3}, {"parts", 2}}, "part and parts go together"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.type);
        Json fields{{"outputPath", path(c.name)}, {"createFolders", true}};
        fields.update(c.extra);
        const Json r = runLater(command(c.type, fields));
        EXPECT_EQ(r["ok"], false);
        EXPECT_EQ(r.value("error", std::string()).rfind(c.error, 0), 0u) << r.dump();
        EXPECT_FALSE(QFile::exists(dir.filePath("late"))) << "no folder is made for a refused export";
    }

    // An image that cannot be decoded fails the export once it runs: the folders made for it go.
    Attachment broken;
    broken.name = "broken";
    broken.imageData = Blob(std::string("data:image/png;base64,AAAA"));
    broken.width = broken.height = 4;
    doc.slots.addAttachment(kBody, broken);
    doc.slots.setSlotAttachment(kBody, "broken");
    for (const auto& [type, name] : std::vector<std::pair<const char*, const char*>>{{"export_sprite_sheet", "late/e/out.zip"},
                                                                                     {"export_video", "late/f/out.webm"},
                                                                                     {"export_dragonbones", "late/g/hero"}}) {
        SCOPED_TRACE(type);
        const Json r = runLater(command(type, {{"outputPath", path(name)}, {"x", 64}, {"y", 64}, {"createFolders", true}}));
        EXPECT_EQ(r["ok"], false) << r.dump();
        EXPECT_FALSE(QFile::exists(dir.filePath("late"))) << r.dump();
    }
    EXPECT_EQ(executor->running(), 0);
}

// The open project is never written over, an extension that says another kind of file is refused, and
// an existing file is replaced only when the command says overwrite.
TEST_F(ExecutorTest, ExportsKeepTheProjectAndReplaceFilesOnlyWhenTold) {
    key(kArm, 0, 100);
    key(kArm, 4, 120);
    const std::string project = path("hero.qvp");
    ASSERT_EQ(ok(command("save_project", {{"path", project}}))["path"], project);
    const QByteArray saved = readAll(QString::fromStdString(project));
    const struct {
        const char* type;
        std::string outputPath;
        const char* error;
    } refused[] = {
        {"export_lottie", project, "it is the open project"},
        {"export_png_sequence", project, "it is the open project"},
        {"export_sprite_sheet", path("./hero.qvp"), "it is the open project"},
        {"export_video", project, "it is the open project"},
        {"export_dragonbones", project + "/", "it is the open project"},
        {"export_video", path("bob.qvp"), ".qvp is a Quorvant project; a video is written as .webm, .mp4 or .gif"},
        {"export_video", path("x.avi"), ".avi is a video format Quorvant does not write"},
        {"export_video", path("x.png"), ".png is an image"},
        {"export_lottie", path("x.zip"), "a Lottie animation is written as a .json file"},
        {"export_png_sequence", path("frames"), "the name has no extension; a PNG sequence is written as a .zip archive"},
        {"export_dragonbones", path("hero2.qvp"), ".qvp is a Quorvant project"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(std::string(c.type) + " " + c.outputPath);
        const Json r = runLater(command(c.type, {{"outputPath", c.outputPath}, {"x", 64}, {"y", 64}, {"overwrite", true}}));
        EXPECT_EQ(r["ok"], false);
        EXPECT_NE(r.value("error", std::string()).find(c.error), std::string::npos) << r.dump();
    }
    EXPECT_EQ(readAll(QString::fromStdString(project)), saved) << "the project is as it was saved";
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"hero.qvp"})
        << "nothing was written";

    // A folder export beside the project is fine: none of its files is the project.
    const Json beside = runLater(command("export_dragonbones", {{"outputPath", dir.path().toStdString()}}));
    EXPECT_EQ(beside["ok"], true) << beside.dump();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files),
              (QStringList{"hero.qvp", "hero_ske.json", "hero_tex.json", "hero_tex.png"}));
    EXPECT_EQ(readAll(QString::fromStdString(project)), saved);

    // A second export to the same file is refused unless it says overwrite; a folder export likewise.
    double turn = 0;
    for (const auto& [type, name] : std::vector<std::pair<const char*, const char*>>{
             {"export_sprite_sheet", "sheet.zip"}, {"export_lottie", "a.json"}, {"export_dragonbones", "engine"}}) {
        SCOPED_TRACE(type);
        const std::string target = path(name);
        ASSERT_EQ(runLater(command(type, {{"outputPath", target}, {"x", 64}, {"y", 64}}))["ok"], true);
        const std::string file = std::string(type) == "export_dragonbones" ? target + "/hero_ske.json" : target;
        const QByteArray first = readAll(QString::fromStdString(file));
        key(kRoot, 4, 0, 0, turn += 30);  // the body's picture turns: a second export would differ
        const Json again = runLater(command(type, {{"outputPath", target}, {"x", 64}, {"y", 64}}));
        EXPECT_EQ(again["ok"], false);
        EXPECT_EQ(again["error"], "\u201c" + file + "\u201d already exists: pass overwrite: true to replace it");
        EXPECT_EQ(readAll(QString::fromStdString(file)), first);
        EXPECT_EQ(runLater(command(type, {{"outputPath", target}, {"x", 64}, {"y", 64}, {"overwrite", true}}))["ok"], true);
        EXPECT_NE(readAll(QString::fromStdString(file)), first) << "replaced when told";
    }
}

TEST_F(ExecutorTest, TheRuntimeExportsTakeEveryClipOrTheOneNamed) {
    key(kArm, 0, 100);
    key(kArm, 9, 120);
    ok(command("create_clip", {{"name", "wave"}, {"duplicate", true}}));
    const auto lottie = [&](const Json& extra) {
        // Each export replaces the one before, so it says so.
        Json fields{{"outputPath", path("a.json")}, {"x", 64}, {"y", 64}, {"overwrite", true}};
        fields.update(extra);
        const Json r = runLater(command("export_lottie", fields));
        EXPECT_EQ(r["ok"], true) << r.dump();
        return Json::parse(readAll(QString::fromStdString(path("a.json"))).toStdString());
    };
    Json all = lottie(Json::object());
    ASSERT_EQ(all["markers"].size(), 2u);
    EXPECT_EQ(all["markers"][1]["cm"], "wave");
    EXPECT_EQ(all["op"], 20);
    Json one = lottie({{"clip", "wave"}});
    ASSERT_EQ(one["markers"].size(), 1u);
    EXPECT_EQ(one["markers"][0]["cm"], "wave");
    EXPECT_EQ(one["w"], 64);
    // An unknown clip is refused with the clips there are, and nothing is written.
    for (const char* type : {"export_lottie", "export_dragonbones"}) {
        SCOPED_TRACE(type);
        errors.clear();
        const Json refused = runLater(command(type, {{"outputPath", path("b.json")}, {"clip", "jump"}}));
        EXPECT_EQ(refused["ok"], false);
        EXPECT_NE(refused["error"].get<std::string>().find("the clips are: "), std::string::npos) << refused.dump();
        EXPECT_FALSE(QFile::exists(QString::fromStdString(path("b.json"))));
    }
}

// As a file may hold them: a key far out (every frame up to it was rendered, until killed) and a rate
// of a billion frames a second (which overflowed the video). Each export refuses in words before it
// makes anything, folders asked for included.
TEST_F(ExecutorTest, ExportsBeyondTheLimitsAreRefusedInWordsBeforeAnythingIsMade) {
    key(kArm, 0, 0);
    key(kArm, 4, 10);
    doc.animation.moveKeyframe(kArm, 4, 999'999'999);
    const std::string far =
        "The clip is too long to export: 1000000000 frames, at most 100000 (its last key is at frame 999999999)";
    for (const auto& [type, name] : std::vector<std::pair<const char*, const char*>>{{"export_sprite_sheet", "out.zip"},
                                                                                     {"export_png_sequence", "out.zip"},
                                                                                     {"export_lottie", "out.json"},
                                                                                     {"export_dragonbones", "out"}}) {
        const Json r = runLater(command(type,
                                        {{"outputPath", path("made/") + name}, {"createFolders", true}, {"x", 64}, {"y", 64}}));
        EXPECT_EQ(r["ok"], false) << type;
        EXPECT_EQ(r.value("error", ""), far) << type;
    }
    EXPECT_EQ(failure(command("render_frame", Json::object())), far) << "its picture is fitted over every frame";
    const Json fitted = runLater(command("export_video",
                                         {{"outputPath", path("made/out.mp4")}, {"createFolders", true}, {"fit", true}}));
    EXPECT_EQ(fitted.value("error", ""), far);
    doc.animation.setFps(1 << 30);
    const Json fast = runLater(command("export_video", {{"outputPath", path("made/out.mp4")}, {"createFolders", true}}));
    EXPECT_EQ(fast.value("error", ""), "The clip plays at 1073741824 frames a second; an export takes at most 1000");
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

TEST_F(ExecutorTest, ExportDragonBonesWritesAFolderOrAZip) {
    key(kArm, 0, 100);
    key(kArm, 9, 120);
    ok(command("create_clip", {{"name", "wave"}, {"duplicate", true}}));
    const std::string folder = path("hero");
    Json r = runLater(command("export_dragonbones", {{"outputPath", folder}}));
    ASSERT_EQ(r["ok"], true) << r.dump();
    const QString ske = QString::fromStdString(folder + "/quorvant-project_ske.json");
    ASSERT_TRUE(QFile::exists(ske));
    EXPECT_TRUE(QFile::exists(QString::fromStdString(folder + "/quorvant-project_tex.png")));
    const Json all = Json::parse(readAll(ske).toStdString());
    ASSERT_EQ(all["armature"][0]["animation"].size(), 2u);
    EXPECT_EQ(all["armature"][0]["animation"][1]["name"], "wave");

    r = runLater(command("export_dragonbones", {{"outputPath", path("wave.zip")}, {"clip", "wave"}}));
    ASSERT_EQ(r["ok"], true) << r.dump();
    const auto entry = test::zipEntry(readAll(QString::fromStdString(path("wave.zip"))), "quorvant-project_ske.json");
    ASSERT_TRUE(entry);
    const Json one = Json::parse(entry->toStdString());
    ASSERT_EQ(one["armature"][0]["animation"].size(), 1u);
    EXPECT_EQ(one["armature"][0]["animation"][0]["name"], "wave");
}

// A skeleton whose bones share a name exports with the renamed names in the answer's warning.
TEST_F(ExecutorTest, ExportDragonBonesWarnsOfTheNamesItRenamed) {
    setBone(kTail, BonePatch{.name = "arm"});  // as a file may hold them
    const Json r = runLater(command("export_dragonbones", {{"outputPath", path("twins")}}));
    ASSERT_EQ(r["ok"], true) << r.dump();
    ASSERT_TRUE(r["warning"].is_string()) << r.dump();
    EXPECT_NE(r["warning"].get<std::string>().find("bone \"arm\" (id 3) as \"arm_2\""), std::string::npos) << r.dump();
    setBone(kTail, BonePatch{.name = "tail"});
    EXPECT_FALSE(runLater(command("export_dragonbones", {{"outputPath", path("single")}})).contains("warning"));
}

TEST_F(ExecutorTest, ExportVideoTakesItsFormatSizeFramingAndPart) {
    ok(command("set_duration", {{"duration", 10}}));
    key(kArm, 0, 100);
    key(kArm, 9, 120);
    // Another clip is shown; `clip` picks the one to export.
    ok(command("create_clip", {{"name", "short"}}));
    ok(command("set_duration", {{"duration", 4}}));
    const Json r = runLater(command("export_video", {{"outputPath", path("a.mp4")},
                                                     {"x", 320},
                                                     {"y", 180},
                                                     {"fit", true},
                                                     {"part", 2},
                                                     {"parts", 2},
                                                     {"clip", "animation"}}));
    ASSERT_EQ(r["ok"], true) << r.dump();
    QProcess probe;
    probe.start("ffprobe",
                {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                 "stream=codec_name,width,height,nb_read_frames", "-of", "csv=p=0", QString::fromStdString(path("a.mp4"))});
    ASSERT_TRUE(probe.waitForFinished(60000));
    EXPECT_EQ(probe.readAllStandardOutput().trimmed(), "h264,320,180,5") << "the second half of 10 frames";

    const struct {
        Json fields;
        const char* message;
    } refused[] = {
        {{{"outputPath", path("odd.mp4")}, {"x", 321}, {"y", 180}}, "MP4 and WebM video need an even width and height"},
        {{{"outputPath", path("clear.mp4")}, {"transparent", true}}, "transparent needs a .webm outputPath"},
        {{{"outputPath", path("small.webm")}, {"x", 8}, {"y", 180}}, "The video size must be 16 to 4096 pixels a side"},
        {{{"outputPath", path("huge.webm")}, {"x", 8192}, {"y", 180}}, "The video size must be 16 to 4096 pixels a side"},
        {{{"outputPath", path("part.webm")}, {"x", 320}, {"y", 179.5}}, "x and y are whole numbers of pixels"},
        {{{"outputPath", path("none.webm")}, {"part", 3}, {"parts", 2}}, "part K (from 1) of parts N"},
        {{{"outputPath", path("alone.webm")}, {"parts", 2}}, "part and parts go together"},
        {{{"outputPath", path("empty.webm")}, {"part", 1}, {"parts", 10000}}, "Part 1 of 10000 holds no frame: the export has"},
        {{{"outputPath", path("nameless.webm")}, {"clip", "no such clip"}}, "No clip is named 'no such clip'"},
        {{{"outputPath", path("both.webm")}, {"part", 1}, {"parts", 2}, {"startFrame", 1}},
         "part and startFrame / endFrame cannot"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.message);
        errors.clear();
        const Json answer = runLater(command("export_video", c.fields));
        EXPECT_EQ(answer["ok"], false);
        EXPECT_NE(answer.value("error", std::string()).find(c.message), std::string::npos) << answer.dump();
        EXPECT_FALSE(QFile::exists(QString::fromStdString(c.fields["outputPath"].get<std::string>())));
    }
}

TEST_F(ExecutorTest, PngSequenceExportsTheFramesAskedFor) {
    key(kArm, 0, 100);
    key(kArm, 9, 120);  // ten frames: 0..9
    auto framesIn = [](const std::string& file) {
        std::vector<std::string> frames;
        for (const test::ZipEntry& e : test::zipEntries(readAll(QString::fromStdString(file)))) {
            if (e.name.rfind("frames/", 0) == 0 && e.name.size() > 7) frames.push_back(e.name.substr(7));
        }
        return frames;
    };
    struct Case {
        Json fields;
        std::vector<std::string> frames;
    };
    // clang-format off
    const Case cases[] = {
        {{{"startFrame", 4}, {"endFrame", 4}}, {"frame_0004.png"}},
        {{{"startFrame", 6.5}}, {"frame_0007.png", "frame_0008.png", "frame_0009.png"}},
        {{{"endFrame", 1}, {"startFrame", -3}}, {"frame_0000.png", "frame_0001.png"}},
        {{{"startFrame", 50}, {"endFrame", 60}}, {"frame_0009.png"}},  // limited to the last frame
        {{{"startFrame", "2"}, {"endFrame", nullptr}}, {"frame_0000.png", "frame_0001.png", "frame_0002.png",
                                                        "frame_0003.png", "frame_0004.png", "frame_0005.png",
                                                        "frame_0006.png", "frame_0007.png", "frame_0008.png",
                                                        "frame_0009.png"}},
    };
    // clang-format on
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields.dump());
        const std::string target = path(("part" + std::to_string(n++) + ".zip").c_str());
        Json fields = c.fields;
        fields["outputPath"] = target;
        fields["x"] = 64;
        fields["y"] = 64;
        EXPECT_EQ(runLater(command("export_png_sequence", fields))["ok"], true);
        EXPECT_EQ(framesIn(target), c.frames);
    }
    const std::string reversed = path("reversed.zip");
    EXPECT_EQ(failure(command("export_png_sequence", {{"outputPath", reversed}, {"startFrame", 5}, {"endFrame", 2}})),
              "endFrame is before startFrame for export_png_sequence");
    EXPECT_FALSE(QFile::exists(QString::fromStdString(reversed)));
}

TEST_F(ExecutorTest, RenderFrameAndTheFrameExportsTakeAClipWithoutShowingIt) {
    key(kArm, 0, 100);
    key(kArm, 9, 120);  // the first clip: ten frames
    ok(command("create_clip", {{"name", "wave"}}));
    ok(command("set_mode", {{"mode", "animate"}}));
    ok(command("set_keyframe", {{"boneId", kRoot}, {"frame", 0}, {"transform", {{"x", 0}}}}));
    ok(command("set_keyframe", {{"boneId", kRoot}, {"frame", 4}, {"transform", {{"x", 40}}}}));  // five frames
    ok(command("set_active_clip", {{"clip", "animation"}}));
    ok(command("set_frame", {{"frame", 3}}));
    const Json before = fingerprint();
    const std::size_t pastSteps = doc.history.state().past.size();

    const Json other = ok(command("render_frame", {{"clip", "wave"}, {"frame", 2}, {"size", 64}}));
    EXPECT_EQ(other["clip"], "wave");
    EXPECT_EQ(fingerprint(), before) << "the shown clip, its frame and the pose stay";
    const auto frameCount = [&](const char* type, const char* entry, const Json& extra) {
        Json fields{{"outputPath", path((std::string(type) + extra.dump() + ".zip").c_str())}, {"x", 64}, {"y", 64}};
        fields.update(extra);
        EXPECT_EQ(runLater(command(type, fields))["ok"], true);
        const Json description = Json::parse(
            test::zipEntry(readAll(QString::fromStdString(fields["outputPath"])), entry).value_or("{}").toStdString());
        return description.contains("meta") ? description["meta"]["frameCount"] : description["frameCount"];
    };
    EXPECT_EQ(frameCount("export_png_sequence", "png-sequence.json", {{"clip", "wave"}}), 5);
    EXPECT_EQ(frameCount("export_sprite_sheet", "spritesheet.json", {{"clip", "wave"}}), 5);
    EXPECT_EQ(frameCount("export_png_sequence", "png-sequence.json", Json::object()), 10) << "the shown clip by default";
    EXPECT_EQ(fingerprint(), before);
    EXPECT_EQ(doc.history.state().past.size(), pastSteps);

    // The same picture as with that clip shown.
    ok(command("set_active_clip", {{"clip", "wave"}}));
    const Json shown = ok(command("render_frame", {{"frame", 2}, {"size", 64}}));
    EXPECT_EQ(shown["data"], other["data"]);
    EXPECT_FALSE(shown.contains("clip"));
    EXPECT_NE(ok(command("render_frame", {{"clip", "animation"}, {"frame", 2}, {"size", 64}}))["data"], other["data"]);

    for (const char* type : {"render_frame", "export_png_sequence", "export_sprite_sheet"}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(failure(command(type, {{"clip", "jump"}, {"outputPath", path("jump.zip")}}))
                      .rfind("No clip is named 'jump'; the clips are: ", 0),
                  0u);
    }
}

// What a clip's export holds is the clip's alone: whatever clip the editor shows, at whatever frame,
// in either mode, every export of every clip comes out the same, byte for byte. Bones a clip does not
// key stand in their setup pose.
TEST_F(ExecutorTest, AClipsExportsAreTheSameWhateverTheEditorShows) {
    addPicture(kArm, "leg", "shin", 6, 20, Qt::blue);
    // walk keys the leg (the arm) only; wave keys the hip (the root) only.
    ok(command("rename_clip", {{"clip", "animation"}, {"name", "walk"}}));
    ok(command("set_mode", {{"mode", "animate"}}));
    ok(command("set_keyframe", {{"boneId", kArm}, {"frame", 0}, {"transform", {{"rotation", 0}}}}));
    ok(command("set_keyframe", {{"boneId", kArm}, {"frame", 10}, {"transform", {{"rotation", 60}}}}));
    ok(command("set_keyframe", {{"boneId", kArm}, {"frame", 20}, {"transform", {{"rotation", 0}}}}));
    ok(command("create_clip", {{"name", "wave"}}));
    ok(command("set_keyframe", {{"boneId", kRoot}, {"frame", 0}, {"transform", {{"x", 0}}}}));
    ok(command("set_keyframe", {{"boneId", kRoot}, {"frame", 12}, {"transform", {{"x", 40}, {"rotation", 15}}}}));

    struct Export {
        const char* type;
        const char* extension;
        std::optional<std::string> clip;  // every clip when absent (runtime exports)
    };
    std::vector<Export> exports;
    for (const char* clip : {"walk", "wave"}) {
        for (const auto& [type, extension] : std::vector<std::pair<const char*, const char*>>{{"export_sprite_sheet", "zip"},
                                                                                              {"export_png_sequence", "zip"},
                                                                                              {"export_video", "webm"},
                                                                                              {"export_lottie", "json"},
                                                                                              {"export_dragonbones", "zip"},
                                                                                              {"render_frame", ""}})
            exports.push_back({type, extension, clip});
    }
    exports.push_back({"export_lottie", "json", std::nullopt});
    exports.push_back({"export_dragonbones", "zip", std::nullopt});

    std::map<std::string, std::string> first;  // by export: what the first state gave
    int state = 0;
    for (const char* shown : {"walk", "wave"}) {
        for (const char* mode : {"animate", "setup"}) {
            for (const int frame : {0, 10}) {
                const std::string editor = std::string(shown) + " at frame " + std::to_string(frame) + " in " + mode + " mode";
                SCOPED_TRACE(editor);
                ok(command("set_mode", {{"mode", mode}}));
                ok(command("set_active_clip", {{"clip", shown}}));
                ok(command("set_frame", {{"frame", frame}}));
                if (std::string(mode) == "setup") {
                    EXPECT_EQ(bone(kArm).rotation, 0) << "setup mode shows the setup pose, whatever the frame";
                }
                for (const Export& e : exports) {
                    const std::string what = std::string(e.type) + " of " + e.clip.value_or("every clip");
                    SCOPED_TRACE(what);
                    Json fields{{"x", 64}, {"y", 64}};
                    if (e.clip) fields["clip"] = *e.clip;
                    std::string content;
                    if (std::string(e.type) == "render_frame") {
                        fields["frames"] = {0, 5, 10};
                        content = ok(command("render_frame", fields))["data"];
                    } else {
                        const std::string target = path(("state" + std::to_string(state) + "-" + e.type + "-" +
                                                         e.clip.value_or("all") + "." + e.extension)
                                                            .c_str());
                        fields["outputPath"] = target;
                        const Json r = runLater(command(e.type, fields));
                        ASSERT_EQ(r["ok"], true) << r.dump();
                        content = readAll(QString::fromStdString(target)).toStdString();
                    }
                    ASSERT_FALSE(content.empty());
                    const auto [earlier, isFirst] = first.emplace(what, content);
                    EXPECT_TRUE(isFirst || earlier->second == content)
                        << "differs from the export made with walk at frame 0 in animate mode";
                }
                ++state;
            }
        }
    }

    // The DragonBones armature stands in the setup pose, and the wave leaves the leg there.
    const auto ske = test::zipEntry(readAll(QString::fromStdString(path("state0-export_dragonbones-wave.zip"))),
                                    "quorvant-project_ske.json");
    ASSERT_TRUE(ske);
    const Json armature = Json::parse(ske->toStdString())["armature"][0];
    for (const Json& b : armature["bone"]) {
        if (b["name"] == "arm") {
            EXPECT_EQ(b["transform"]["skY"], 0) << "the setup turn, not walk's 60 at frame 10";
        }
    }
    for (const Json& timeline : armature["animation"][0]["bone"])
        EXPECT_NE(timeline["name"], "arm") << "wave does not move the leg";
}

TEST_F(ExecutorTest, AnExecutorGoingAwayCancelsItsExportsAndNeverAnswersThem) {
    ok(command("set_duration", {{"duration", 300}}));
    const std::string target = path("long.webm");
    auto answered = std::make_shared<bool>(false);
    executor->execute(command("export_video", {{"outputPath", target}}), [answered](Json) { *answered = true; });
    ASSERT_EQ(executor->running(), 1);
    executor.reset();  // waits for the export's thread
    QTest::qWait(50);  // a result queued for the editor's thread would arrive now
    EXPECT_FALSE(*answered);
    // No temporary file is left beside the target.
    for (const QString& name : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden)) {
        EXPECT_FALSE(name.endsWith(".tmp")) << name.toStdString();
    }
}

// ---------------------------------------------------------------------------------------------------
// Renders

TEST_F(ExecutorTest, RenderFrameDrawsBonesOfARigWithoutImagesAndContactSheets) {
    doc.slots.setSlotAttachment(kBody, std::nullopt);  // no image anywhere
    const Json plain = ok(command("render_frame", {{"size", 128}}));
    EXPECT_EQ(plain["mimeType"], "image/png");
    const QImage empty = pngOf(plain);
    ASSERT_EQ(empty.size(), QSize(128, 128));
    EXPECT_EQ(coverage(empty), 0) << "nothing to see without images";
    const QImage bones = pngOf(ok(command("render_frame", {{"size", 128}, {"showBones", true}})));
    EXPECT_GT(coverage(bones), 0.01) << "the bones and their names are drawn";

    // Frames as a contact sheet: 5 frames in 3 columns and 2 rows of 100 px cells.
    key(kArm, 0, 0);
    key(kArm, 20, 0, 0, 90);
    const Json sheet = ok(command("render_frame", {{"frames", {0, 5, 10, 15, 20}}, {"size", 100}, {"showBones", true}}));
    EXPECT_EQ(sheet["frames"], (Json{0, 5, 10, 15, 20}));
    const QImage picture = pngOf(sheet);
    EXPECT_EQ(picture.size(), QSize(300, 200));
    EXPECT_NE(pngOf(ok(command("render_frame", {{"frame", 0}, {"size", 100}, {"showBones", true}}))),
              pngOf(ok(command("render_frame", {{"frame", 20}, {"size", 100}, {"showBones", true}}))))
        << "the arm turned";
    EXPECT_EQ(failure(command("render_frame",
                              {{"frames", Json::array({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})}})),
              "Too many frames for render_frame: at most 16 in one contact sheet (got 17)");
}

}  // namespace
}  // namespace quorvant::mcp
