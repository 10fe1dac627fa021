#include "core/Pose.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <unordered_map>

namespace quorvant {

namespace {

constexpr double kDegToRad = std::numbers::pi / 180.0;

// Maps bone ids to list positions; the first bone with an id wins, as a linear search would find it.
class BoneIndex {
public:
    void build(const std::vector<Bone>& bones) {
        const std::size_t n = bones.size();
        int maxId = -1;
        bool dense = true;
        for (const Bone& b : bones) {
            if (b.id < 0) dense = false;
            maxId = std::max(maxId, b.id);
        }
        dense = dense && static_cast<std::size_t>(maxId) < 4 * n + 64;
        sparse_.clear();
        if (dense) {
            table_.assign(static_cast<std::size_t>(maxId) + 1, -1);
            for (std::size_t i = n; i-- > 0;) table_[static_cast<std::size_t>(bones[i].id)] = static_cast<int>(i);
            useTable_ = true;
        } else {
            useTable_ = false;
            sparse_.reserve(n);
            for (std::size_t i = 0; i < n; ++i) sparse_.emplace(bones[i].id, static_cast<int>(i));
        }
    }
    int find(int id) const {
        if (useTable_) {
            return id >= 0 && static_cast<std::size_t>(id) < table_.size() ? table_[static_cast<std::size_t>(id)] : -1;
        }
        auto it = sparse_.find(id);
        return it == sparse_.end() ? -1 : it->second;
    }

private:
    bool useTable_ = true;
    std::vector<int> table_;
    std::unordered_map<int, int> sparse_;
};

void placeUnder(const Bone& child, const Bone& parent) {
    const double r = parent._wrot * kDegToRad;
    const double c = std::cos(r);
    const double s = std::sin(r);
    const double a = child.x * parent.scaleX;
    const double b = child.y * parent.scaleY;
    child._wx = parent._wx + a * c - b * s;
    child._wy = parent._wy + a * s + b * c;
    child._wrot = parent._wrot + child.rotation;
}

int clampToInt(double v) {
    if (std::isnan(v)) return 0;
    constexpr double lo = std::numeric_limits<int>::min();
    constexpr double hi = std::numeric_limits<int>::max();
    return static_cast<int>(std::clamp(v, lo, hi));
}

}  // namespace

void updateWorldTransforms(const std::vector<Bone>& bones) {
    // Scratch buffers are reused across calls: this runs on every redraw and pointer move.
    thread_local BoneIndex index;
    thread_local std::vector<unsigned char> status;  // 0 unvisited, 1 on the current walk, 2 done
    thread_local std::vector<int> walk;
    enum : unsigned char { kUnvisited = 0, kWalking = 1, kDone = 2 };

    index.build(bones);
    status.assign(bones.size(), kUnvisited);

    for (std::size_t start = 0; start < bones.size(); ++start) {
        if (status[start] == kDone) continue;
        // Walk up the parent links until a bone whose world values are settled, then settle the walk
        // top-down. Each bone is walked once, so the whole update is linear in the number of bones.
        walk.clear();
        int current = static_cast<int>(start);
        while (true) {
            const Bone& bone = bones[static_cast<std::size_t>(current)];
            status[static_cast<std::size_t>(current)] = kWalking;
            walk.push_back(current);
            if (!bone.parentId) {
                bone._wx = bone.x;
                bone._wy = bone.y;
                bone._wrot = bone.rotation;
                status[static_cast<std::size_t>(current)] = kDone;
                walk.pop_back();
                break;
            }
            const int parent = index.find(*bone.parentId);
            if (parent < 0) {  // orphan: keeps its cached values
                status[static_cast<std::size_t>(current)] = kDone;
                walk.pop_back();
                break;
            }
            if (status[static_cast<std::size_t>(parent)] == kDone) break;
            if (status[static_cast<std::size_t>(parent)] == kWalking) {
                // The links from `parent` up to `current` form a cycle: those bones keep their cached
                // values, like orphans, and the bones below them are placed from those.
                int member;
                do {
                    member = walk.back();
                    walk.pop_back();
                    status[static_cast<std::size_t>(member)] = kDone;
                } while (member != parent);
                break;
            }
            current = parent;
        }
        for (auto it = walk.rbegin(); it != walk.rend(); ++it) {
            const Bone& bone = bones[static_cast<std::size_t>(*it)];
            placeUnder(bone, bones[static_cast<std::size_t>(index.find(*bone.parentId))]);
            status[static_cast<std::size_t>(*it)] = kDone;
        }
    }
}

Point boneTip(const Bone& bone) {
    const double r = bone._wrot * kDegToRad;
    return {bone._wx + std::cos(r) * bone.length * bone.scaleX, bone._wy + std::sin(r) * bone.length * bone.scaleY};
}

double bezierAt(const BezierCurve& c, double x) {
    x = std::isnan(x) ? 0.0 : std::clamp(x, 0.0, 1.0);
    // The polynomial coefficients of x(t) and y(t) = a t³ + b t² + c t.
    const double cx = 3 * c[0], bx = 3 * (c[2] - c[0]) - cx, ax = 1 - cx - bx;
    const double cy = 3 * c[1], by = 3 * (c[3] - c[1]) - cy, ay = 1 - cy - by;
    const auto xAt = [&](double t) { return ((ax * t + bx) * t + cx) * t; };
    // Newton's method from t = x, then bisection where the slope is too flat for it to converge.
    double t = x;
    for (int i = 0; i < 8; ++i) {
        const double error = xAt(t) - x;
        if (std::abs(error) < 1e-9) return ((ay * t + by) * t + cy) * t;
        const double slope = (3 * ax * t + 2 * bx) * t + cx;
        if (std::abs(slope) < 1e-6) break;
        t -= error / slope;
        // x(t) may have other roots outside 0..1: leave those to the bisection below.
        if (t < 0 || t > 1) break;
    }
    // x(t) rises from 0 to 1 (its handles lie within 0..1): halve the interval down to the double's
    // precision in t, which a flat stretch of x(t) needs.
    double lo = 0, hi = 1;
    for (int i = 0; i < 64 && lo < hi; ++i) {
        t = (lo + hi) / 2;
        (xAt(t) < x ? lo : hi) = t;
    }
    t = (lo + hi) / 2;
    return ((ay * t + by) * t + cy) * t;
}

double ease(const std::optional<std::string>& easing, double t, const std::optional<BezierCurve>& curve) {
    t = std::isnan(t) ? 0.0 : std::clamp(t, 0.0, 1.0);
    if (!easing) return t;
    if (*easing == "stepped") return t >= 1 ? 1 : 0;
    if (*easing == "bezier") return curve ? bezierAt(*curve, t) : t;
    if (*easing == "easeIn") return t * t * t;
    if (*easing == "easeOut") {
        const double u = 1 - t;
        return 1 - u * u * u;
    }
    if (*easing == "easeInOut") {
        if (t < 0.5) return 4 * t * t * t;
        const double u = -2 * t + 2;
        return 1 - u * u * u / 2;
    }
    return t;
}

std::optional<LocalPose> sampleKeys(const BoneKeys* keys, double frame) {
    if (!keys || keys->empty()) return std::nullopt;
    // prev: largest key ≤ frame; next: smallest key ≥ frame. Key frames are whole numbers.
    const auto nextIt = keys->lower_bound(clampToInt(std::ceil(frame)));
    auto prevIt = keys->upper_bound(clampToInt(std::floor(frame)));
    const bool hasPrev = prevIt != keys->begin();
    if (hasPrev) --prevIt;
    const bool hasNext = nextIt != keys->end();

    if (!hasPrev) return normaliseKeyframe<LocalPose>(nextIt->second);
    if (!hasNext || prevIt == nextIt) return normaliseKeyframe<LocalPose>(prevIt->second);

    const LocalPose a = normaliseKeyframe<LocalPose>(prevIt->second);
    const LocalPose z = normaliseKeyframe<LocalPose>(nextIt->second);
    const double u = ease(a.easing,
                          (frame - prevIt->first) / (static_cast<double>(nextIt->first) - static_cast<double>(prevIt->first)),
                          a.curve);
    LocalPose out;
    out.x = a.x + (z.x - a.x) * u;
    out.y = a.y + (z.y - a.y) * u;
    out.rotation = a.rotation + (z.rotation - a.rotation) * u;
    out.scaleX = a.scaleX + (z.scaleX - a.scaleX) * u;
    out.scaleY = a.scaleY + (z.scaleY - a.scaleY) * u;
    out.easing = a.easing;
    out.curve = a.curve;
    return out;
}

LocalPose sampleBone(const Bone& bone, const KeyframeMap& keys, const SetupPose& setup, double frame) {
    const auto entry = keys.find(bone.id);
    if (entry != keys.end()) {
        if (auto sampled = sampleKeys(entry->second.get(), frame)) return *sampled;
    }
    LocalPose fallback;
    const auto pose = setup.find(bone.id);
    static_cast<PoseFields&>(fallback) = pose != setup.end() ? static_cast<const PoseFields&>(pose->second) : bone.pose();
    return fallback;
}

std::vector<Bone> poseAtFrame(const std::vector<Bone>& bones, const KeyframeMap& keys, const SetupPose& setup, double frame) {
    std::vector<Bone> copies = bones;  // world fields come along from the source bones
    for (Bone& copy : copies) copy.setPose(sampleBone(copy, keys, setup, frame));
    updateWorldTransforms(copies);
    return copies;
}

std::vector<Bone> samplePose(const std::vector<Bone>& bones, const KeyframeMap& keys, int frame) {
    std::vector<Bone> posed = bones;
    for (Bone& b : posed) {
        auto it = keys.find(b.id);
        if (it == keys.end()) continue;
        if (const auto pose = sampleKeys(it->second.get(), frame)) b.setPose(*pose);
    }
    updateWorldTransforms(posed);
    return posed;
}

LocalPlacement localPlacement(const Bone& child, const Bone* parent, double baseX, double baseY) {
    if (!parent) return {child._wx, child._wy, child._wrot};
    const double dx = child._wx - parent->_wx;
    const double dy = child._wy - parent->_wy;
    const double r = -parent->_wrot * kDegToRad;
    const double localX = dx * std::cos(r) - dy * std::sin(r);
    const double localY = dx * std::sin(r) + dy * std::cos(r);
    // Dividing by a zero (or vanishing) parent scale has no finite answer: keep the base value there.
    const double x = localX / parent->scaleX;
    const double y = localY / parent->scaleY;
    return {std::isfinite(x) ? x : baseX, std::isfinite(y) ? y : baseY, child._wrot - parent->_wrot};
}

NeighbourKeys neighbourKeys(const KeyframeMap& keys, double frame) {
    NeighbourKeys out;
    for (const auto& [id, frames] : keys) {
        if (!frames || frames->empty()) continue;
        // Largest key strictly below `frame`, smallest strictly above it.
        auto below = frames->lower_bound(clampToInt(std::ceil(frame)));
        if (below != frames->begin()) {
            --below;
            if (below->first < frame && (!out.previous || below->first > *out.previous)) out.previous = below->first;
        }
        auto above = frames->upper_bound(clampToInt(std::floor(frame)));
        if (above != frames->end() && above->first > frame && (!out.next || above->first < *out.next)) out.next = above->first;
    }
    return out;
}

}  // namespace quorvant
