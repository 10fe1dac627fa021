#include "export/Lottie.h"

#include <QBuffer>
#include <QImage>

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <set>
#include <unordered_map>

#include "core/Pose.h"
#include "core/QuotedName.h"
#include "export/RuntimePoses.h"
#include "render/DataUrl.h"
#include "render/ImageCache.h"

namespace quorvant {

namespace {

constexpr double kDegToRad = std::numbers::pi / 180.0;

// One Lottie keyframe: its time, its value, and the curve of the segment that starts at it.
struct LottieKey {
    double t = 0;
    std::vector<double> value;
    bool hold = false;
    BezierCurve curve{0, 0, 1, 1};  // linear
};
using Track = std::vector<LottieKey>;

// The handles that reproduce an easing exactly: t³ and its mirror are cubic beziers; "easeInOut" is
// split at the segment's middle into those two (see keyedTrack).
std::optional<BezierCurve> handlesFor(const Keyframe& key) {
    const std::string easing = key.easing.value_or("linear");
    if (easing == "easeIn") return BezierCurve{1.0 / 3, 0, 2.0 / 3, 0};
    if (easing == "easeOut") return BezierCurve{1.0 / 3, 1, 2.0 / 3, 1};
    if (easing == "bezier" && key.curve) return key.curve;
    return BezierCurve{0, 0, 1, 1};
}

// A number to four decimals, never null in the file: beyond 1e15 a double has no decimals to drop
// (and scaling it first could overflow). Nothing non-finite comes from a document's numbers (they are
// bounded where read), but a guard costs nothing.
double rounded(double v) {
    if (!std::isfinite(v)) return 0;
    const double r = std::fabs(v) < 1e15 ? std::round(v * 1e4) / 1e4 : v;
    return r == 0 ? 0 : r;  // no "-0"
}

Json numbers(const std::vector<double>& values) {
    Json out = Json::array();
    for (double v : values) out.push_back(rounded(v));
    return out;
}

// The property: static when every key holds the same value, else its keyframes.
Json property(const Track& track, bool scalar) {
    bool same = true;
    for (const LottieKey& k : track) same = same && k.value == track.front().value;
    if (same) {
        const Json value = numbers(track.front().value);
        return Json{{"a", 0}, {"k", scalar ? value[0] : value}};
    }
    Json keys = Json::array();
    for (std::size_t i = 0; i < track.size(); ++i) {
        const LottieKey& k = track[i];
        Json key = Json{{"t", rounded(k.t)}, {"s", numbers(k.value)}};
        if (i + 1 < track.size()) {
            if (k.hold) {
                key["h"] = 1;
            } else {
                key["o"] = Json{{"x", rounded(k.curve[0])}, {"y", rounded(k.curve[1])}};
                key["i"] = Json{{"x", rounded(k.curve[2])}, {"y", rounded(k.curve[3])}};
            }
        }
        keys.push_back(std::move(key));
    }
    return Json{{"a", 1}, {"k", keys}};
}

// One clip on the Lottie timeline: its poses, where it starts, and how many Lottie frames one of its
// frames lasts (1, unless its frame rate differs from the first clip's, which sets the file's).
struct TimedClip {
    const ClipPoses* poses = nullptr;
    double start = 0;
    double step = 1;

    int frames() const { return poses->frames; }
    double time(double frame) const { return start + frame * step; }
    const PosedBone& at(int frame, std::size_t bone) const { return poses->at(frame, bone); }
    const BoneKeys* keysOf(BoneId id) const { return poses->keysOf(id); }
};

using ValueAt = std::function<std::vector<double>(int frame)>;

// A clip's part of a track from the bone's keys: one Lottie keyframe per key with the key's easing,
// the value held before the first key and after the last. `value` must be affine in the key's values
// (it is then exact between the keys too).
void bakedTrack(Track& out, const TimedClip& clip, const ValueAt& value, bool holdBetween = false);

void keyedTrack(Track& out, const TimedClip& clip, const BoneKeys* keys, const ValueAt& value) {
    // Keys before the clip's start shape its first frames: those clips are baked.
    if (keys && !keys->empty() && keys->begin()->first < 0) return bakedTrack(out, clip, value);
    std::vector<std::pair<int, const Keyframe*>> inClip;
    if (keys) {
        for (const auto& [frame, key] : *keys) {
            if (frame >= 0 && frame < clip.frames()) inClip.push_back({frame, &key});
        }
    }
    if (inClip.empty() || inClip.front().first > 0)
        out.push_back({clip.start, value(inClip.empty() ? 0 : inClip.front().first), true});
    for (std::size_t i = 0; i < inClip.size(); ++i) {
        const auto [frame, key] = inClip[i];
        LottieKey k{clip.time(frame), value(frame)};
        const bool last = i + 1 == inClip.size();
        const std::string easing = key->easing.value_or("linear");
        if (last || easing == "stepped") {
            k.hold = true;
            out.push_back(std::move(k));
            continue;
        }
        const int next = inClip[i + 1].first;
        if (easing == "easeInOut") {
            // 4t³ up to the middle, its mirror after: each half is t³ (or its mirror) on its own span.
            k.curve = BezierCurve{1.0 / 3, 0, 2.0 / 3, 0};
            std::vector<double> middle = value(frame);
            const std::vector<double> end = value(next);
            for (std::size_t d = 0; d < middle.size(); ++d) middle[d] = (middle[d] + end[d]) / 2;
            out.push_back(std::move(k));
            out.push_back({clip.time((frame + next) / 2.0), std::move(middle), false, BezierCurve{1.0 / 3, 1, 2.0 / 3, 1}});
            continue;
        }
        k.curve = *handlesFor(*key);
        out.push_back(std::move(k));
    }
}

// A clip's part of a track baked: a keyframe on every frame, linear between them, the last held.
void bakedTrack(Track& out, const TimedClip& clip, const ValueAt& value, bool holdBetween) {
    const std::size_t first = out.size();
    for (int f = 0; f < clip.frames(); ++f) {
        std::vector<double> v = value(f);
        // Runs of one value need their ends only.
        if (out.size() > first + 1 && out.back().value == v && out[out.size() - 2].value == v) out.pop_back();
        out.push_back({clip.time(f), std::move(v), holdBetween});
    }
    out.back().hold = true;
}

bool constantOverClip(const TimedClip& clip, const ValueAt& value) {
    const std::vector<double> first = value(0);
    for (int f = 1; f < clip.frames(); ++f) {
        if (value(f) != first) return false;
    }
    return true;
}

struct Asset {
    std::string id;
    int width = 0, height = 0;
    std::string dataUrl;
};

Json layerBase(int index, int type, const std::string& name, int frames) {
    return Json{{"ddd", 0}, {"ind", index}, {"ty", type},   {"nm", name}, {"sr", 1},
                {"ao", 0},  {"ip", 0},      {"op", frames}, {"st", 0},    {"bm", 0}};
}

// Layer numbers: the root (the framing) is 1, bone i is 2 + i, images follow.
constexpr int kRootLayer = 1;
int boneLayer(std::size_t i) { return static_cast<int>(i) + 2; }

// The attachments the slots show.
std::set<const Attachment*> shownAttachments(const ExportInputs& base) {
    std::set<const Attachment*> shown;
    for (const Slot& slot : base.slots) {
        if (!slot.attachmentName) continue;
        for (const Attachment& a : base.attachments) {
            if (a.slotId == slot.id && a.name == *slot.attachmentName) {
                shown.insert(&a);
                break;
            }
        }
    }
    return shown;
}

// The images the shown attachments show, each distinct one once, as PNG data URLs.
struct Assets {
    std::vector<Asset> list;
    std::unordered_map<const Attachment*, std::size_t> ofAttachment;
};
Result<Assets> embeddedImages(const ExportInputs& base, const std::set<const Attachment*>& shown) {
    Assets assets;
    std::unordered_map<std::string_view, std::size_t> assetOf;  // by the image's data URL
    ImageCache& cache = ImageCache::instance();
    for (const Attachment& a : base.attachments) {
        if (a.imageData.isEmpty() || !shown.contains(&a)) continue;
        const std::string_view key = a.imageData.str();
        auto found = assetOf.find(key);
        if (found == assetOf.end()) {
            const auto image = cache.loadNow(a.imageData);
            if (!image || image->isNull()) return Error{"Failed to load image for Lottie export: " + terminalSafe(a.name)};
            Asset asset{"image_" + std::to_string(assets.list.size()), image->width(), image->height(), {}};
            if (a.imageData.mediaType() == "image/png") {
                asset.dataUrl = a.imageData.str();
            } else {
                const auto png = encodePng(image->convertToFormat(QImage::Format_ARGB32));
                if (!png) return Error{"Failed to encode image for Lottie export: " + terminalSafe(a.name)};
                asset.dataUrl = encodeDataUrl(*png, "image/png");
            }
            found = assetOf.emplace(key, assets.list.size()).first;
            assets.list.push_back(std::move(asset));
        }
        assets.ofAttachment[&a] = found->second;
    }
    return assets;
}

// The images drawn, in the editor's drawing order (bones in list order, each bone's slots in list
// order), each with its bone's index.
std::vector<std::pair<const Attachment*, std::size_t>> drawnImages(const ExportInputs& base, const Assets& assets) {
    std::vector<std::pair<const Attachment*, std::size_t>> drawn;
    std::unordered_map<BoneId, std::vector<const Slot*>> slotsByBone;
    for (const Slot& s : base.slots) {
        if (s.attachmentName) slotsByBone[s.boneId].push_back(&s);
    }
    for (std::size_t i = 0; i < base.bones.size(); ++i) {
        const auto it = slotsByBone.find(base.bones[i].id);
        if (it == slotsByBone.end()) continue;
        for (const Slot* slot : it->second) {
            for (const Attachment& a : base.attachments) {
                if (a.slotId == slot->id && a.name == *slot->attachmentName) {
                    if (assets.ofAttachment.contains(&a)) drawn.push_back({&a, i});
                    break;
                }
            }
        }
    }
    return drawn;
}

// The image layer of attachment `a` on bone `b`: its bone's scale and its offset, which turns with the
// attachment and mirrors with the sign of the scale product.
Json imageLayer(const Attachment& a, std::size_t b, const Asset& asset, const std::vector<Bone>& bones,
                const std::vector<TimedClip>& timed, int index, int total) {
    const double kx = 0.5 * a.width / std::max(1, asset.width) * 100;
    const double ky = 0.5 * a.height / std::max(1, asset.height) * 100;
    const double rad = a.rotation * kDegToRad;
    Track position, scaling;
    for (const TimedClip& clip : timed) {
        const BoneKeys* keys = clip.keysOf(bones[b].id);
        keyedTrack(scaling, clip, keys, [&](int f) {
            const PosedBone& bone = clip.at(f, b);
            return std::vector<double>{a.scaleX * bone.scaleX * kx, a.scaleY * bone.scaleY * ky, 100};
        });
        const ValueAt offset = [&](int f) {
            const PosedBone& bone = clip.at(f, b);
            const double ox = (a.scaleX * bone.scaleX < 0 ? -1 : 1) * a.x;
            const double oy = (a.scaleY * bone.scaleY < 0 ? -1 : 1) * a.y;
            return std::vector<double>{ox * std::cos(rad) - oy * std::sin(rad), ox * std::sin(rad) + oy * std::cos(rad), 0};
        };
        if (constantOverClip(clip, offset)) position.push_back({clip.start, offset(0), true});
        else bakedTrack(position, clip, offset, true);
    }
    Json layer = layerBase(index, 2, a.name, total);
    layer["refId"] = asset.id;
    layer["parent"] = boneLayer(b);
    layer["ks"] = Json{{"o", Json{{"a", 0}, {"k", 100}}},
                       {"r", Json{{"a", 0}, {"k", rounded(a.rotation)}}},
                       {"p", property(position, false)},
                       {"a", Json{{"a", 0}, {"k", numbers({asset.width / 2.0, asset.height / 2.0, 0})}}},
                       {"s", property(scaling, false)}};
    return layer;
}

// The null layer of bone `i`, carrying position and rotation.
Json boneNullLayer(std::size_t i, const std::vector<Bone>& bones, const std::unordered_map<BoneId, std::size_t>& boneIndex,
                   const std::vector<bool>& placed, const std::vector<TimedClip>& timed, int total) {
    const Bone& bone = bones[i];
    const std::optional<std::size_t> parent = bone.parentId && boneIndex.contains(*bone.parentId) && placed[i]
                                                  ? std::optional(boneIndex.at(*bone.parentId))
                                                  : std::nullopt;
    Track position, rotation;
    for (const TimedClip& clip : timed) {
        const BoneKeys* keys = clip.keysOf(bone.id);
        if (!placed[i]) {
            // Not placed by a parent: the world placement it has, whatever its keys.
            const std::vector<double> at{bone._wx, bone._wy, 0};
            position.push_back({clip.start, at, true});
            rotation.push_back({clip.start, {bone._wrot}, true});
            continue;
        }
        keyedTrack(rotation, clip, keys, [&](int f) { return std::vector<double>{clip.at(f, i).rotation}; });
        // The offset from the parent, scaled by the parent's own scale: exact with the bone's keys
        // while that scale stays put, baked otherwise.
        const ValueAt offset = [&](int f) {
            const PosedBone& posed = clip.at(f, i);
            if (!parent) return std::vector<double>{posed.x, posed.y, 0};
            const PosedBone& p = clip.at(f, *parent);
            return std::vector<double>{posed.x * p.scaleX, posed.y * p.scaleY, 0};
        };
        const bool parentScaleFixed = !parent || constantOverClip(clip, [&](int f) {
            const PosedBone& p = clip.at(f, *parent);
            return std::vector<double>{p.scaleX, p.scaleY};
        });
        if (parentScaleFixed) keyedTrack(position, clip, keys, offset);
        else bakedTrack(position, clip, offset);
    }
    Json layer = layerBase(boneLayer(i), 3, bone.name, total);
    layer["parent"] = parent ? boneLayer(*parent) : kRootLayer;
    layer["ks"] = Json{{"o", Json{{"a", 0}, {"k", 100}}},
                       {"r", property(rotation, true)},
                       {"p", property(position, false)},
                       {"a", Json{{"a", 0}, {"k", Json::array({0, 0, 0})}}},
                       {"s", Json{{"a", 0}, {"k", Json::array({100, 100, 100})}}}};
    return layer;
}

// The root: world units to the canvas, each clip framed as its PNG sequence is.
Json rootLayer(const std::vector<LottieClipSpan>& spans, const std::vector<FrameMapping>& mappings, int total) {
    Track position, scaling;
    for (std::size_t c = 0; c < spans.size(); ++c) {
        const FrameMapping& m = mappings[c];
        const double k = m.drawZoom();
        const QPointF origin = m.map(0, 0);
        position.push_back({double(spans[c].start), {origin.x(), origin.y(), 0}, true});
        scaling.push_back({double(spans[c].start), {k * 100, k * 100, 100}, true});
    }
    Json layer = layerBase(kRootLayer, 3, "root", total);
    layer["ks"] = Json{{"o", Json{{"a", 0}, {"k", 100}}},
                       {"r", Json{{"a", 0}, {"k", 0}}},
                       {"p", property(position, false)},
                       {"a", Json{{"a", 0}, {"k", Json::array({0, 0, 0})}}},
                       {"s", property(scaling, false)}};
    return layer;
}

// Every layer, front first (Lottie draws its first layer on top): the images in reverse drawing
// order, then the bones, then the root.
Json layersOf(const ExportInputs& base, const Assets& assets, const std::vector<TimedClip>& timed,
              const std::vector<LottieClipSpan>& spans, const std::vector<FrameMapping>& mappings, int total) {
    const std::vector<Bone>& bones = base.bones;
    std::unordered_map<BoneId, std::size_t> boneIndex;
    for (std::size_t i = 0; i < bones.size(); ++i) boneIndex.emplace(bones[i].id, i);
    const std::vector<bool> placed = placedBones(bones);
    Json layers = Json::array();
    const auto drawn = drawnImages(base, assets);
    int nextIndex = boneLayer(bones.size());
    for (auto it = drawn.rbegin(); it != drawn.rend(); ++it)
        layers.push_back(imageLayer(*it->first, it->second, assets.list[assets.ofAttachment.at(it->first)], bones, timed,
                                    nextIndex++, total));
    for (std::size_t i = 0; i < bones.size(); ++i) layers.push_back(boneNullLayer(i, bones, boneIndex, placed, timed, total));
    layers.push_back(rootLayer(spans, mappings, total));
    return layers;
}

Result<std::string> lottieText(const std::vector<ClipExport>& clips, const LottieOptions& options,
                               const ExportProgress& progress) {
    if (clips.empty()) return Error{"Nothing to export"};
    // Within the limits, every frame of the timeline below is an int.
    if (Status fits = checkClipsExport(clips); !fits) return Error{fits.error()};
    const ExportInputs& base = clips.front().inputs;
    const std::vector<LottieClipSpan> spans = lottieClipSpans(clips);
    const int total = spans.back().start + spans.back().frames;

    // Every clip posed at every frame, placed on the timeline, and its framing.
    auto posing = poseClips(clips, progress);
    if (!posing) return Error{posing.error()};
    std::vector<TimedClip> timed;
    std::vector<FrameMapping> mappings;
    for (std::size_t c = 0; c < clips.size(); ++c) {
        timed.push_back({&(*posing)[c], double(spans[c].start), spans[c].step});
        mappings.push_back(fitToFrame(clips[c].inputs, (*posing)[c].frames, options.width, options.height));
    }
    const auto assets = embeddedImages(base, shownAttachments(base));
    if (!assets) return Error{assets.error()};
    Json layers = layersOf(base, *assets, timed, spans, mappings, total);

    Json assetList = Json::array();
    for (const Asset& asset : assets->list)
        assetList.push_back(
            Json{{"id", asset.id}, {"w", asset.width}, {"h", asset.height}, {"u", ""}, {"p", asset.dataUrl}, {"e", 1}});
    Json markers = Json::array();
    for (const LottieClipSpan& span : spans) markers.push_back(Json{{"tm", span.start}, {"cm", span.name}, {"dr", span.frames}});
    Json document{{"v", "5.7.4"},
                  {"fr", std::max(1, base.fps)},
                  {"ip", 0},
                  {"op", total},
                  {"w", options.width},
                  {"h", options.height},
                  {"nm", options.name},
                  {"ddd", 0},
                  {"assets", std::move(assetList)},
                  {"layers", std::move(layers)},
                  {"markers", std::move(markers)}};
    return document.dump();
}

}  // namespace

std::vector<LottieClipSpan> lottieClipSpans(const std::vector<ClipExport>& clips) {
    std::vector<LottieClipSpan> spans;
    if (clips.empty()) return spans;
    const int rate = std::max(1, clips.front().inputs.fps);
    int start = 0;
    for (const ClipExport& clip : clips) {
        const double step = double(rate) / std::max(1, clip.inputs.fps);
        const int frames = static_cast<int>(std::ceil(double(exportFrameCount(clip.inputs)) * step - 1e-9));
        spans.push_back({clip.name, start, std::max(1, frames), step});
        start += std::max(1, frames);
    }
    return spans;
}

Result<std::string> exportLottie(const std::vector<ClipExport>& clips, const LottieOptions& options,
                                 const ExportProgress& progress) {
    return guardedExport([&] { return lottieText(clips, options, progress); });
}

Result<std::uint64_t> exportLottie(const std::vector<ClipExport>& clips, const LottieOptions& options, int fd,
                                   const ExportProgress& progress) {
    const auto text = exportLottie(clips, options, progress);
    if (!text) return Error{text.error()};
    for (std::size_t at = 0; at < text->size();) {
        const ssize_t n = ::write(fd, text->data() + at, text->size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Error{std::string("write failed: ") + std::strerror(errno)};
        at += static_cast<std::size_t>(n);
    }
    return text->size();
}

}  // namespace quorvant
