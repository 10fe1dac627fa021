// What the three exports (sprite sheet, PNG sequence, video) share: their inputs, copied from the
// document when an export starts; the exported frame count; the fit of the whole animation into the
// frame and what renderFrame draws a frame from; progress and cancelling.
#pragma once

#include <QImage>
#include <QPainter>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/Document.h"
#include "core/Pose.h"
#include "core/Result.h"
#include "export/Limits.h"
#include "render/RenderFrame.h"

namespace quorvant {

// A copy of everything an export reads, taken when it starts: the editor may change the document
// meanwhile without touching the export.
struct ExportInputs {
    std::vector<Bone> bones;  // in the setup pose, whatever clip, frame and mode the editor shows
    std::vector<Slot> slots;
    std::vector<Attachment> attachments;
    KeyframeMap keyframes;
    int duration = 60;
    int fps = 24;
    double cameraX = 0;
    double cameraY = 0;
    double cameraZoom = 1;
    int frameWidth = 512;
    int frameHeight = 512;
    bool includeBackground = false;  // the PNG sequence's; the video always draws a background
    Blob backgroundImage;
    // The clip's preview audio, which the video carries.
    Blob audioData;
    double audioVolume = 0.8;
    int audioOffsetFrames = 0;
};
// The active clip's export, or clip `clip`'s: the same whatever frame and mode the editor shows.
ExportInputs exportInputsFrom(const Document& doc, std::optional<int> clip = std::nullopt);

// Frames first..last (inclusive) of an export; the whole animation by default.
struct FrameRange {
    int first = 0;
    int last = 0;
};

// Told the frames done so far and the total; answers false to stop the export. Called from the
// export's own threads.
using ExportProgress = std::function<bool(int done, int total)>;

// `work()`, or the error "The export ran out of memory" when an allocation in it fails: every export
// runs through it, so that a file too large for the machine ends as an export error, not a crash.
template <class Work>
auto guardedExport(Work&& work) -> decltype(work()) {
    return unlessOutOfMemory("The export", std::forward<Work>(work));
}

// The error of an export stopped by its progress callback: callers say nothing about it.
inline constexpr const char* kExportCancelled = "Export cancelled";

// Sprite sheet and PNG sequence: the largest key frame + 1, else the duration; at least 1. Counted in 64
// bits, as a key may stand at any frame a file gives.
long long exportFrameCount(const ExportInputs& in);
// Whether an export of `frames` frames (all it renders or fits over, of `clips` clips together) is within
// kMaxExportFrames: ok, or the refusal in words, naming the frame of `lastKey` when the frames run to it.
Status checkExportFrames(long long frames, std::size_t clips = 1, std::optional<long long> lastKey = std::nullopt);
// Whether a clip (`clipName`, when the export has several) at `fps` frames a second is within
// kMaxExportFps: ok, or the refusal in words.
Status checkExportRate(int fps, const std::optional<std::string>& clipName = std::nullopt);
// Both for the sprite sheet or PNG sequence export of `in` (exportFrameCount frames).
Status checkFrameExport(const ExportInputs& in);
// The frame of the last key of `in` (of any bone), when it has keys.
std::optional<long long> lastKeyFrame(const ExportInputs& in);
// The range to export: all `count` frames, or `wanted` clamped into them (nothing when it holds none).
std::optional<FrameRange> exportRange(int count, const std::optional<FrameRange>& wanted);
// Part `part` (1-based) of `count` frames split into `parts` nearly equal consecutive ranges, as the
// tasks of a job array render them; nothing when that part holds no frame.
std::optional<FrameRange> partRange(int count, int part, int parts);

// For each bone, whether the editor places it under its parent: all but orphans (a parent that is not
// there) and the members of a parent cycle, which keep the world placement they have. Bones below
// those are placed from them.
std::vector<bool> placedBones(const std::vector<Bone>& bones);

// Where world points land in a frame: the camera mapping, then the fit's scale about its centre.
struct FrameMapping {
    int width = 0;
    int height = 0;
    double cameraX = 0, cameraY = 0, zoom = 1;
    double scale = 1;
    double centreX = 0, centreY = 0;  // in camera-mapped frame pixels

    QPointF map(double x, double y) const;
    double drawZoom() const { return zoom * scale; }
};
// The camera mapping alone: the camera point at the frame's centre.
FrameMapping cameraMapping(const ExportInputs& in, int width, int height);
// The camera mapping scaled and centred so that the attachments of frames 0..frameCount-1 fill 92 %
// of the frame; the camera view unchanged when nothing is visible.
FrameMapping fitToFrame(const ExportInputs& in, int frameCount, int width, int height);

// Loads every attachment image (each distinct one once) into the image cache; false on the first
// that does not decode, with its attachment.
std::optional<const Attachment*> preloadImages(const ExportInputs& in);

// What renderFrame draws a frame of `in` from, and the framing of mapping `m` (nothing under the rig).
FrameRig rigOf(const ExportInputs& in);
Framing framingOf(const FrameMapping& m);

// PNG bytes of a frame, written with the fast settings every export uses (files any decoder reads).
std::optional<QByteArray> encodePng(const QImage& image);

// Runs `work(n)` for every n of `range` on all cores, giving each thread its own state made by
// `makeState`; stops early (and answers false) when `work` answers false for some frame.
template <class State>
bool forEachFrameInParallel(const FrameRange& range, const std::function<State()>& makeState,
                            const std::function<bool(State&, int frame)>& work);

}  // namespace quorvant

#include "export/ExportParallel.h"
