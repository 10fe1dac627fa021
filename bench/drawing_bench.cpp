// Redraw costs of the viewport scene and the timeline (a long clip's too), with the bare image draws of
// the same frame beside them as the floor.
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>

#include <cmath>
#include <functional>

#include "core/Document.h"
#include "core/Pose.h"
#include "render/DataUrl.h"
#include "render/ImageCache.h"
#include "render/PoolPainting.h"
#include "render/SceneRenderer.h"
#include "timeline/TimelineDrawing.h"
#include "viewport/ViewportInteraction.h"

namespace {

using namespace quorvant;

Blob image256(quint32 seed) {
    QImage image(256, 256, QImage::Format_ARGB32);
    QRandomGenerator rng(seed);
    image.fill(QColor::fromRgb(rng.generate() | 0xff000000u));
    QPainter(&image).fillRect(64, 64, 128, 128, QColor::fromRgb(rng.generate() | 0xff000000u));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return Blob(encodeDataUrl(png, "image/png"));
}

// `bones` bones in chains of ten spread over the view, `attachments` of them carrying a 256 × 256
// image each. The editor shows frame 10 in animate mode with the onion skin on. Keys at frames 0, 10
// and 20 turn `movingChains` chains' last bones (each with an attachment) or, with `allMove`, shift
// every chain's root, so that every bone moves between keys.
void buildRig(Document& doc, int bones, int attachments, int movingChains, bool allMove) {
    QRandomGenerator rng(5);
    for (int i = 0; i < bones; ++i) {
        Bone b;
        b.name = "bone_" + std::to_string(i);
        if (i % 10 == 0) {
            b.x = rng.bounded(1400) - 700;
            b.y = rng.bounded(800) - 400;
        } else {
            b.parentId = i - 1;
            b.x = 12;
            b.rotation = rng.bounded(30) - 15;
        }
        doc.skeleton.addBone(b);
    }
    doc.skeleton.saveSetupPose();
    std::vector<int> carriers;
    for (int c = 0; c < movingChains; ++c) carriers.push_back(c * 10 + 9);
    for (int i = 0; static_cast<int>(carriers.size()) < attachments && i < bones; ++i) {
        if (i % 10 != 9 || i / 10 >= movingChains) carriers.push_back(i * 3 % bones);
    }
    for (std::size_t k = 0; k < carriers.size(); ++k) {
        const int slot = doc.slots.addSlot(carriers[k], "slot_" + std::to_string(k)).id;
        Attachment a;
        a.name = "art";
        a.imageData = image256(static_cast<quint32>(k + 1));
        a.width = a.height = 256;
        a.scaleX = a.scaleY = 0.8;
        ImageCache::instance().loadNow(a.imageData);
        doc.slots.addAttachment(slot, a);
        doc.slots.setSlotAttachment(slot, "art");
    }
    for (int frame : {0, 10, 20}) {
        doc.animation.setFrame(frame);
        const auto& live = doc.skeleton.state().bones;
        for (int i = 0; i < bones; ++i) {
            const Bone& b = live[static_cast<std::size_t>(i)];
            LocalPose p;
            static_cast<PoseFields&>(p) = b.pose();
            if (allMove && i % 10 == 0) p.x += (frame - 10) * 2.0;
            else if (!allMove && i % 10 == 9 && i / 10 < movingChains) p.rotation += (frame - 10) * 3.0;
            else continue;
            doc.animation.insertKeyframe(i, p);
        }
    }
    doc.animation.setFrame(10);
    doc.animation.applyKeyframes();
    doc.editor.setMode("animate");
    doc.editor.setOnionSkinEnabled(true);
    doc.camera.setCanvasSize(1600, 1000);
}

// Redraws as the viewport makes them, keeping the onion-skin ghosts between redraws. With `stepFrames`
// every redraw shows the next frame (playback), so the ghosts are drawn afresh each time.
void redraw(benchmark::State& state, int bones, int attachments, int movingChains, bool allMove = false,
            bool stepFrames = false) {
    Document doc;
    buildRig(doc, bones, attachments, movingChains, allMove);
    QImage surface(1600, 1000, QImage::Format_ARGB32_Premultiplied);
    GhostLayer ghosts;
    const auto draw = [&] {
        ghosts.setSources(doc.skeleton.shared(), doc.animation.shared(), doc.slots.shared());
        paintScene(surface, SceneInputs{doc.editor.state(),
                                        doc.skeleton.state(),
                                        doc.animation.state(),
                                        doc.camera.state(),
                                        doc.slots.state(),
                                        std::nullopt,
                                        nullptr,
                                        {},
                                        &ghosts});
    };
    draw();  // outline rings are built on the first redraw and reused after it
    int frame = 10;
    for (auto _ : state) {
        if (stepFrames) {
            state.PauseTiming();
            frame = frame == 19 ? 1 : frame + 1;  // between keys, where the ghosts show
            doc.animation.setFrame(frame);
            doc.animation.applyKeyframes();
            state.ResumeTiming();
        }
        draw();
    }
}

// 30 of the 300 attachments move between the neighbouring keys: their ghosts are drawn too. The view
// redraws (hover, selection) with the frame and the document as they were.
void BM_SceneRedraw_1000Bones_300Attachments_Onion(benchmark::State& state) { redraw(state, 1000, 300, 30); }
BENCHMARK(BM_SceneRedraw_1000Bones_300Attachments_Onion)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same while playing: a new frame on every redraw, so the ghosts are drawn every time.
void BM_SceneRedraw_1000Bones_300Attachments_OnionNewFrame(benchmark::State& state) { redraw(state, 1000, 300, 30, false, true); }
BENCHMARK(BM_SceneRedraw_1000Bones_300Attachments_OnionNewFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every bone moves: both ghosts draw all 300 attachments again, with their outlines.
void BM_SceneRedraw_1000Bones_300Attachments_OnionAllMoving(benchmark::State& state) { redraw(state, 1000, 300, 0, true); }
BENCHMARK(BM_SceneRedraw_1000Bones_300Attachments_OnionAllMoving)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: the same frame's 300 attachments as transformed image draws, nothing else.
void BM_BareImageDraws_300(benchmark::State& state) {
    Document doc;
    buildRig(doc, 1000, 300, 30, false);
    const auto& bones = doc.skeleton.state().bones;
    updateWorldTransforms(bones);
    struct Draw {
        QPointF pivot;
        double rotation;
        QImage image;
        QRectF rect;
    };
    std::vector<Draw> draws;
    for (const Slot& slot : doc.slots.state().slots) {
        const Attachment* a = doc.slots.state().activeAttachment(slot);
        const Bone* b = doc.skeleton.state().findBone(slot.boneId);
        const Point p = doc.camera.state().worldToScreen(b->_wx, b->_wy);
        const double size = 256 * 0.8 * 0.5;
        draws.push_back({QPointF(p.x, p.y), b->_wrot + a->rotation, *ImageCache::instance().find(a->imageData),
                         QRectF(-size / 2, -size / 2, size, size)});
    }
    QImage surface(1600, 1000, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        paintOnPoolThread([&] {
            QPainter painter(&surface);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            for (const Draw& d : draws) {
                painter.save();
                painter.translate(d.pivot);
                painter.rotate(d.rotation);
                painter.drawImage(d.rect, d.image);
                painter.restore();
            }
        });
    }
}
BENCHMARK(BM_BareImageDraws_300)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SceneRedraw_TypicalRig_50Bones_30Attachments(benchmark::State& state) { redraw(state, 50, 30, 2); }
BENCHMARK(BM_SceneRedraw_TypicalRig_50Bones_30Attachments)->Unit(benchmark::kMillisecond)->UseRealTime();

// `count` timeline rows: bones named bone_N, each with the keys `fill` gives it.
struct TimelineRows {
    std::vector<Bone> bones;
    KeyframeMap keys;
};
TimelineRows timelineRows(int count, const std::function<void(int bone, BoneKeys& keys)>& fill) {
    TimelineRows rows;
    rows.bones.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        rows.bones[static_cast<std::size_t>(i)].id = i;
        rows.bones[static_cast<std::size_t>(i)].name = "bone_" + std::to_string(i);
        auto m = std::make_shared<BoneKeys>();
        fill(i, *m);
        rows.keys[i] = m;
    }
    return rows;
}

void BM_DrawTimeline_200Bones_2000Keys(benchmark::State& state) {
    const char* easings[] = {"linear", "easeIn", "easeOut", "easeInOut"};
    const auto [bones, keys] = timelineRows(200, [&](int i, BoneKeys& m) {
        for (int k = 0; k < 10; ++k) m[k * 6 + i % 6].easing = easings[(i + k) % 4];
    });
    const std::vector<Skin> skins{Skin{0, "default", "#7c3aed", {}}};
    const std::vector<KeyRef> selected{{3, 6}, {4, 12}};
    const std::vector<BoneId> selectedBones{3};
    AudioLane audio{true, "voice.mp3", 4, 50, std::vector<double>(240, 0.5)};
    const TimelineGeometry g{1600, 60, true};
    const double height = g.height(200);
    QImage surface(1600, static_cast<int>(height), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        paintOnPoolThread([&] {
            QPainter painter(&surface);
            drawTimeline(painter, TimelineInputs{1600, height, bones, skins, keys, selected, 24, 60, 3, selectedBones, audio});
        });
    }
}
BENCHMARK(BM_DrawTimeline_200Bones_2000Keys)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 100,000-frame clip: 200 bones with a key every 200 frames (100,000 keys), drawn zoomed all the way
// out (`zoom` 0, the smallest spacing) or in (16), scrolled to the clip's middle. Only what is in view
// may cost: frames, ticks and keys off screen are never visited.
void drawLongTimeline(benchmark::State& state, double zoom) {
    constexpr int kFrames = 100'000;
    const char* easings[] = {"linear", "easeIn", "stepped", "bezier"};
    const auto [bones, keys] = timelineRows(200, [&](int i, BoneKeys& m) {
        for (int f = i; f <= kFrames; f += 200) m[f].easing = easings[(i + f) % 4];
    });
    const std::vector<Skin> skins{Skin{0, "default", "#7c3aed", {}}};
    const std::vector<KeyRef> selected{{3, 50'003}, {4, 50'204}};
    const std::vector<BoneId> selectedBones{3};
    AudioLane audio{true, "voice.mp3", 4, 90'000, std::vector<double>(240, 0.5)};
    TimelineGeometry g{1600, kFrames, true, zoom};
    g.scrollX = g.contentWidth() / 2;
    const double height = 600;
    QImage surface(1600, static_cast<int>(height), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        paintOnPoolThread([&] {
            QPainter painter(&surface);
            drawTimeline(painter, TimelineInputs{1600, height, bones, skins, keys, selected, 50'000, kFrames, 3, selectedBones,
                                                 audio, zoom, g.scrollX, 0});
        });
    }
    state.counters["frames_in_view"] = (1600 - kLabelWidth) / g.frameSpacing();
}
void BM_DrawTimeline_100000Frames_ZoomedOut(benchmark::State& state) { drawLongTimeline(state, 0); }
BENCHMARK(BM_DrawTimeline_100000Frames_ZoomedOut)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_DrawTimeline_100000Frames_ZoomedIn(benchmark::State& state) { drawLongTimeline(state, kMaxTimelineZoom); }
BENCHMARK(BM_DrawTimeline_100000Frames_ZoomedIn)->Unit(benchmark::kMillisecond)->UseRealTime();

// One pointer move while dragging a bone of a 1,000-bone rig with the move tool: the gesture's store
// updates alone, and followed by the redraw the viewport then makes.
void moveDrag(benchmark::State& state, bool redrawToo) {
    Document doc;
    buildRig(doc, 1000, 300, 30, false);
    doc.editor.setMode("setup");
    doc.editor.setOnionSkinEnabled(false);
    doc.editor.setTool("move");
    ViewportInteraction interaction(doc, {});
    updateWorldTransforms(doc.skeleton.state().bones);
    const Bone& target = doc.skeleton.state().bones[500];
    const Point origin = doc.camera.state().worldToScreen(target._wx, target._wy);
    interaction.press(origin, PointerButton::Primary);
    interaction.move(origin);  // the press selected the bone; a second press drags it
    interaction.release(origin);
    interaction.press(origin, PointerButton::Primary);
    QImage surface(1600, 1000, QImage::Format_ARGB32_Premultiplied);
    int step = 0;
    for (auto _ : state) {
        interaction.move({origin.x + (step % 40), origin.y + (step % 17)});
        ++step;
        if (redrawToo) {
            paintScene(surface, SceneInputs{doc.editor.state(),
                                            doc.skeleton.state(),
                                            doc.animation.state(),
                                            doc.camera.state(),
                                            doc.slots.state(),
                                            std::nullopt,
                                            nullptr,
                                            {}});
        }
    }
    interaction.release(origin);
}
void BM_DragMoveEvent_1000Bones(benchmark::State& state) { moveDrag(state, false); }
BENCHMARK(BM_DragMoveEvent_1000Bones)->Unit(benchmark::kMicrosecond)->UseRealTime();
void BM_DragMoveEventWithRedraw_1000Bones(benchmark::State& state) { moveDrag(state, true); }
BENCHMARK(BM_DragMoveEventWithRedraw_1000Bones)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
