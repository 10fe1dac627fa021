// Speed and memory of the document model's hot paths: the world-transform update, undo capture and
// applying the keys of a frame.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "core/Document.h"
#include "core/Pose.h"

namespace {

using namespace quorvant;

Bone makeBone(std::optional<BoneId> parent, double x, double rotation) {
    Bone b;
    b.name = "bone";
    b.parentId = parent;
    b.x = x;
    b.y = 2;
    b.rotation = rotation;
    return b;
}

// A random tree: each bone hangs under a random earlier bone, then the list is shuffled.
std::vector<Bone> randomRig(int count, unsigned seed) {
    // A fixed seed gives the same rig on every run with the same standard library, so timings can
    // be compared.
    std::mt19937 rng(seed);
    std::vector<Bone> bones;
    bones.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        std::optional<BoneId> parent;
        // The parent is one of the 20 bones before this one: for i = 50 an id from 30 to 49, for i
        // = 5 from 0 to 4. It is always lower than i, so there can be no cycle, and bone 0 is the
        // only root.
        if (i > 0) parent = std::uniform_int_distribution<int>(std::max(0, i - 20), i - 1)(rng);
        Bone b = makeBone(parent, 10 + i % 7, i % 13);
        // Set before the shuffle, because parents are named by id. Afterwards a child may stand
        // ahead of its parent in the list.
        b.id = i;
        bones.push_back(b);
    }
    std::shuffle(bones.begin(), bones.end(), rng);
    return bones;
}

void BM_UpdateWorldTransforms_10000_RandomOrder(benchmark::State& state) {
    const std::vector<Bone> bones = randomRig(10'000, 1);
    for (auto _ : state) {
        updateWorldTransforms(bones);
        benchmark::DoNotOptimize(bones.data());
    }
}
BENCHMARK(BM_UpdateWorldTransforms_10000_RandomOrder)->Unit(benchmark::kMicrosecond);

// 2,000 bones, 10 keys each (20,000 keys), a 20 MB audio data URL.
void fillDocument(Document& doc, int bones, int keysPerBone) {
    for (const Bone& b : randomRig(bones, 2)) doc.skeleton.addBone(b);
    doc.skeleton.saveSetupPose();
    for (int frame = 0; frame < keysPerBone; ++frame) {
        doc.animation.setFrame(frame * 6);
        doc.animation.set([&](AnimationState& s) {
            for (int id = 0; id < bones; ++id) {
                // The stored key maps are const and shared, so a bone's map is copied, extended
                // and put back as a new one. Anything that still holds the old pointer keeps the
                // old keys.
                auto it = s.keyframes.find(id);
                BoneKeys keys = it == s.keyframes.end() ? BoneKeys{} : *it->second;
                // Here frame counts keys and the real frame is six times that. For id 100 and
                // frame 3 the key lands on frame 18 with x = 53, y = 3.75, rotation = 109.9 and
                // easeIn.
                Keyframe& k = keys[frame * 6];
                k.x = id * 0.5 + frame;
                k.y = frame * 1.25;
                k.rotation = frame * 3.3 + id;
                k.easing = frame % 2 ? "easeIn" : "linear";
                s.keyframes[id] = std::make_shared<const BoneKeys>(std::move(keys));
            }
        });
    }
}

void BM_CaptureSnapshot_2000Bones_20000Keys_20MBAudio(benchmark::State& state) {
    Document doc;
    fillDocument(doc, 2000, 10);
    doc.animation.setAudioTrack(Blob("data:audio/mpeg;base64," + std::string(20 * 1024 * 1024, 'A')), "track.mp3");
    // Bones take turns and x is the step number, so a bone never gets the same x twice: bone 5
    // gets 5, then 2005.
    int step = 0;
    std::size_t heapGrowth = 0;
    std::size_t stored = 0;
    for (auto _ : state) {
        // Every step is a different state, so every capture is stored.
        doc.skeleton.updateBone(step % 2000, BonePatch{.x = static_cast<double>(step)});
        ++step;
        // Checked before the capture, so that it does not run with the history already at its
        // limit. Emptying the history is kept out of the timing.
        if (doc.history.state().past.size() == kHistoryLimit) {
            state.PauseTiming();
            doc.history.clearHistory();
            state.ResumeTiming();
        }
        const std::size_t before = mallinfo2().uordblks;
        doc.history.captureSnapshot();
        const std::size_t after = mallinfo2().uordblks;
        // The sizes are unsigned, so a heap that shrank has to count as 0; a plain subtraction
        // would wrap to a huge number.
        heapGrowth += after > before ? after - before : 0;
        ++stored;
    }
    state.counters["heap_MB_per_step"] = static_cast<double>(heapGrowth) / stored / (1024.0 * 1024.0);
}
BENCHMARK(BM_CaptureSnapshot_2000Bones_20000Keys_20MBAudio)->Unit(benchmark::kMillisecond);

void BM_ApplyKeyframes_2000KeyedBones(benchmark::State& state) {
    Document doc;
    fillDocument(doc, 2000, 10);
    int frame = 0;
    for (auto _ : state) {
        // Runs through frames 0 to 59 with keys at 0, 6, up to 54: 10 of the 60 frames hit a key,
        // 45 fall between two keys and 5 come after the last.
        doc.animation.setFrame(frame++ % 60);
        doc.animation.applyKeyframes();
    }
}
BENCHMARK(BM_ApplyKeyframes_2000KeyedBones)->Unit(benchmark::kMicrosecond);

// The same document with every key a custom curve (overshooting handles), to set beside the above.
void BM_ApplyKeyframes_2000KeyedBones_CustomCurves(benchmark::State& state) {
    Document doc;
    fillDocument(doc, 2000, 10);
    doc.animation.set([](AnimationState& s) {
        for (auto& [id, keys] : s.keyframes) {
            // The shared map is const, so the curves go into a copy that then replaces it through
            // the keys reference.
            BoneKeys curved = *keys;
            for (auto& [frame, key] : curved) {
                key.easing = "bezier";
                // The first handle's x depends on the bone: id 7 gives 0.3 + 2 * 0.1 = 0.5. Five
                // different curves are in use across the rig.
                key.curve = BezierCurve{0.3 + (id % 5) * 0.1, -0.4, 0.7, 1.3};
            }
            keys = std::make_shared<const BoneKeys>(std::move(curved));
        }
    });
    int frame = 0;
    for (auto _ : state) {
        doc.animation.setFrame(frame++ % 60);
        doc.animation.applyKeyframes();
    }
}
BENCHMARK(BM_ApplyKeyframes_2000KeyedBones_CustomCurves)->Unit(benchmark::kMicrosecond);

// A 100,000-frame clip: 200 bones in chains, each keyed every 100 frames (200,000 keys); the pose of a
// frame anywhere in it, as playback and scrubbing take it (applyKeyframes) and as exports take it
// (poseAtFrame on a copy). Sampling finds a bone's keys around the frame, never walks them all.
void fillLongClip(Document& doc) {
    for (const Bone& b : randomRig(200, 3)) doc.skeleton.addBone(b);
    doc.skeleton.saveSetupPose();
    doc.animation.setDuration(100'000);
    doc.animation.set([](AnimationState& s) {
        for (int id = 0; id < 200; ++id) {
            BoneKeys keys;
            for (int f = 0; f <= 100'000; f += 100) {
                Keyframe& k = keys[f];
                k.x = 10 + f % 7;
                k.rotation = (f / 100) % 90;
                k.easing = f % 300 == 0 ? "easeInOut" : "linear";
            }
            s.keyframes[id] = std::make_shared<const BoneKeys>(std::move(keys));
        }
    });
}

void BM_ApplyKeyframes_100000FrameClip(benchmark::State& state) {
    Document doc;
    fillLongClip(doc);
    int frame = 0;
    for (auto _ : state) {
        frame = (frame + 7919) % 100'001;  // all over the clip
        doc.animation.setFrame(frame);
        doc.animation.applyKeyframes();
    }
}
BENCHMARK(BM_ApplyKeyframes_100000FrameClip)->Unit(benchmark::kMicrosecond);

void BM_PoseAtFrame_100000FrameClip(benchmark::State& state) {
    Document doc;
    fillLongClip(doc);
    const SkeletonState& sk = doc.skeleton.state();
    const AnimationState& an = doc.animation.state();
    double frame = 0;
    for (auto _ : state) {
        frame = std::fmod(frame + 7919.5, 100'000);
        auto posed = poseAtFrame(sk.bones, an.keyframes, sk.setupPose, frame);
        benchmark::DoNotOptimize(posed.data());
    }
}
BENCHMARK(BM_PoseAtFrame_100000FrameClip)->Unit(benchmark::kMicrosecond);

// 1,000 bones and 10 clips of 2,000 keys each (two keys a bone); a switch as the window makes it: an
// undo step, the switch, and the shown clip's pose applied (animate mode).
void BM_SwitchClip_1000Bones_10Clips_2000KeysEach(benchmark::State& state) {
    Document doc;
    for (const Bone& b : randomRig(1000, 3)) doc.skeleton.addBone(b);
    doc.skeleton.saveSetupPose();
    doc.editor.setMode("animate");
    for (int clip = 0; clip < 10; ++clip) {
        // The document's first clip serves as clip 0, so nine are created. The keys set next are
        // meant for the clip just made.
        if (clip > 0) doc.animation.createClip("clip " + std::to_string(clip), false);
        doc.animation.set([&](AnimationState& s) {
            for (int id = 0; id < 1000; ++id) {
                BoneKeys keys;
                // The second key differs by clip, from frame 20 to 29; clip 4 has keys at 0 and
                // 24.
                for (int frame : {0, 20 + clip}) {
                    Keyframe& k = keys[frame];
                    k.x = id * 0.5 + frame;
                    k.rotation = frame * 3.3 + id + clip;
                    k.easing = "easeInOut";
                }
                s.keyframes[id] = std::make_shared<const BoneKeys>(std::move(keys));
            }
        });
    }
    // Between the two keys in all ten clips, so applying a clip's pose has to interpolate.
    doc.animation.setFrame(10);
    int next = 0;
    for (auto _ : state) {
        // 3 and 10 share no factor, so the order 3, 6, 9, 2, 5, 8, 1, 4, 7, 0 visits every clip
        // and never switches to the one already shown.
        next = (next + 3) % 10;
        doc.history.captureSnapshot();
        doc.animation.setActiveClip(next);
        doc.animation.applyKeyframes();
        if (doc.history.state().past.size() == kHistoryLimit) {
            state.PauseTiming();
            doc.history.clearHistory();
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_SwitchClip_1000Bones_10Clips_2000KeysEach)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
