// Save and open of a large project (100 attachments over 50 MB of PNG data, some shared, and a
// 20 MB audio track), beside `cp` copying the same package bytes, in one run.
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>

#include "core/Document.h"
#include "host/Startup.h"
#include "project/FileAccess.h"
#include "project/ProjectFlows.h"
#include "render/DataUrl.h"

namespace {

using namespace quorvant;

// Noise does not compress: each 400 × 400 picture is about 640 kB of PNG.
std::string noisePng(quint32 seed) {
    // 400 × 400 pixels at 4 bytes each are 640,000 bytes, so the 80 pictures of the fixture come
    // to 51.2 MB.
    QImage image(400, 400, QImage::Format_ARGB32);
    QRandomGenerator rng(seed);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        // Every pixel gets random colour bits, with the alpha byte forced to 255 so the picture is
        // fully opaque.
        for (int x = 0; x < image.width(); ++x) line[x] = rng.generate() | 0xff000000u;
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // For PNG, Qt reads quality as the inverse of compression: 100 asks for the largest, least
    // compressed file.
    image.save(&buffer, "PNG", 100);
    return encodeDataUrl(png, "image/png");
}

// The input shared by the project benchmarks: a package on disk and the folder they write into.
// Member order matters: `files` is constructed from `dialogs`, so `dialogs` must be declared
// first, and `dir`, declared before both, is destroyed last, taking its folder with it.
struct Fixture {
    QTemporaryDir dir;
    NoDialogs dialogs;
    FileAccess files{dialogs};
    std::string packagePath;
    std::size_t mediaBytes = 0;

    Fixture() {
        Document doc;
        std::vector<Blob> images;
        // Seeds 1 to 80 give each picture its own noise, so the only repeated pictures are those
        // the attachments below share on purpose.
        for (quint32 i = 0; i < 80; ++i) images.emplace_back(noisePng(i + 1));
        for (int i = 0; i < 100; ++i) {
            Bone b;
            b.name = "bone_" + std::to_string(i);
            // Bones lie on a grid of ten per row, 40 units apart; the integer division picks the
            // row. Bone 37 is at x = 280, y = 120.
            b.x = (i % 10) * 40.0;
            b.y = (i / 10) * 40.0;
            const BoneId id = doc.skeleton.addBone(b).id;
            const int slot = doc.slots.addSlot(id, b.name + "_slot_0").id;
            Attachment a;
            a.name = "art" + std::to_string(i);
            a.imageData = images[static_cast<std::size_t>(i % 80)];  // the last 20 share earlier pictures
            a.width = a.height = 400;
            a.scaleX = a.scaleY = 0.5;
            doc.slots.addAttachment(slot, a);
            doc.slots.setSlotAttachment(slot, a.name);
        }
        QByteArray audio(20 << 20, '\0');
        // Random bytes, so that compression cannot shrink the track. The size, 20,971,520 bytes,
        // is a multiple of 4, so whole 32-bit words fill it to the end.
        QRandomGenerator(99).fillRange(reinterpret_cast<quint32*>(audio.data()), audio.size() / 4);
        doc.animation.setAudioTrack(Blob(encodeDataUrl(audio, "audio/mpeg")), "track.mp3");
        // Counts decoded bytes, not the longer base64 text, and each of the 80 pictures once,
        // however many attachments use it.
        for (const Blob& b : images) mediaBytes += decodeDataUrl(b.str())->bytes.size();
        mediaBytes += static_cast<std::size_t>(audio.size());

        packagePath = dir.filePath("big.qvp").toStdString();
        ProjectFlows flows(doc, files, nullptr);
        if (!flows.saveTo(packagePath)) std::abort();
    }
};

Fixture& fixture() {
    // Built on the first call and kept until the program exits. The benchmarks call this before
    // their timed loop, so building stays out of the results, and repeated runs of a benchmark
    // function reuse the same package.
    static Fixture f;
    return f;
}

void BM_SaveLargeProject(benchmark::State& state) {
    Fixture& f = fixture();
    Document doc;
    ProjectFlows flows(doc, f.files, nullptr);
    // The project is opened once, outside the timing; each iteration then saves the same document
    // over the same target.
    if (!flows.openPath(f.packagePath)) std::abort();
    const std::string target = f.dir.filePath("saved.qvp").toStdString();
    for (auto _ : state) {
        if (!flows.saveTo(target)) state.SkipWithError("save failed");
    }
    state.counters["media_MB"] = static_cast<double>(f.mediaBytes) / (1 << 20);
}
BENCHMARK(BM_SaveLargeProject)->Unit(benchmark::kMillisecond)->UseRealTime();

// The large project's media and 1,000 bones with 10 clips of 2,000 keys each.
void BM_SaveLargeProjectWith10Clips(benchmark::State& state) {
    Fixture& f = fixture();
    Document doc;
    ProjectFlows flows(doc, f.files, nullptr);
    if (!flows.openPath(f.packagePath)) std::abort();
    // With the 100 bones from the package this makes 1,000.
    for (int i = 0; i < 900; ++i) {
        Bone b;
        b.name = "extra_" + std::to_string(i);
        b.x = i % 30;
        doc.skeleton.addBone(b);
    }
    for (int clip = 0; clip < 10; ++clip) {
        // The first pass fills the clip the opened project already has. Later passes count on
        // createClip making the new clip the one that set() then edits.
        if (clip > 0) doc.animation.createClip("clip " + std::to_string(clip), false);
        doc.animation.set([&](AnimationState& s) {
            for (const Bone& b : doc.skeleton.state().bones) {
                BoneKeys keys;
                // Two keys per bone, so 2,000 per clip. The second frame moves with the clip: in
                // clip 3, bone 5 has keys at frames 0 and 23, the latter with x = 25.5.
                for (int frame : {0, 20 + clip}) {
                    Keyframe& k = keys[frame];
                    k.x = b.id * 0.5 + frame;
                    k.rotation = frame * 3.3 + b.id;
                    k.easing = "easeIn";
                }
                // The stored keys are const, so they must be complete before this line.
                s.keyframes[b.id] = std::make_shared<const BoneKeys>(std::move(keys));
            }
        });
    }
    const std::string target = f.dir.filePath("clips.qvp").toStdString();
    for (auto _ : state) {
        if (!flows.saveTo(target)) state.SkipWithError("save failed");
    }
    state.counters["bones"] = static_cast<double>(doc.skeleton.state().bones.size());
}
BENCHMARK(BM_SaveLargeProjectWith10Clips)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenLargeProject(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        // A new document for each iteration, so every open starts from an empty one. Creating and
        // destroying it is part of the measured time.
        Document doc;
        ProjectFlows flows(doc, f.files, nullptr);
        if (!flows.openPath(f.packagePath)) state.SkipWithError("open failed");
    }
    state.counters["package_MB"] = static_cast<double>(QFile(QString::fromStdString(f.packagePath)).size()) / (1 << 20);
}
BENCHMARK(BM_OpenLargeProject)->Unit(benchmark::kMillisecond)->UseRealTime();

// Large id-keyed objects: 200,000 keys on one bone, and 100,000 bones (whose setup pose is one object
// of 100,000 members), opened from legacy JSON and saved as a package; and a single-instance message
// of 100,000 members.
std::string largeLegacyFile(QTemporaryDir& dir, const char* name, int bones, int keys) {
    // The JSON is put together as text, without going through the document classes. Ids start at 1
    // and all keys belong to bone 1, so `bones` must be at least 1 for them to have an owner; with
    // `keys` at 0, that bone gets an empty object.
    std::string text = R"({"version":"1.1","bones":[)";
    for (int i = 1; i <= bones; ++i) {
        if (i > 1) text += ',';
        text += R"({"id":)";
        text += std::to_string(i);
        text += R"(,"name":"b)";
        text += std::to_string(i);
        text += R"(","parentId":null,"x":0,"y":0,"rotation":0,"scaleX":1,"scaleY":1,"length":50})";
    }
    text += R"(],"keyframes":{"1":{)";
    for (int f = 0; f < keys; ++f) {
        if (f) text += ',';
        text += '"';
        text += std::to_string(f);
        text += R"(":{"x":)";
        text += std::to_string(f % 7);
        text += R"(,"y":0,"rotation":0,"scaleX":1,"scaleY":1,"easing":"linear"})";
    }
    text += R"(}},"duration":60,"fps":24})";
    const std::string path = dir.filePath(name).toStdString();
    QFile out(QString::fromStdString(path));
    // A short write counts as failure too. The file is closed when `out` goes out of scope, so the
    // text is on disk for the caller to open.
    if (!out.open(QIODevice::WriteOnly) ||
        out.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()))
        std::abort();
    return path;
}

void openAndSave(benchmark::State& state, int bones, int keys) {
    Fixture& f = fixture();
    const std::string path = largeLegacyFile(f.dir, "large.json", bones, keys);
    const std::string target = f.dir.filePath("large.qvp").toStdString();
    for (auto _ : state) {
        Document doc;
        ProjectFlows flows(doc, f.files, nullptr);
        // A failed open skips the save. Both steps are timed together; writing the legacy file is
        // not.
        if (!flows.openPath(path) || !flows.saveTo(target)) state.SkipWithError("open or save failed");
    }
}
void BM_OpenAndSave_200000Keys(benchmark::State& state) { openAndSave(state, 1, 200000); }
BENCHMARK(BM_OpenAndSave_200000Keys)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
void BM_OpenAndSave_100000Bones(benchmark::State& state) { openAndSave(state, 100000, 0); }
BENCHMARK(BM_OpenAndSave_100000Bones)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_HandOverMessage_100000Members(benchmark::State& state) {
    // Builds an array of one object, with members "k0" to "k99999", and a path. Only the parsing
    // is timed.
    std::string message = R"([{)";
    for (int i = 0; i < 100000; ++i) {
        if (i) message += ',';
        message += "\"k";
        message += std::to_string(i);
        message += "\":1";
    }
    message += R"(},"/a.qvp"])";
    for (auto _ : state) benchmark::DoNotOptimize(host::parseHandOverMessage(message));
    state.counters["message_kB"] = static_cast<double>(message.size()) / 1024;
}
BENCHMARK(BM_HandOverMessage_100000Members)->Unit(benchmark::kMillisecond);

// The floor: `cp` copying the same package bytes (process start included).
void BM_CpSamePackage(benchmark::State& state) {
    Fixture& f = fixture();
    const QString target = f.dir.filePath("copy.qvp");
    for (auto _ : state) {
        // execute() waits for the child and returns its exit code, or a negative value if it could
        // not start or crashed, so one test covers every failure.
        if (QProcess::execute("cp", {QString::fromStdString(f.packagePath), target}) != 0) state.SkipWithError("cp failed");
    }
}
// Wall-clock time is needed here: the copying happens in a child process, whose work does not show
// in this process's CPU time.
BENCHMARK(BM_CpSamePackage)->Unit(benchmark::kMillisecond)->UseRealTime();

// The durable floor, as a save is durable: `cp` of the same bytes, then `sync` of the copy.
void BM_CpSyncSamePackage(benchmark::State& state) {
    Fixture& f = fixture();
    const QString target = f.dir.filePath("copy-synced.qvp");
    for (auto _ : state) {
        // After `-c` and the script, sh takes the next arguments as $0 and $1: the package and the
        // target. Passing them this way, quoted, keeps paths with spaces whole, and `&&` makes a
        // failed copy fail the command.
        if (QProcess::execute("sh", {"-c", "cp \"$0\" \"$1\" && sync \"$1\"", QString::fromStdString(f.packagePath), target}) !=
            0)
            state.SkipWithError("cp or sync failed");
    }
}
BENCHMARK(BM_CpSyncSamePackage)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
