/*
 * Converts the document's records between JSON and structs, and lays partial edits over them. Each
 * reader starts from a default record and hands readMembers a callback that claims the members it
 * knows; the rest are collected in `extra`, which the writers put out again. Numbers for
 * positions, angles, scales and lengths pass through one clamp on the way in. Setup poses and keys
 * are JSON objects keyed by id, so they share a helper that turns such an object into an ordered
 * map.
 */
#include "core/Records.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace quorvant {

namespace {

// For a nullable field such as parentId, T is itself an optional: an unset outer value leaves the
// field alone, while a set outer value holding nothing clears it.
template <class T>
void lay(const std::optional<T>& from, T& to) {
    if (from) to = *from;
}

// Visits every member: `known` returns false for a member it does not read, which then goes to extra.
template <class Fn>
void readMembers(const Json& j, Json& extra, Fn&& known) {
    // Anything but an object leaves the record at its defaults, with `extra` untouched.
    if (!j.is_object()) return;
    for (const auto& [name, value] : j.items()) {
        if (!known(std::string_view(name), value)) {
            // Made an object on the first unknown member only, so a record without any keeps its
            // initial `extra`.
            if (!extra.is_object()) extra = Json::object();
            extra[name] = value;
        }
    }
}

// A record's number: finite, within ±kMaxRecordNumber.
double bounded(const Json& v, double fallback) {
    // A value of 5e12 becomes 1e9 and -5e12 becomes -1e9. The fallback is normally the field's
    // current value, which keeps a default such as scaleX = 1.
    return std::clamp(jsonread::number(v, fallback), -kMaxRecordNumber, kMaxRecordNumber);
}

// Returns false for a name outside the five transform fields, so that a caller can pass the result
// straight on and have the member kept as unknown.
bool readPose(std::string_view name, const Json& v, PoseFields& p) {
    if (name == "x") p.x = bounded(v, p.x);
    else if (name == "y") p.y = bounded(v, p.y);
    else if (name == "rotation") p.rotation = bounded(v, p.rotation);
    else if (name == "scaleX") p.scaleX = bounded(v, p.scaleX);
    else if (name == "scaleY") p.scaleY = bounded(v, p.scaleY);
    else return false;
    return true;
}

// The map's value type follows from what `read` returns, which lets one helper serve setup entries
// and whole key maps. `read` is called with objects only, and the result is ordered by id whatever
// the order in the JSON.
template <class Fn>
auto byIdFromJson(const Json& j, Fn&& read) {
    std::map<BoneId, decltype(read(j))> out;
    if (!j.is_object()) return out;
    for (const auto& [key, value] : j.items()) {
        auto id = jsonread::integerKey(key);
        if (id && value.is_object()) out[*id] = read(value);
    }
    return out;
}

}  // namespace

// Leaves id, `extra` and the cached world values as they are; after a change of parent or
// transform those cached values are out of date until the next world-transform update.
void BonePatch::applyTo(Bone& bone) const {
    lay(name, bone.name);
    lay(parentId, bone.parentId);
    lay(x, bone.x);
    lay(y, bone.y);
    lay(rotation, bone.rotation);
    lay(scaleX, bone.scaleX);
    lay(scaleY, bone.scaleY);
    lay(length, bone.length);
    lay(skinId, bone.skinId);
}

// attachmentName is a nested optional like a bone's parentId: set but holding nothing, it removes
// the slot's attachment name.
void SlotPatch::applyTo(Slot& slot) const {
    lay(name, slot.name);
    lay(boneId, slot.boneId);
    lay(color, slot.color);
    lay(attachmentName, slot.attachmentName);
    lay(drawOrder, slot.drawOrder);
}

// slotId and `extra` can't be patched, so an attachment stays with its slot and keeps its unknown
// members.
void AttachmentPatch::applyTo(Attachment& a) const {
    lay(name, a.name);
    lay(type, a.type);
    lay(imagePath, a.imagePath);
    lay(imageData, a.imageData);
    lay(width, a.width);
    lay(height, a.height);
    lay(x, a.x);
    lay(y, a.y);
    lay(rotation, a.rotation);
    lay(scaleX, a.scaleX);
    lay(scaleY, a.scaleY);
}

Bone boneFromJson(const Json& j) {
    Bone b;
    // Records which cached values came as numbers, since 0 is a valid position and can't mark
    // absence. The fallback to x, y and rotation waits until all members are read, because "_wx"
    // may come before "x". A "_wx" that isn't a number counts as absent but is still claimed, so
    // it doesn't go to `extra`.
    bool worldGiven[3] = {false, false, false};
    readMembers(j, b.extra, [&](std::string_view n, const Json& v) {
        if (n == "id") b.id = jsonread::integer(v, b.id);
        else if (n == "name") b.name = jsonread::string(v, b.name);
        else if (n == "parentId") b.parentId = jsonread::optionalInteger(v);
        else if (n == "x") b.x = bounded(v, b.x);
        else if (n == "y") b.y = bounded(v, b.y);
        else if (n == "rotation") b.rotation = bounded(v, b.rotation);
        else if (n == "scaleX") b.scaleX = bounded(v, b.scaleX);
        else if (n == "scaleY") b.scaleY = bounded(v, b.scaleY);
        else if (n == "length") b.length = bounded(v, b.length);
        else if (n == "skinId") b.skinId = jsonread::integer(v, b.skinId);
        else if (n == "_wx") worldGiven[0] = v.is_number(), b._wx = bounded(v, 0);
        else if (n == "_wy") worldGiven[1] = v.is_number(), b._wy = bounded(v, 0);
        else if (n == "_wrot") worldGiven[2] = v.is_number(), b._wrot = bounded(v, 0);
        else return false;
        // Reached by every claimed member, even one whose value had the wrong type; such a value
        // is dropped in favour of the default instead of being kept in `extra`.
        return true;
    });
    // A record without cached world values starts from its local ones until the next update.
    if (!worldGiven[0]) b._wx = b.x;
    if (!worldGiven[1]) b._wy = b.y;
    if (!worldGiven[2]) b._wrot = b.rotation;
    return b;
}

BoneGroup boneGroupFromJson(const Json& j) {
    BoneGroup g;
    readMembers(j, g.extra, [&](std::string_view n, const Json& v) {
        if (n == "id") g.id = jsonread::integer(v, g.id);
        else if (n == "name") g.name = jsonread::string(v, g.name);
        else if (n == "boneIds") g.boneIds = jsonread::integerList(v);
        else return false;
        return true;
    });
    return g;
}

Skin skinFromJson(const Json& j) {
    Skin s;
    readMembers(j, s.extra, [&](std::string_view n, const Json& v) {
        if (n == "id") s.id = jsonread::integer(v, s.id);
        else if (n == "name") s.name = jsonread::string(v, s.name);
        else if (n == "color") s.color = jsonread::string(v, s.color);
        else return false;
        return true;
    });
    return s;
}

// The entry is passed to readPose as its PoseFields base, so setup entries and keys read the
// transform by the same rules.
SetupPoseEntry setupPoseEntryFromJson(const Json& j) {
    SetupPoseEntry e;
    readMembers(j, e.extra, [&](std::string_view n, const Json& v) { return readPose(n, v, e); });
    return e;
}

// All or nothing: one bad element rejects the whole array. [0.3, -2, 1.4, 5] gives (0.3, -2, 1,
// 5), only the second x handle being cut.
std::optional<BezierCurve> bezierCurveFromJson(const Json& value) {
    if (!value.is_array() || value.size() != 4) return std::nullopt;
    BezierCurve c{};
    for (std::size_t i = 0; i < 4; ++i) {
        if (!value[i].is_number()) return std::nullopt;
        const double v = value[i].get<double>();
        // Needed before the clamp, which would let a NaN through.
        if (!std::isfinite(v)) return std::nullopt;
        // Even indices are the x handles. Within 0..1 the curve's x never runs backwards, so each
        // x has a single y; y needs only the general bound.
        c[i] = i % 2 == 0 ? std::clamp(v, 0.0, 1.0) : std::clamp(v, -kMaxRecordNumber, kMaxRecordNumber);
    }
    return c;
}

// Tries easing, then curve, then the transform fields, and leaves what none of them claims to
// `extra`. The order of the JSON members doesn't matter.
Keyframe keyframeFromJson(const Json& j) {
    Keyframe k;
    readMembers(j, k.extra, [&](std::string_view n, const Json& v) {
        if (n == "easing") {
            k.easing = jsonread::optionalString(v);
            return true;
        }
        // A "curve" that is not four numbers stays as it was, an unknown member.
        if (n == "curve") return (k.curve = bezierCurveFromJson(v)).has_value();
        return readPose(n, v, k);
    });
    return k;
}

// A missing drawOrder stays 0 and a missing color stays "#ffffff", the defaults set in the struct.
Slot slotFromJson(const Json& j) {
    Slot s;
    readMembers(j, s.extra, [&](std::string_view n, const Json& v) {
        if (n == "id") s.id = jsonread::integer(v, s.id);
        else if (n == "name") s.name = jsonread::string(v, s.name);
        else if (n == "boneId") s.boneId = jsonread::integer(v, s.boneId);
        else if (n == "color") s.color = jsonread::string(v, s.color);
        else if (n == "attachmentName") s.attachmentName = jsonread::optionalString(v);
        else if (n == "drawOrder") s.drawOrder = jsonread::integer(v, s.drawOrder);
        else return false;
        return true;
    });
    return s;
}

// width and height are read as integers and don't pass through the clamp that the placement fields
// use.
Attachment attachmentFromJson(const Json& j) {
    Attachment a;
    readMembers(j, a.extra, [&](std::string_view n, const Json& v) {
        if (n == "slotId") a.slotId = jsonread::integer(v, a.slotId);
        else if (n == "name") a.name = jsonread::string(v, a.name);
        else if (n == "type") a.type = jsonread::string(v, a.type);
        else if (n == "imagePath") a.imagePath = jsonread::string(v, a.imagePath);
        else if (n == "imageData") a.imageData = jsonread::blob(v);
        else if (n == "width") a.width = jsonread::integer(v, a.width);
        else if (n == "height") a.height = jsonread::integer(v, a.height);
        else if (n == "x") a.x = bounded(v, a.x);
        else if (n == "y") a.y = bounded(v, a.y);
        else if (n == "rotation") a.rotation = bounded(v, a.rotation);
        else if (n == "scaleX") a.scaleX = bounded(v, a.scaleX);
        else if (n == "scaleY") a.scaleY = bounded(v, a.scaleY);
        else return false;
        return true;
    });
    return a;
}

SetupPose setupPoseFromJson(const Json& j) { return byIdFromJson(j, setupPoseEntryFromJson); }

// Built in two stages, as a published key map is const: each bone's keys are first filled in a
// plain map, then moved behind a shared pointer. {"3": {"0": {"x": 5}}} gives bone 3 one key at
// frame 0 with x = 5 and the other fields at their defaults.
KeyframeMap keyframeMapFromJson(const Json& j) {
    KeyframeMap out;
    auto perBone = byIdFromJson(j, [](const Json& frames) {
        BoneKeys keys;
        for (const auto& [key, value] : frames.items()) {
            auto frame = jsonread::integerKey(key);
            // A skipped frame doesn't drop its bone: with no usable frame left the bone still gets
            // an entry, holding an empty map.
            if (frame && value.is_object()) keys[*frame] = keyframeFromJson(value);
        }
        return keys;
    });
    for (auto& [id, keys] : perBone) {
        // Moves the keys out of `perBone`, which isn't used afterwards, so no key is copied.
        out[id] = std::make_shared<const BoneKeys>(std::move(keys));
    }
    return out;
}

// Ids become decimal strings, the form that setupPoseFromJson reads back.
Json setupPoseToJson(const SetupPose& pose) {
    Json j = Json::object();
    for (const auto& [id, entry] : pose) j[std::to_string(id)] = toJson(entry);
    return j;
}

Json keyframeMapToJson(const KeyframeMap& keys) {
    Json j = Json::object();
    for (const auto& [id, frames] : keys) {
        Json perBone = Json::object();
        // A null map is written as an empty object, so the bone's id is kept; reading it back
        // gives an empty map instead of a null one.
        if (frames) {
            for (const auto& [frame, key] : *frames) perBone[std::to_string(frame)] = toJson(key);
        }
        j[std::to_string(id)] = std::move(perBone);
    }
    return j;
}

}  // namespace quorvant
