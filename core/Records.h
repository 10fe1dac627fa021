// The document's records (bones, groups, skins, setup-pose entries, keys, slots, attachments),
// their JSON field lists and tolerant readers. Every record keeps the JSON members it does not know.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Json.h"

namespace quorvant {

using BoneId = int;

// The largest magnitude a file may give a record's number (a bone's, a setup entry's, a key's or an
// attachment's position, angle, scale, length and cached world value, and a bezier handle's y); the
// readers cut larger ones to it. Agents may give no larger number either. No rig comes near it, and
// within it everything the exports compute (scales multiplied, offsets summed down a chain of bones,
// eased values overshooting by a handle) stays far from overflowing.
inline constexpr double kMaxRecordNumber = 1e9;

// The five local transform fields shared by bones, setup-pose entries and keys.
struct PoseFields {
    double x = 0;
    double y = 0;
    double rotation = 0;
    double scaleX = 1;
    double scaleY = 1;
    bool operator==(const PoseFields&) const = default;
};

struct Bone {
    BoneId id = 0;
    std::string name;
    std::optional<BoneId> parentId;
    double x = 0;
    double y = 0;
    double rotation = 0;
    double scaleX = 1;
    double scaleY = 1;
    double length = 50;
    int skinId = 0;
    // Cached world transform. The world-transform update writes these in place, even in a published
    // state: they are a cache of the fields above, not document content of their own.
    mutable double _wx = 0;
    mutable double _wy = 0;
    mutable double _wrot = 0;
    Json extra;

    PoseFields pose() const { return {x, y, rotation, scaleX, scaleY}; }
    void setPose(const PoseFields& p) {
        x = p.x;
        y = p.y;
        rotation = p.rotation;
        scaleX = p.scaleX;
        scaleY = p.scaleY;
    }
};

// Fields to lay over a bone; unset members are left alone.
struct BonePatch {
    std::optional<std::string> name;
    std::optional<std::optional<BoneId>> parentId;
    std::optional<double> x, y, rotation, scaleX, scaleY, length;
    std::optional<int> skinId;

    static BonePatch fromPose(const PoseFields& p) {
        BonePatch patch;
        patch.x = p.x;
        patch.y = p.y;
        patch.rotation = p.rotation;
        patch.scaleX = p.scaleX;
        patch.scaleY = p.scaleY;
        return patch;
    }
    void applyTo(Bone& bone) const;
};

struct BoneGroup {
    int id = 0;
    std::string name;
    std::vector<BoneId> boneIds;
    Json extra;
};

struct Skin {
    int id = 0;
    std::string name;
    std::string color;
    Json extra;
};

struct SetupPoseEntry : PoseFields {
    Json extra;
};

struct SetupPosePatch {
    std::optional<double> x, y, rotation, scaleX, scaleY;
};

// A custom easing's two cubic-bezier handles (x1, y1, x2, y2), the curve running from (0, 0) to
// (1, 1): x within 0..1, y free (beyond 0..1 the motion overshoots).
using BezierCurve = std::array<double, 4>;

// A local pose with the easing of the segment that starts at it (absent means "linear"): a named one,
// "stepped" (the value holds until the next key) or "bezier" with its handles in `curve`.
struct LocalPose : PoseFields {
    std::optional<std::string> easing;
    std::optional<BezierCurve> curve;
};

// The handles of a "curve" member: four finite numbers, the x handles limited to 0..1, the y handles
// to ±kMaxRecordNumber; nothing for anything else.
std::optional<BezierCurve> bezierCurveFromJson(const Json& value);

struct Keyframe : LocalPose {
    Json extra;
};

using BoneKeys = std::map<int, Keyframe>;  // frame → key, ascending
// Per-bone key maps are immutable and shared between states; an edit replaces one bone's map.
using KeyframeMap = std::map<BoneId, std::shared_ptr<const BoneKeys>>;
using SetupPose = std::map<BoneId, SetupPoseEntry>;

struct Slot {
    int id = 0;
    std::string name;
    BoneId boneId = 0;
    std::string color = "#ffffff";
    std::optional<std::string> attachmentName;
    int drawOrder = 0;
    Json extra;
};

struct SlotPatch {
    std::optional<std::string> name;
    std::optional<BoneId> boneId;
    std::optional<std::string> color;
    std::optional<std::optional<std::string>> attachmentName;
    std::optional<int> drawOrder;
    void applyTo(Slot& slot) const;
};

struct Attachment {
    int slotId = 0;
    std::string name;
    std::string type = "image";
    std::string imagePath;
    Blob imageData;  // data URL; shared, never copied
    int width = 0;
    int height = 0;
    double x = 0;
    double y = 0;
    double rotation = 0;
    double scaleX = 1;
    double scaleY = 1;
    Json extra;
};

struct AttachmentPatch {
    std::optional<std::string> name, type, imagePath;
    std::optional<Blob> imageData;
    std::optional<int> width, height;
    std::optional<double> x, y, rotation, scaleX, scaleY;
    void applyTo(Attachment& attachment) const;
};

// ---- field lists: one per record, used by every writer (see JsonTextWriter and JsonBuilder) ----

template <class Out>
void writeFields(Out& out, const Bone& b) {
    out.field("id", b.id);
    out.field("name", b.name);
    out.field("parentId", b.parentId);
    out.field("x", b.x);
    out.field("y", b.y);
    out.field("rotation", b.rotation);
    out.field("scaleX", b.scaleX);
    out.field("scaleY", b.scaleY);
    out.field("length", b.length);
    out.field("skinId", b.skinId);
    out.field("_wx", b._wx);
    out.field("_wy", b._wy);
    out.field("_wrot", b._wrot);
    out.extra(b.extra);
}

template <class Out>
void writeFields(Out& out, const BoneGroup& g) {
    out.field("id", g.id);
    out.field("name", g.name);
    out.field("boneIds", g.boneIds);
    out.extra(g.extra);
}

template <class Out>
void writeFields(Out& out, const Skin& s) {
    out.field("id", s.id);
    out.field("name", s.name);
    out.field("color", s.color);
    out.extra(s.extra);
}

template <class Out>
void writeFields(Out& out, const SetupPoseEntry& e) {
    out.field("x", e.x);
    out.field("y", e.y);
    out.field("rotation", e.rotation);
    out.field("scaleX", e.scaleX);
    out.field("scaleY", e.scaleY);
    out.extra(e.extra);
}

template <class Out>
void writeFields(Out& out, const Keyframe& k) {
    out.field("x", k.x);
    out.field("y", k.y);
    out.field("rotation", k.rotation);
    out.field("scaleX", k.scaleX);
    out.field("scaleY", k.scaleY);
    out.optionalField("easing", k.easing);
    if (k.curve) out.field("curve", std::vector<double>(k.curve->begin(), k.curve->end()));
    // A damaged "curve" read from a file is kept among the unknown members until the key gets handles
    // of its own; then those replace it rather than being written beside it.
    if (k.curve && k.extra.is_object() && k.extra.contains("curve")) {
        Json rest = k.extra;
        rest.erase("curve");
        out.extra(rest);
    } else {
        out.extra(k.extra);
    }
}

template <class Out>
void writeFields(Out& out, const Slot& s) {
    out.field("id", s.id);
    out.field("name", s.name);
    out.field("boneId", s.boneId);
    out.field("color", s.color);
    out.field("attachmentName", s.attachmentName);
    out.field("drawOrder", s.drawOrder);
    out.extra(s.extra);
}

template <class Out>
void writeFields(Out& out, const Attachment& a) {
    out.field("slotId", a.slotId);
    out.field("name", a.name);
    out.field("type", a.type);
    out.field("imagePath", a.imagePath);
    out.field("imageData", a.imageData);
    out.field("width", a.width);
    out.field("height", a.height);
    out.field("x", a.x);
    out.field("y", a.y);
    out.field("rotation", a.rotation);
    out.field("scaleX", a.scaleX);
    out.field("scaleY", a.scaleY);
    out.extra(a.extra);
}

// The record as an ordered JSON object.
template <class Record>
Json toJson(const Record& record) {
    Json j;
    JsonBuilder builder(j);
    writeFields(builder, record);
    return j;
}

// ---- readers: a member of the wrong type takes the field's default; unknown members go to `extra` ----

Bone boneFromJson(const Json& j);
BoneGroup boneGroupFromJson(const Json& j);
Skin skinFromJson(const Json& j);
SetupPoseEntry setupPoseEntryFromJson(const Json& j);
Keyframe keyframeFromJson(const Json& j);
Slot slotFromJson(const Json& j);
Attachment attachmentFromJson(const Json& j);

// The records of a JSON array, skipping items that are no objects; a non-array gives none.
template <class Record>
std::vector<Record> recordListFromJson(const Json& array, Record (*read)(const Json&)) {
    std::vector<Record> out;
    if (!array.is_array()) return out;
    out.reserve(array.size());
    for (const Json& item : array) {
        if (item.is_object()) out.push_back(read(item));
    }
    return out;
}

// Object keyed by decimal bone ids (members with other keys or non-object values are skipped).
SetupPose setupPoseFromJson(const Json& j);
KeyframeMap keyframeMapFromJson(const Json& j);
Json setupPoseToJson(const SetupPose& pose);
Json keyframeMapToJson(const KeyframeMap& keys);

}  // namespace quorvant
