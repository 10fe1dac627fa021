// The editor side of the agent channel: building and storing the state snapshot of a document with
// 50 MB of images and a 20 MB audio track, and running commands through the executor.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "host/McpCommands.h"
#include "mcp/Snapshot.h"
#include "render/DataUrl.h"

namespace quorvant {
namespace {

std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937_64 random(seed);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const std::uint64_t v = random();
        std::memcpy(bytes.data() + i, &v, 8);
    }
    return bytes;
}

// Five 8 MB attachment images and a 10 MB background (50 MB of images), a 20 MB audio track, and a
// 12-bone rig keyed at 10 frames: media held as bytes, as a project opened from a package holds them.
void makeHeavyDocument(Document& doc) {
    std::vector<BoneId> bones;
    for (int i = 0; i < 12; ++i) {
        Bone b;
        b.name = "bone_" + std::to_string(i);
        if (i > 0) b.parentId = bones.back();
        b.x = 30;
        bones.push_back(doc.skeleton.addBone(b).id);
    }
    for (int i = 0; i < 5; ++i) {
        const Slot slot = doc.slots.addSlot(bones[static_cast<std::size_t>(i)], "slot_" + std::to_string(i));
        Attachment a;
        a.name = "image_" + std::to_string(i);
        a.imageData = mediaFromBytes("image/png", randomBytes(8u << 20, static_cast<unsigned>(i)));
        a.width = a.height = 2048;
        doc.slots.addAttachment(slot.id, a);
        doc.slots.setSlotAttachment(slot.id, a.name);
    }
    doc.editor.setBackgroundImage(mediaFromBytes("image/png", randomBytes(10u << 20, 99)));
    doc.animation.setAudioTrack(mediaFromBytes("audio/wav", randomBytes(20u << 20, 7)), "track.wav");
    for (int frame = 0; frame < 60; frame += 6) {
        doc.animation.setFrame(frame);
        for (const BoneId id : bones)
            doc.animation.insertKeyframe(id, LocalPose{{1.0 * frame, 2, 3.0 * frame, 1, 1}, "easeInOut"});
    }
}

// What one push costs the editor: building the snapshot text and storing it for the bridge. The media
// texts are made once, on the first push (the first iteration); later pushes reuse them.
void BM_SnapshotBuildAndStore_50MBImages20MBAudio(benchmark::State& state) {
    Document doc;
    makeHeavyDocument(doc);
    host::HostState host;
    mcp::SnapshotBuffers buffers;
    std::size_t size = 0;
    for (auto _ : state) {
        auto text = buffers.build(doc);
        size = text->size();
        if (!host::update_mcp_editor_state(host, std::move(text))) state.SkipWithError("store failed");
    }
    state.counters["snapshot_MB"] = static_cast<double>(size) / 1e6;
}
BENCHMARK(BM_SnapshotBuildAndStore_50MBImages20MBAudio)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The first push after a project was opened: the background's and the track's data URL texts are
// made from their bytes as part of it.
void BM_SnapshotFirstPush_50MBImages20MBAudio(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto doc = std::make_unique<Document>();
        makeHeavyDocument(*doc);
        host::HostState host;
        state.ResumeTiming();
        if (!host::update_mcp_editor_state(host, mcp::buildSnapshotText(*doc))) state.SkipWithError("store failed");
        state.PauseTiming();
        doc.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SnapshotFirstPush_50MBImages20MBAudio)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace quorvant

BENCHMARK_MAIN();
