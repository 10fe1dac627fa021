#include "export/DragonBones.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <numbers>
#include <numeric>
#include <optional>
#include <unordered_map>

#include "core/Pose.h"
#include "core/QuotedName.h"
#include "core/UniqueNames.h"
#include "export/Limits.h"
#include "export/RuntimePoses.h"
#include "export/SpriteSheet.h"
#include "host/ProjectFileCommands.h"
#include "project/ZipArchive.h"
#include "render/ImageCache.h"

namespace quorvant {

namespace {

constexpr double kDegToRad = std::numbers::pi / 180.0;
// Transparent pixels around every image in the atlas, so that a runtime's filtering never reads a
// neighbour's edge.
constexpr int kPadding = 2;

// One frame of a DragonBones timeline: where it starts, its value in the editor's terms (made relative
// to the bone's setup transform when written), and how the runtime moves on to the next frame.
struct DbKey {
    enum class Tween { None, Line, Curve };
    int frame = 0;
    std::vector<double> value;
    Tween tween = Tween::None;
    std::vector<double> curve;  // the runtime's curve: handles, with joints between pieces
};
using Track = std::vector<DbKey>;
using ValueAt = std::function<std::vector<double>(int frame)>;

// t³ and its mirror as the runtime's one-piece curves (the runtime reads a curve of several pieces
// wrongly, so easeInOut is written as two keys, see `keyed`).
const std::vector<double> kEaseInCurve{1.0 / 3, 0, 2.0 / 3, 0};
const std::vector<double> kEaseOutCurve{1.0 / 3, 1, 2.0 / 3, 1};

// The tween of a key's segment, exact for every easing of the editor but easeInOut.
void setTween(DbKey& out, const Keyframe& key) {
    const std::string easing = key.easing.value_or("linear");
    out.tween = DbKey::Tween::Curve;
    if (easing == "stepped") out.tween = DbKey::Tween::None;
    else if (easing == "easeIn") out.curve = kEaseInCurve;
    else if (easing == "easeOut") out.curve = kEaseOutCurve;
    else if (easing == "bezier" && key.curve) out.curve = {(*key.curve)[0], (*key.curve)[1], (*key.curve)[2], (*key.curve)[3]};
    else out.tween = DbKey::Tween::Line;
}

// A frame on every frame of the clip, `tween` between them, runs of one value cut to their ends.
Track baked(const ClipPoses& clip, const ValueAt& value, DbKey::Tween tween = DbKey::Tween::Line) {
    Track out;
    for (int f = 0; f < clip.frames; ++f) {
        std::vector<double> v = value(f);
        if (out.size() >= 2 && out.back().value == v && out[out.size() - 2].value == v) out.pop_back();
        out.push_back({f, std::move(v), tween, {}});
    }
    out.back().tween = DbKey::Tween::None;
    return out;
}

// One frame when the value stays put over the clip, else baked.
Track constantOrBaked(const ClipPoses& clip, const ValueAt& value, DbKey::Tween tween = DbKey::Tween::Line) {
    const std::vector<double> first = value(0);
    for (int f = 1; f < clip.frames; ++f) {
        if (value(f) != first) return baked(clip, value, tween);
    }
    return {{0, first, DbKey::Tween::None, {}}};
}

// The piece of the easing curve `handles` between times x0 and x1 (0 ≤ x0 < x1 ≤ 1), as a curve of its
// own over the piece; nothing when the curve does not move there.
std::optional<std::vector<double>> curvePiece(const std::vector<double>& handles, double x0, double x1) {
    struct P {
        double x, y;
    };
    using Curve = std::array<P, 4>;
    const Curve whole{P{0, 0}, P{handles[0], handles[1]}, P{handles[2], handles[3]}, P{1, 1}};
    const auto lerp = [](P a, P b, double t) { return P{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; };
    // De Casteljau: the curve split at t, its part before or after.
    const auto split = [&](const Curve& q, double t, bool before) {
        const P a = lerp(q[0], q[1], t), b = lerp(q[1], q[2], t), c = lerp(q[2], q[3], t);
        const P d = lerp(a, b, t), e = lerp(b, c, t), f = lerp(d, e, t);
        return before ? Curve{q[0], a, d, f} : Curve{f, e, c, q[3]};
    };
    // The x handles lie within 0..1, so x grows with t: found by halving.
    const auto parameterAt = [&](double x) {
        double lo = 0, hi = 1;
        for (int i = 0; i < 64; ++i) {
            const double t = (lo + hi) / 2;
            const double u = 1 - t;
            const double xt = 3 * u * u * t * whole[1].x + 3 * u * t * t * whole[2].x + t * t * t;
            (xt < x ? lo : hi) = t;
        }
        return (lo + hi) / 2;
    };
    const double t0 = parameterAt(x0), t1 = parameterAt(x1);
    if (t1 <= t0) return std::nullopt;
    const Curve piece = split(split(whole, t1, true), t0 / t1, false);
    const double w = piece[3].x - piece[0].x, h = piece[3].y - piece[0].y;
    if (w <= 0 || std::fabs(h) < 1e-12) return std::nullopt;
    std::vector<double> out{(piece[1].x - piece[0].x) / w, (piece[1].y - piece[0].y) / h, (piece[2].x - piece[0].x) / w,
                            (piece[2].y - piece[0].y) / h};
    // The runtime keeps its samples in 16 bits, up to 3.2767: a piece that swings further than three
    // times its change (its handles bound it) is not written as a curve.
    if (std::fabs(out[1]) > 3 || std::fabs(out[3]) > 3) return std::nullopt;
    return out;
}

// The runtime reads a curve through samples taken between frames and straight lines between them,
// which misses the editor's value at most frames of a segment longer than two frames. So such a
// segment is cut into pieces of two frames, each with the part of the curve it covers: the runtime's
// sample at a piece's middle is the editor's frame there, and between frames the motion still eases.
Track splitCurves(const Track& keys, const ValueAt& value) {
    Track out;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const DbKey& k = keys[i];
        const int span = i + 1 < keys.size() ? keys[i + 1].frame - k.frame : 0;
        if (k.tween != DbKey::Tween::Curve || span <= 2) {
            out.push_back(k);
            continue;
        }
        for (int from = k.frame; from < k.frame + span; from += 2) {
            const int to = std::min(from + 2, k.frame + span);
            DbKey piece{from, from == k.frame ? k.value : value(from), DbKey::Tween::Line, {}};
            std::optional<std::vector<double>> curve;
            if (to - from == 2) curve = curvePiece(k.curve, double(from - k.frame) / span, double(to - k.frame) / span);
            if (curve) {
                piece.tween = DbKey::Tween::Curve;
                piece.curve = std::move(*curve);
                out.push_back(std::move(piece));
                continue;
            }
            // A piece that cannot be a curve: a straight step per frame, exact at each.
            out.push_back(std::move(piece));
            for (int f = from + 1; f < to; ++f) out.push_back({f, value(f), DbKey::Tween::Line, {}});
        }
    }
    return out;
}

// A track from a bone's keys: a frame per key with the key's easing, the first key's value from frame
// 0. `value` must be affine in the key's values, so that the runtime's tween between two keys gives
// the editor's value at every frame.
Track keyed(const ClipPoses& clip, const BoneKeys* keys, const ValueAt& value) {
    if (!keys || keys->empty()) return {};
    if (keys->begin()->first < 0 || keys->rbegin()->first >= clip.frames) return baked(clip, value);
    Track out;
    if (keys->begin()->first > 0) out.push_back({0, value(keys->begin()->first), DbKey::Tween::None, {}});
    for (auto it = keys->begin(); it != keys->end(); ++it) {
        DbKey k{it->first, value(it->first), DbKey::Tween::None, {}};
        const auto next = std::next(it);
        if (next == keys->end()) {
            out.push_back(std::move(k));
            break;
        }
        if (it->second.easing == "easeInOut" && next->first - it->first >= 2) {
            // 4t³ up to the middle and its mirror after it, each exactly t³ (or its mirror) on its own
            // span. The middle of an odd span lies between two frames: the frame step across it is
            // straight, and no frame is drawn inside it.
            const int from = it->first, span = next->first - from;
            const int before = from + span / 2, after = from + (span + 1) / 2;
            k.tween = DbKey::Tween::Curve;
            k.curve = kEaseInCurve;
            out.push_back(std::move(k));
            if (after != before) out.push_back({before, value(before), DbKey::Tween::Line, {}});
            out.push_back({after, value(after), DbKey::Tween::Curve, kEaseOutCurve});
            continue;
        }
        setTween(k, it->second);
        out.push_back(std::move(k));
    }
    return splitCurves(out, value);
}

// Plane affine maps: (x, y) → (a x + c y + tx, b x + d y + ty), as DragonBones writes its matrices.
struct Affine {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    Affine operator*(const Affine& o) const {  // this after o
        return {a * o.a + c * o.b, b * o.a + d * o.b,        a * o.c + c * o.d,
                b * o.c + d * o.d, a * o.tx + c * o.ty + tx, b * o.tx + d * o.ty + ty};
    }
    std::optional<Affine> inverse() const {
        const double det = a * d - b * c;
        if (!std::isfinite(det) || std::fabs(det) < 1e-12) return std::nullopt;
        return Affine{d / det, -b / det, -c / det, a / det, (c * ty - d * tx) / det, (b * tx - a * ty) / det};
    }
    static Affine translate(double x, double y) { return {1, 0, 0, 1, x, y}; }
    static Affine rotate(double degrees) {
        const double r = degrees * kDegToRad;
        return {std::cos(r), std::sin(r), -std::sin(r), std::cos(r), 0, 0};
    }
    static Affine scale(double x, double y) { return {x, 0, 0, y, 0, 0}; }
};

double sign(double v) { return v < 0 ? -1 : 1; }

// Where the editor draws an image: centred texture pixels to world. The bone turns and mirrors the
// image's offset but does not scale it; the size takes both scales.
Affine imageMatrix(const Attachment& a, const Bone& bone, int textureWidth, int textureHeight) {
    const double sx = a.scaleX * bone.scaleX, sy = a.scaleY * bone.scaleY;
    return Affine::translate(bone._wx, bone._wy) * Affine::rotate(bone._wrot + a.rotation) * Affine::scale(sign(sx), sign(sy)) *
           Affine::translate(a.x, a.y) *
           Affine::scale(std::fabs(sx) * 0.5 * a.width / std::max(1, textureWidth),
                         std::fabs(sy) * 0.5 * a.height / std::max(1, textureHeight));
}

// A number as the files write it: to seven decimals, whole numbers without a fraction; never null
// (beyond 1e15 a double has no decimals to drop, and scaling it first could overflow).
Json tidy(double v) {
    if (!std::isfinite(v)) return 0;
    const double r = std::fabs(v) < 1e15 ? std::round(v * 1e7) / 1e7 : v;
    if (r == std::trunc(r) && std::fabs(r) < 1e15) return static_cast<std::int64_t>(r);
    return r;
}

// A DragonBones transform (skew angles in degrees) of a matrix.
Json transformJson(const Affine& m) {
    return Json{{"x", tidy(m.tx)},
                {"y", tidy(m.ty)},
                {"skX", tidy(std::atan2(-m.c, m.d) / kDegToRad)},
                {"skY", tidy(std::atan2(m.b, m.a) / kDegToRad)},
                {"scX", tidy(std::hypot(m.a, m.b))},
                {"scY", tidy(std::hypot(m.c, m.d))}};
}

// A bone of the armature: an editor bone or a helper that carries an image.
struct DbBone {
    std::string name;
    int parent = -1;  // in the armature's list
    double x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1, length = 0;
    bool inheritRotation = true;
    std::vector<Track> translate, rotate, scale;  // per clip; empty: the setup transform holds

    // A setup scale of 0 would zero every animated value (the runtime multiplies): the setup takes 1
    // and every clip says the real value.
    void setScale(double sx, double sy, std::size_t clips) {
        scaleX = std::fabs(sx) < 1e-12 ? 1 : sx;
        scaleY = std::fabs(sy) < 1e-12 ? 1 : sy;
        if (scaleX != sx || scaleY != sy) forcedScale = std::vector<double>{sx, sy};
        scale.assign(clips, {});
    }
    std::optional<std::vector<double>> forcedScale;
};

struct Texture {
    std::string name;
    QImage image;
    QPoint at;
};

// A clip's frames on the armature's timeline. The armature has one frame rate, and each clip's frames
// are written at it (frame 5 of a 12 fps clip at frame 10 of a 24 fps armature), so that the runtime's
// time is the clip's time, as a game seeking by time expects.
struct ClipTimeline {
    int clipRate = 1;
    int armatureRate = 1;
    // Exact when the armature's rate is a multiple of the clip's; else the nearest whole frame.
    int at(int frame) const { return static_cast<int>((2LL * frame * armatureRate + clipRate) / (2LL * clipRate)); }
};

// The rate is one that every clip's rate divides, unless that would be finer than this; then the highest
// clip rate, each frame at its nearest whole frame.
constexpr long long kMaxArmatureRate = 600;

int armatureFrameRate(const std::vector<ClipExport>& clips) {
    long long common = 1;
    int highest = 1;
    for (const ClipExport& clip : clips) {
        const int fps = std::max(1, clip.inputs.fps);
        highest = std::max(highest, fps);
        if (common > 0) common = std::lcm(common, static_cast<long long>(fps));
        if (common > kMaxArmatureRate) common = 0;
    }
    return common > 0 ? static_cast<int>(common) : highest;
}

Json frameJson(const Track& track, std::size_t i, int frames, const ClipTimeline& timeline) {
    const DbKey& k = track[i];
    const int end = i + 1 < track.size() ? track[i + 1].frame : frames;
    Json f{{"duration", std::max(0, timeline.at(end) - timeline.at(k.frame))}};
    if (k.tween == DbKey::Tween::Line) f["tweenEasing"] = 0;
    if (k.tween == DbKey::Tween::Curve) {
        Json curve = Json::array();
        for (double v : k.curve) curve.push_back(tidy(v));
        f["curve"] = std::move(curve);
    }
    return f;
}

// The timeline of one bone in one clip, or nothing when the setup transform holds all along.
std::optional<Json> boneTimeline(const DbBone& bone, std::size_t clip, int frames, const ClipTimeline& clipTimeline) {
    Json timeline{{"name", bone.name}};
    bool any = false;
    // A track that keeps one value all along: that value, or nothing when it is the setup's.
    const auto unchanged = [](const Track& t, std::vector<double> identity) {
        return std::all_of(t.begin(), t.end(), [&](const DbKey& k) { return k.value == identity; });
    };
    const auto settled = [](Track t) {
        if (std::all_of(t.begin(), t.end(), [&](const DbKey& k) { return k.value == t.front().value; }) && t.size() > 1) {
            t.resize(1);
            t.front().frame = 0;
            t.front().tween = DbKey::Tween::None;
        }
        return t;
    };
    const Track translate = settled(bone.translate[clip]);
    if (!unchanged(translate, {bone.x, bone.y})) {
        Json list = Json::array();
        for (std::size_t i = 0; i < translate.size(); ++i) {
            Json f = frameJson(translate, i, frames, clipTimeline);
            f["x"] = tidy(translate[i].value[0] - bone.x);
            f["y"] = tidy(translate[i].value[1] - bone.y);
            list.push_back(std::move(f));
        }
        timeline["translateFrame"] = std::move(list);
        any = true;
    }
    const Track rotate = settled(bone.rotate[clip]);
    if (!unchanged(rotate, {bone.rotation})) {
        Json list = Json::array();
        for (std::size_t i = 0; i < rotate.size(); ++i) {
            Json f = frameJson(rotate, i, frames, clipTimeline);
            const double r = rotate[i].value[0] - bone.rotation;
            f["rotate"] = tidy(r);
            // The runtime takes the short way round between two frames unless told the turn's
            // direction; told it, the next frame's angle is read as written.
            if (i + 1 < rotate.size()) {
                const double next = rotate[i + 1].value[0] - bone.rotation;
                if (std::fabs(next - r) > 90) f["clockwise"] = next >= r ? 1 : -1;
            }
            list.push_back(std::move(f));
        }
        timeline["rotateFrame"] = std::move(list);
        any = true;
    }
    Track scale = settled(bone.scale[clip]);
    if (scale.empty() && bone.forcedScale) scale = {{0, *bone.forcedScale, DbKey::Tween::None, {}}};
    if (!unchanged(scale, {bone.scaleX, bone.scaleY})) {
        Json list = Json::array();
        for (std::size_t i = 0; i < scale.size(); ++i) {
            Json f = frameJson(scale, i, frames, clipTimeline);
            f["x"] = tidy(scale[i].value[0] / bone.scaleX);
            f["y"] = tidy(scale[i].value[1] / bone.scaleY);
            list.push_back(std::move(f));
        }
        timeline["scaleFrame"] = std::move(list);
        any = true;
    }
    if (!any) return std::nullopt;
    return timeline;
}

// Writes the DragonBones files section by section, in the order their names are given out: the
// armature's bones (the editor's, each after its parent), the slots with their images' helper bones
// and the default skin's displays, the texture atlas, then the animations and the skeleton holding them.
class DragonBonesWriter {
public:
    DragonBonesWriter(const std::vector<ClipExport>& clips, const std::vector<ClipPoses>& poses)
        : clips_(clips), poses_(poses), base_(clips.front().inputs), bones_(base_.bones),
          setup_(samplePose(bones_, {}, 0)),  // the bones as they stand, world fields fresh
          clipCount_(clips.size()), placed_(placedBones(bones_)), mirrors_(mirroringBones()), dbIndex_(bones_.size(), -1) {
        for (std::size_t i = 0; i < bones_.size(); ++i) boneIndex_.emplace(bones_[i].id, i);
    }

    // The editor's bones, each after its parent.
    void addBones() {
        for (std::size_t i = 0; i < bones_.size(); ++i) addBone(i);
    }

    // Slots in the editor's drawing order (bones in list order, each bone's slots in list order), each
    // with one image display per attachment in the default skin.
    Status addSlots() {
        std::unordered_map<BoneId, std::vector<const Slot*>> slotsByBone;
        for (const Slot& s : base_.slots) slotsByBone[s.boneId].push_back(&s);
        for (std::size_t i = 0; i < bones_.size(); ++i) {
            const auto listed = slotsByBone.find(bones_[i].id);
            if (listed == slotsByBone.end()) continue;
            for (const Slot* slot : listed->second) {
                if (const Status added = addSlot(i, *slot); !added) return added;
            }
        }
        return ok();
    }

    // The atlas: the images packed in shelves, tallest first, each with a transparent border.
    Result<QByteArray> packAtlas() {
        std::vector<std::size_t> order(textures_.size());
        for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t l, std::size_t r) { return textures_[l].image.height() > textures_[r].image.height(); });
        std::vector<QSize> sizes;
        double area = 0;
        int widest = 1;
        for (std::size_t k : order) {
            const QSize s = textures_[k].image.size() + QSize(2 * kPadding, 2 * kPadding);
            if (s.width() > kMaxTextureSide || s.height() > kMaxTextureSide)
                return Error{"The image of " + quotedName(textures_[k].name) + " is too large for a DragonBones texture"};
            sizes.push_back(s);
            area += double(s.width()) * s.height();
            widest = std::max(widest, s.width());
        }
        const int widthLimit = std::clamp(static_cast<int>(std::ceil(std::sqrt(area) * 1.1)), widest, kMaxTextureSide);
        const ShelfPacking packed = packShelves(sizes, widthLimit);
        if (packed.height > kMaxTextureSide) return Error{"The images do not fit into one 8192 x 8192 DragonBones texture"};
        atlasImage_ = QImage(std::max(1, packed.width), std::max(1, packed.height), QImage::Format_ARGB32_Premultiplied);
        if (atlasImage_.isNull()) return Error{"Could not make the DragonBones texture"};
        atlasImage_.fill(Qt::transparent);
        {
            QPainter painter(&atlasImage_);
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            for (std::size_t n = 0; n < order.size(); ++n) {
                Texture& t = textures_[order[n]];
                t.at = packed.positions[n] + QPoint(kPadding, kPadding);
                painter.drawImage(t.at, t.image);
            }
        }
        auto png = encodePng(atlasImage_);
        if (!png) return Error{"Failed to encode the DragonBones texture"};
        return std::move(*png);
    }

    // What the files name otherwise than the editor; empty when nothing.
    std::string warning() const {
        if (renamed_.empty()) return {};
        std::string warning = "Names repeat, and DragonBones finds bones and slots by name: the export names ";
        for (std::size_t i = 0; i < renamed_.size(); ++i) warning += (i ? ", " : "") + renamed_[i];
        return warning;
    }

    // NAME_tex.json, once the atlas is packed.
    std::string atlasJson(const std::string& name) const {
        Json subTextures = Json::array();
        for (const Texture& t : textures_) {
            subTextures.push_back(Json{
                {"name", t.name}, {"x", t.at.x()}, {"y", t.at.y()}, {"width", t.image.width()}, {"height", t.image.height()}});
        }
        return Json{{"name", name},
                    {"imagePath", name + "_tex.png"},
                    {"width", atlasImage_.width()},
                    {"height", atlasImage_.height()},
                    {"SubTexture", std::move(subTextures)}}
            .dump(2);
    }

    // NAME_ske.json: the one armature with its bones, slots, skin and animations.
    std::string skeletonJson(const std::string& name) const {
        const int frameRate = armatureFrameRate(clips_);
        Json armature{{"type", "Armature"},
                      {"frameRate", frameRate},
                      {"name", name},
                      {"bone", bonesJson()},
                      {"slot", slotList_},
                      {"skin", Json::array({Json{{"name", "default"}, {"slot", skinSlots_}}})},
                      {"animation", animationsJson(frameRate)},
                      {"defaultActions", Json::array({Json{{"gotoAndPlay", clips_.front().name}}})}};
        return Json{{"frameRate", frameRate},
                    {"name", name},
                    {"version", "5.5"},
                    {"compatibleVersion", "5.5"},
                    {"armature", Json::array({std::move(armature)})}}
            .dump(2);
    }

private:
    // Bones whose scale is ever negative: DragonBones reflects their children's rotation, the editor
    // does not.
    std::vector<bool> mirroringBones() const {
        std::vector<bool> mirrors(bones_.size());
        for (std::size_t i = 0; i < bones_.size(); ++i) {
            bool m = setup_[i].scaleX < 0 || setup_[i].scaleY < 0;
            for (const ClipPoses& clip : poses_) {
                for (int f = 0; f < clip.frames && !m; ++f) m = clip.at(f, i).scaleX < 0 || clip.at(f, i).scaleY < 0;
            }
            mirrors[i] = m;
        }
        return mirrors;
    }

    std::optional<std::size_t> parentOf(std::size_t i) const {
        if (!placed_[i] || !bones_[i].parentId) return std::nullopt;
        const auto found = boneIndex_.find(*bones_[i].parentId);
        return found == boneIndex_.end() ? std::nullopt : std::optional(found->second);
    }

    void addBone(std::size_t i) {
        if (dbIndex_[i] >= 0) return;
        const std::optional<std::size_t> parent = parentOf(i);
        if (parent) addBone(*parent);
        const Bone& bone = setup_[i];
        DbBone db;
        db.name = boneNames_.take(bone.name);
        if (db.name != bone.name)
            renamed_.push_back("bone \"" + bone.name + "\" (id " + std::to_string(bone.id) + ") as \"" + db.name + "\"");
        db.length = bone.length;
        db.translate.assign(clipCount_, {});
        db.rotate.assign(clipCount_, {});
        db.setScale(bone.scaleX, bone.scaleY, clipCount_);
        if (parent) db.parent = dbIndex_[*parent];
        if (!placed_[i]) {
            // Orphans and the members of a parent cycle keep the world placement they have.
            db.x = bone._wx;
            db.y = bone._wy;
            db.rotation = bone._wrot;
        } else {
            db.x = bone.x;
            db.y = bone.y;
            db.inheritRotation = !(parent && mirrors_[*parent]);
            db.rotation = db.inheritRotation ? bone.rotation : bone._wrot;
        }
        for (std::size_t c = 0; c < clipCount_; ++c) {
            const ClipPoses& clip = poses_[c];
            const BoneKeys* keys = clip.keysOf(bone.id);
            const auto posed = [&clip, i](int f) -> const PosedBone& { return clip.at(f, i); };
            if (placed_[i]) {
                db.translate[c] = keyed(clip, keys, [&](int f) { return std::vector<double>{posed(f).x, posed(f).y}; });
                if (db.inheritRotation)
                    db.rotate[c] = keyed(clip, keys, [&](int f) { return std::vector<double>{posed(f).rotation}; });
                else db.rotate[c] = constantOrBaked(clip, [&](int f) { return std::vector<double>{posed(f)._wrot}; });
            }
            db.scale[c] = keyed(clip, keys, [&](int f) { return std::vector<double>{posed(f).scaleX, posed(f).scaleY}; });
        }
        dbIndex_[i] = static_cast<int>(armatureBones_.size());
        armatureBones_.push_back(std::move(db));
    }

    // Every distinct image once.
    Result<std::size_t> textureFor(const Attachment& a) {
        const std::string_view key = a.imageData.str();
        if (const auto found = textureOf_.find(key); found != textureOf_.end()) return found->second;
        const auto image = ImageCache::instance().loadNow(a.imageData);
        if (!image || image->isNull()) return Error{"Failed to load image for DragonBones export: " + terminalSafe(a.name)};
        textures_.push_back({textureNames_.take(a.name), image->convertToFormat(QImage::Format_ARGB32_Premultiplied), {}});
        textureOf_.emplace(key, textures_.size() - 1);
        return textures_.size() - 1;
    }

    // The slot of bone `i`, its shown image's helper bones and its displays.
    Status addSlot(std::size_t i, const Slot& slot) {
        const Bone& bone = setup_[i];
        std::vector<const Attachment*> shownList;
        const Attachment* shown = nullptr;
        bool named = false;  // the editor draws the first attachment of the slot's name, if it has an image
        for (const Attachment& a : base_.attachments) {
            if (a.slotId != slot.id) continue;
            if (!named && slot.attachmentName && a.name == *slot.attachmentName) {
                named = true;
                if (!a.imageData.isEmpty()) shown = &a;
            }
            if (!a.imageData.isEmpty()) shownList.push_back(&a);
        }
        // The matrix the slot's displays are placed in: the image's own helper bones when it shows
        // one, else its bone.
        int parent = dbIndex_[i];
        Affine frame = Affine::translate(bone._wx, bone._wy) * Affine::rotate(bone._wrot) *
                       Affine::scale(bone.scaleX, bone.scaleY);
        if (shown) {
            parent = hangImage(i, slot, *shown);
            const double sx = shown->scaleX * bone.scaleX, sy = shown->scaleY * bone.scaleY;
            frame = Affine::translate(bone._wx, bone._wy) * Affine::rotate(bone._wrot + shown->rotation) *
                    Affine::scale(sign(sx), sign(sy)) * Affine::translate(shown->x, shown->y) *
                    Affine::scale(std::fabs(sx), std::fabs(sy));
        }
        auto displays = skinDisplays(bone, shownList, shown, frame);
        if (!displays) return Error{displays.error()};
        const std::string slotName = slotNames_.take(slot.name);
        if (slotName != slot.name)
            renamed_.push_back("slot \"" + slot.name + "\" (id " + std::to_string(slot.id) + ") as \"" + slotName + "\"");
        slotList_.push_back(Json{{"name", slotName},
                                 {"parent", armatureBones_[static_cast<std::size_t>(parent)].name},
                                 {"displayIndex", displays->shown}});
        skinSlots_.push_back(Json{{"name", slotName}, {"display", std::move(displays->list)}});
        return ok();
    }

    // The two helper bones that carry the image `a` of bone `i`'s slot; the answer is the second's
    // index in the armature, which the slot hangs from.
    int hangImage(std::size_t i, const Slot& slot, const Attachment& a) {
        const Bone& bone = setup_[i];
        const std::string prefix = armatureBones_[static_cast<std::size_t>(dbIndex_[i])].name + "/" + slot.name;
        // Its turn and mirroring: the bone's world turn plus the image's, the signs of the image's
        // scale times the bone's.
        DbBone turn;
        turn.name = boneNames_.take(prefix);
        turn.parent = dbIndex_[i];
        turn.inheritRotation = !mirrors_[i];
        turn.rotation = turn.inheritRotation ? a.rotation : bone._wrot + a.rotation;
        turn.translate.assign(clipCount_, {});
        turn.rotate.assign(clipCount_, {});
        turn.setScale(sign(a.scaleX * bone.scaleX), sign(a.scaleY * bone.scaleY), clipCount_);
        // Its offset and size: the offset in the turned, mirrored frame, the size by both scales'
        // magnitudes.
        DbBone image;
        image.name = boneNames_.take(prefix + "/image");
        image.parent = static_cast<int>(armatureBones_.size());
        image.x = a.x;
        image.y = a.y;
        image.translate.assign(clipCount_, {});
        image.rotate.assign(clipCount_, {});
        image.setScale(std::fabs(a.scaleX * bone.scaleX), std::fabs(a.scaleY * bone.scaleY), clipCount_);
        for (std::size_t c = 0; c < clipCount_; ++c) {
            const ClipPoses& clip = poses_[c];
            const auto posed = [&clip, i](int f) -> const PosedBone& { return clip.at(f, i); };
            if (!turn.inheritRotation)
                turn.rotate[c] = constantOrBaked(clip, [&](int f) { return std::vector<double>{posed(f)._wrot + a.rotation}; });
            turn.scale[c] = constantOrBaked(
                clip,
                [&](int f) {
                    return std::vector<double>{sign(a.scaleX * posed(f).scaleX), sign(a.scaleY * posed(f).scaleY)};
                },
                DbKey::Tween::None);
            image.scale[c] = imageScale(clip, i, bone.id, a);
        }
        armatureBones_.push_back(std::move(turn));
        armatureBones_.push_back(std::move(image));
        return static_cast<int>(armatureBones_.size()) - 1;
    }

    // The size of image `a` of bone `i` through a clip: its magnitude follows the bone's keys while the
    // bone's scale keeps its sign, and is baked where the sign flips.
    static Track imageScale(const ClipPoses& clip, std::size_t i, BoneId id, const Attachment& a) {
        const auto posed = [&clip, i](int f) -> const PosedBone& { return clip.at(f, i); };
        bool xDown = false, xUp = false, yDown = false, yUp = false;
        for (int f = 0; f < clip.frames; ++f) {
            xDown = xDown || posed(f).scaleX < 0;
            xUp = xUp || posed(f).scaleX > 0;
            yDown = yDown || posed(f).scaleY < 0;
            yUp = yUp || posed(f).scaleY > 0;
        }
        const ValueAt size = [&](int f) {
            return std::vector<double>{std::fabs(a.scaleX * posed(f).scaleX), std::fabs(a.scaleY * posed(f).scaleY)};
        };
        if ((xDown && xUp) || (yDown && yUp)) return constantOrBaked(clip, size);
        const double kx = std::fabs(a.scaleX) * (xDown ? -1 : 1), ky = std::fabs(a.scaleY) * (yDown ? -1 : 1);
        return keyed(clip, clip.keysOf(id), [&](int f) {
            return std::vector<double>{kx * posed(f).scaleX, ky * posed(f).scaleY};
        });
    }

    struct Displays {
        Json list = Json::array();
        int shown = -1;  // the index of the one shown, or -1
    };
    // The skin's image displays of a slot placed in `frame`: the shown one as its helper bones carry it,
    // the others as the editor would draw them at the bones' present pose (none of the clips shows them).
    Result<Displays> skinDisplays(const Bone& bone, const std::vector<const Attachment*>& shownList, const Attachment* shown,
                                  const Affine& frame) {
        Displays displays;
        const std::optional<Affine> toFrame = frame.inverse();
        for (const Attachment* a : shownList) {
            auto texture = textureFor(*a);
            if (!texture) return Error{texture.error()};
            const Texture& t = textures_[*texture];
            const Affine own = Affine::scale(0.5 * a->width / std::max(1, t.image.width()),
                                             0.5 * a->height / std::max(1, t.image.height()));
            Affine placement;
            if (a == shown) {
                displays.shown = static_cast<int>(displays.list.size());
                placement = own;
            } else {
                const Affine world = imageMatrix(*a, bone, t.image.width(), t.image.height());
                placement = toFrame ? *toFrame * world : own;
            }
            displays.list.push_back(
                Json{{"type", "image"}, {"name", a->name}, {"path", t.name}, {"transform", transformJson(placement)}});
        }
        return displays;
    }

    Json bonesJson() const {
        Json boneList = Json::array();
        for (const DbBone& b : armatureBones_) {
            Json bone{{"name", b.name}};
            if (b.parent >= 0) bone["parent"] = armatureBones_[static_cast<std::size_t>(b.parent)].name;
            if (b.length > 0) bone["length"] = tidy(b.length);
            bone["transform"] = Json{{"x", tidy(b.x)},          {"y", tidy(b.y)},        {"skX", tidy(b.rotation)},
                                     {"skY", tidy(b.rotation)}, {"scX", tidy(b.scaleX)}, {"scY", tidy(b.scaleY)}};
            // A bone's scale reaches its children's offsets through its matrix, never their own scale.
            bone["inheritScale"] = false;
            bone["inheritRotation"] = b.inheritRotation;
            bone["inheritReflection"] = true;
            boneList.push_back(std::move(bone));
        }
        return boneList;
    }

    // Every clip a named animation, its keys at the armature's rate.
    Json animationsJson(int frameRate) const {
        Json animations = Json::array();
        for (std::size_t c = 0; c < clipCount_; ++c) {
            const ClipTimeline clipTimeline{std::max(1, clips_[c].inputs.fps), frameRate};
            Json animation{{"name", clips_[c].name}, {"duration", clipTimeline.at(poses_[c].frames)}, {"playTimes", 0}};
            Json timelines = Json::array();
            for (const DbBone& b : armatureBones_) {
                if (auto timeline = boneTimeline(b, c, poses_[c].frames, clipTimeline)) timelines.push_back(std::move(*timeline));
            }
            animation["bone"] = std::move(timelines);
            animations.push_back(std::move(animation));
        }
        return animations;
    }

    const std::vector<ClipExport>& clips_;
    const std::vector<ClipPoses>& poses_;
    const ExportInputs& base_;
    const std::vector<Bone>& bones_;
    const std::vector<Bone> setup_;
    const std::size_t clipCount_;
    std::unordered_map<BoneId, std::size_t> boneIndex_;
    const std::vector<bool> placed_;
    const std::vector<bool> mirrors_;
    UniqueNames boneNames_, slotNames_, textureNames_;
    std::vector<std::string> renamed_;  // runtimes find bones and slots by name: repeats are renamed, and said
    std::vector<DbBone> armatureBones_;
    std::vector<int> dbIndex_;
    std::unordered_map<std::string_view, std::size_t> textureOf_;  // by the image's data URL
    std::vector<Texture> textures_;
    Json slotList_ = Json::array();
    Json skinSlots_ = Json::array();
    QImage atlasImage_;
};

Result<DragonBonesFiles> assembleDragonBones(const std::vector<ClipExport>& clips, const std::string& name,
                                             const ExportProgress& progress) {
    if (clips.empty()) return Error{"Nothing to export"};
    auto posing = poseClips(clips, progress);
    if (!posing) return Error{posing.error()};
    DragonBonesWriter writer(clips, *posing);
    writer.addBones();
    if (const Status added = writer.addSlots(); !added) return Error{added.error()};
    auto texture = writer.packAtlas();
    if (!texture) return Error{texture.error()};
    DragonBonesFiles files;
    files.name = name;
    files.warning = writer.warning();
    files.texture = std::move(*texture);
    files.atlas = writer.atlasJson(name);
    files.skeleton = writer.skeletonJson(name);
    return files;
}

}  // namespace

Result<DragonBonesFiles> buildDragonBones(const std::vector<ClipExport>& clips, const std::string& name,
                                          const ExportProgress& progress) {
    return guardedExport([&] { return assembleDragonBones(clips, name, progress); });
}

namespace {

struct NamedFile {
    std::string name;
    std::string_view contents;
};
std::vector<NamedFile> namedFiles(const DragonBonesFiles& files) {
    return {{files.name + "_ske.json", files.skeleton},
            {files.name + "_tex.json", files.atlas},
            {files.name + "_tex.png",
             std::string_view(files.texture.constData(), static_cast<std::size_t>(files.texture.size()))}};
}

}  // namespace

Result<std::uint64_t> writeDragonBonesZip(const DragonBonesFiles& files, int fd) {
    FileSink sink(fd);
    ZipWriter zip(sink);
    for (const NamedFile& f : namedFiles(files)) zip.addFile(f.name, f.contents);
    if (!zip.finish()) return Error{"Could not write the archive: " + zip.error()};
    return sink.bytesWritten();
}

Status writeDragonBones(const DragonBonesFiles& files, const std::string& target) {
    const QString path = QString::fromStdString(target);
    if (path.endsWith(".zip", Qt::CaseInsensitive))
        return host::replaceFileDurably(target, [&](int fd) { return writeDragonBonesZip(files, fd); });
    const QDir folder(path);
    const bool folderExisted = folder.exists();
    if (!folderExisted && !QDir().mkpath(path)) return Error{"Could not make the folder " + target};
    // The three files change as one set. Each is written whole under a temporary name of its own (unique
    // to this run and held by it, so that exports at the same time never touch each other's, and what a
    // killed one left is swept by the next), and only once all three are complete on the disk do they
    // take their names, one after the other, under a lock on the folder: exports into one folder at once
    // rename their sets in turn, and the folder ends with one export's three files, never one's skeleton
    // beside another's atlas. A failure before the renames leaves the files that were there as they were.
    // The three renames are not one step: a program reading the folder in the microseconds between two
    // of them, or a kill -9 there, can find one new file beside two old ones, until the next export
    // writes a whole set again. Swapping in a new folder for the old one (renameat2 with
    // RENAME_EXCHANGE) would make it one step, but the folder is the user's: it may hold other files,
    // which a swap would carry off with the old folder or lose when written meanwhile, and programs that
    // watch it (a game's hot reload) would lose it.
    std::vector<host::PendingFile> pending;
    for (const NamedFile& f : namedFiles(files)) {
        const std::string file = folder.filePath(QString::fromStdString(f.name)).toStdString();
        auto written = host::PendingFile::write(file, [&](int fd) -> Result<std::uint64_t> {
            if (const int failed = host::writeAt(fd, f.contents.data(), f.contents.size(), 0))
                return Error{std::strerror(failed)};
            return static_cast<std::uint64_t>(f.contents.size());
        });
        if (!written) {
            pending.clear();  // the temporaries go
            if (!folderExisted) QDir().rmdir(folder.absolutePath());
            return Error{"Could not write " + file + ": " + written.error()};
        }
        pending.push_back(std::move(*written));
    }
    const host::FolderLock lock(folder.absolutePath().toStdString());
    for (host::PendingFile& file : pending) {
        if (const Status renamed = file.commit(); !renamed)
            return Error{"Could not write " + file.target() + ": " + renamed.error()};
    }
    return ok();
}

}  // namespace quorvant
