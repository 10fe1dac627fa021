/*
 * Turns a document into the plain inputs of an export and answers the questions asked before and
 * around drawing. The inputs are taken from the document once, and the later steps read only them:
 * frame counts and limits, the range to draw, the mapping from world to picture, and the decoding
 * of images. The mapping starts as the camera's view and may then be fitted around everything
 * shown, which needs every frame posed. Separate helpers encode a picture as PNG and tell which
 * bones have a usable place in the hierarchy.
 */
#include "export/Export.h"

#include <QBuffer>
#include <QImageWriter>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <set>
#include <unordered_map>

#include "core/ModeSwitch.h"
#include "core/Pose.h"
#include "core/QuotedName.h"
#include "render/ImageCache.h"

namespace quorvant {

namespace {

// The bones in their setup pose, whatever the editor shows: in setup mode the bones' own values; in
// animate mode, where they show the current frame of the shown clip, each bone's setup-pose entry (a
// bone without one keeps its values). Bones a clip does not key stand there in every export of it.
std::vector<Bone> setupPoseBones(const Document& doc) {
    const SkeletonState& sk = doc.skeleton.state();
    std::vector<Bone> bones = sk.bones;
    if (doc.editor.state().mode != "animate") return bones;
    for (Bone& b : bones) {
        if (const auto entry = sk.setupPose.find(b.id); entry != sk.setupPose.end()) b.setPose(entry->second);
    }
    return bones;
}

}  // namespace

// Without `clip` the active clip is taken. Camera and background come from the document's current
// state, whichever clip is asked for.
ExportInputs exportInputsFrom(const Document& doc, std::optional<int> clip) {
    ExportInputs in;
    in.bones = setupPoseBones(doc);
    in.slots = doc.slots.state().slots;
    in.attachments = doc.slots.state().attachments;
    const AnimationState& an = doc.animation.state();
    ClipContent content = an.contentOf(clip.value_or(an.activeClip));
    in.keyframes = std::move(content.keyframes);
    // Setup edits reach the keys when animate mode is entered: in setup mode the export takes the keys
    // as they will be then, so that it is the same in either mode.
    if (doc.editor.state().mode != "animate") shiftKeyframeMap(in.keyframes, pendingSetupEdits(doc.skeleton.state()));
    in.duration = content.duration;
    in.fps = content.fps;
    in.audioData = std::move(content.audioData);
    in.audioVolume = content.audioVolume;
    in.audioOffsetFrames = content.audioOffsetFrames;
    in.cameraX = doc.camera.state().x;
    in.cameraY = doc.camera.state().y;
    in.cameraZoom = doc.camera.state().zoom;
    in.backgroundImage = doc.editor.state().backgroundImage;
    return in;
}

// Empty when no bone has a key. Each map is ordered by frame, so its last entry is its highest
// key; the first one found seeds the maximum, which keeps negative frames right.
std::optional<long long> lastKeyFrame(const ExportInputs& in) {
    std::optional<long long> last;
    for (const auto& [id, keys] : in.keyframes) {
        if (keys && !keys->empty()) last = std::max<long long>(last.value_or(keys->rbegin()->first), keys->rbegin()->first);
    }
    return last;
}

// Frames count from 0, so a last key at frame 24 gives 25 frames, whatever the duration says. The
// duration counts only when there are no keys or all lie before frame 0, and the answer is never
// below 1.
long long exportFrameCount(const ExportInputs& in) {
    const std::optional<long long> last = lastKeyFrame(in);
    return std::max<long long>(1, last && *last >= 0 ? *last + 1 : in.duration);
}

Status checkExportFrames(long long frames, std::size_t clips, std::optional<long long> lastKey) {
    if (frames <= kMaxExportFrames) return ok();
    std::string error = (clips > 1 ? "The clips are too long to export: " : "The clip is too long to export: ") +
                        std::to_string(frames) + (clips > 1 ? " frames together" : " frames") + ", at most " +
                        std::to_string(kMaxExportFrames);
    // The key is named only when it accounts for the count; a length taken from the duration or
    // summed over clips normally does not match it.
    if (lastKey && *lastKey + 1 == frames) error += " (its last key is at frame " + std::to_string(*lastKey) + ")";
    return Error{std::move(error)};
}

Status checkExportRate(int fps, const std::optional<std::string>& clipName) {
    if (fps <= kMaxExportFps) return ok();
    return Error{(clipName ? "The clip " + quotedName(*clipName) : std::string("The clip")) + " plays at " + std::to_string(fps) +
                 " frames a second; an export takes at most " + std::to_string(kMaxExportFps)};
}

Status checkFrameExport(const ExportInputs& in) {
    if (Status fits = checkExportFrames(exportFrameCount(in), 1, lastKeyFrame(in)); !fits) return fits;
    return checkExportRate(in.fps);
}

// `part` counts from 1. Each part ends where the next begins, so the parts cover all frames
// without gap or overlap: 10 frames in 3 parts give 0-2, 3-5 and 6-9. The products are taken in
// long long because they could overflow an int.
std::optional<FrameRange> partRange(int count, int part, int parts) {
    if (parts < 1 || part < 1 || part > parts || count < 1) return std::nullopt;
    const long long first = static_cast<long long>(part - 1) * count / parts;
    const long long end = static_cast<long long>(part) * count / parts;
    // With more parts than frames some parts are empty: of 2 frames in 3 parts, part 1 gets none.
    if (end <= first) return std::nullopt;
    return FrameRange{static_cast<int>(first), static_cast<int>(end - 1)};
}

// Cuts the wanted range to the frames that exist. Nothing is left when it lies wholly outside them
// or when `count` is 0, since the full range is then 0 to -1.
std::optional<FrameRange> exportRange(int count, const std::optional<FrameRange>& wanted) {
    FrameRange range{0, count - 1};
    if (wanted) {
        range.first = std::max(range.first, wanted->first);
        range.last = std::min(range.last, wanted->last);
    }
    if (range.first > range.last) return std::nullopt;
    return range;
}

// Two steps: the camera's view first, then a scaling about the fitted centre, which lands in the
// middle of the picture. With width 800, cameraX 100 and zoom 2, x = 150 gives cx = 500; with
// centreX 400 and scale 0.5 the result is 450.
QPointF FrameMapping::map(double x, double y) const {
    const double cx = width / 2.0 + (x - cameraX) * zoom;
    const double cy = height / 2.0 + (y - cameraY) * zoom;
    return {width / 2.0 + (cx - centreX) * scale, height / 2.0 + (cy - centreY) * scale};
}

// Scale 1 about the picture's own middle makes the second step of map() change nothing.
FrameMapping cameraMapping(const ExportInputs& in, int width, int height) {
    return FrameMapping{width, height, in.cameraX, in.cameraY, in.cameraZoom, 1, width / 2.0, height / 2.0};
}

namespace {

// The slots that draw: in list order, those whose attachment exists and whose bone is there.
template <class Visit>
void forEachShown(const ExportInputs& in, const std::vector<Bone>& posed, Visit&& visit) {
    for (const Slot& slot : in.slots) {
        if (!slot.attachmentName) continue;
        auto bone = std::find_if(posed.begin(), posed.end(), [&](const Bone& b) { return b.id == slot.boneId; });
        if (bone == posed.end()) continue;
        auto a = std::find_if(in.attachments.begin(), in.attachments.end(),
                              [&](const Attachment& x) { return x.slotId == slot.id && x.name == *slot.attachmentName; });
        if (a != in.attachments.end()) visit(*a, *bone);
    }
}

}  // namespace

// The box is measured over all frames with the plain camera mapping, so one fixed framing holds
// the whole clip. Scale and centre are set only afterwards, because map() uses them while
// measuring.
FrameMapping fitToFrame(const ExportInputs& in, int frameCount, int width, int height) {
    FrameMapping m = cameraMapping(in, width, height);
    double minX = std::numeric_limits<double>::infinity(), minY = minX;
    // The box starts inside out: if nothing is shown its size stays infinite, and the finite check
    // below returns the camera view.
    double maxX = -minX, maxY = -minX;
    for (int n = 0; n < frameCount; ++n) {
        const std::vector<Bone> posed = samplePose(in.bones, in.keyframes, n);
        forEachShown(in, posed, [&](const Attachment& a, const Bone& bone) {
            const QPointF pivot = m.map(bone._wx, bone._wy);
            const double theta = (bone._wrot + a.rotation) * std::numbers::pi / 180;
            const double c = std::cos(theta), s = std::sin(theta);
            // Half the drawn size. The sign of a scale only mirrors, so it is dropped here and
            // applied to the offset instead; the offset does not grow with the scale.
            const double hw = a.width * std::fabs(a.scaleX * bone.scaleX) * m.zoom * 0.5 / 2;
            const double hh = a.height * std::fabs(a.scaleY * bone.scaleY) * m.zoom * 0.5 / 2;
            // A mirrored attachment is drawn at its mirrored offset, so its rectangle is taken there.
            const double fx = a.scaleX * bone.scaleX < 0 ? -1 : 1, fy = a.scaleY * bone.scaleY < 0 ? -1 : 1;
            const double ox = a.x * m.zoom * fx, oy = a.y * m.zoom * fy;
            // A turned rectangle reaches furthest at its corners, so the four of them, rotated
            // about the bone's pivot, are enough.
            for (double sx : {-1.0, 1.0}) {
                for (double sy : {-1.0, 1.0}) {
                    const double lx = ox + sx * hw, ly = oy + sy * hh;
                    const double x = pivot.x() + lx * c - ly * s;
                    const double y = pivot.y() + lx * s + ly * c;
                    minX = std::min(minX, x);
                    maxX = std::max(maxX, x);
                    minY = std::min(minY, y);
                    maxY = std::max(maxY, y);
                }
            }
        });
    }
    const double bw = maxX - minX, bh = maxY - minY;
    if (!std::isfinite(bw) || !std::isfinite(bh) || !(bw > 0) || !(bh > 0)) return m;  // the camera view unchanged
    // The tighter direction decides, with 4% left free on each side: a 400 by 460 box in a 1000 by
    // 500 picture allows 2.3 and 1, so the scale is 1. A side under one pixel counts as one, which
    // limits the enlargement.
    double scale = std::min(width * 0.92 / std::max(1.0, bw), height * 0.92 / std::max(1.0, bh));
    if (!std::isfinite(scale) || !(scale > 0)) scale = 1;
    m.scale = scale;
    m.centreX = (minX + maxX) / 2;
    m.centreY = (minY + maxY) / 2;
    return m;
}

// An empty answer means success; otherwise it holds the first attachment whose image did not load.
// That pointer leads into `in.attachments`, so `in` must outlive it.
std::optional<const Attachment*> preloadImages(const ExportInputs& in) {
    ImageCache& cache = ImageCache::instance();
    std::set<const void*> done;
    for (const Attachment& a : in.attachments) {
        // Attachments sharing one payload are loaded once, and those without image data are passed
        // over, not counted as failures.
        if (a.imageData.isEmpty() || !done.insert(a.imageData.payload().get()).second) continue;
        if (!cache.loadNow(a.imageData)) return &a;
    }
    return std::nullopt;
}

FrameRig rigOf(const ExportInputs& in) { return FrameRig{in.bones, in.keyframes, in.slots, in.attachments}; }

Framing framingOf(const FrameMapping& m) {
    // The mapping is captured by value, so the framing does not depend on `m` staying alive.
    return Framing{[m](double x, double y) { return m.map(x, y); }, m.drawZoom()};
}

std::optional<QByteArray> encodePng(const QImage& image) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    // zlib's fastest level (Qt maps quality 80 to it): files a little larger, written several times
    // faster, read by any decoder.
    writer.setQuality(80);
    if (!writer.write(image) || png.isEmpty()) return std::nullopt;
    return png;
}

// False for a bone whose parent is missing and for the members of a parent cycle. Bones hanging
// below such a bone are still true, since their own parent exists.
std::vector<bool> placedBones(const std::vector<Bone>& bones) {
    std::unordered_map<BoneId, std::size_t> index;
    for (std::size_t i = 0; i < bones.size(); ++i) index.emplace(bones[i].id, i);
    enum : int { kUnknown, kPlaced, kKept };
    std::vector<int> state(bones.size(), kUnknown);
    for (std::size_t start = 0; start < bones.size(); ++start) {
        std::vector<std::size_t> walk;
        std::unordered_map<std::size_t, std::size_t> positionInWalk;
        std::size_t at = start;
        // Climbs from parent to parent until it meets a bone already settled by an earlier walk,
        // so each bone is walked only once.
        while (state[at] == kUnknown) {
            if (const auto again = positionInWalk.find(at); again != positionInWalk.end()) {
                // Only the part from the repeated bone on is the cycle. If 0 hangs from 1, 1 from
                // 2 and 2 from 1, the walk is 0, 1, 2 and bone 1 repeats: 1 and 2 are kept, while
                // 0 becomes placed below.
                for (std::size_t k = again->second; k < walk.size(); ++k) state[walk[k]] = kKept;  // the cycle
                break;
            }
            positionInWalk.emplace(at, walk.size());
            walk.push_back(at);
            const auto& parent = bones[at].parentId;
            if (!parent) break;
            const auto found = index.find(*parent);
            if (found == index.end()) {
                state[at] = kKept;  // an orphan
                break;
            }
            at = found->second;
        }
        for (std::size_t i : walk) {
            if (state[i] == kUnknown) state[i] = kPlaced;
        }
    }
    std::vector<bool> out(bones.size());
    for (std::size_t i = 0; i < bones.size(); ++i) out[i] = state[i] == kPlaced;
    return out;
}

}  // namespace quorvant
