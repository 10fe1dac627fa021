// Small builders shared by the model tests.
#pragma once

#include <optional>
#include <string>

#include "core/Document.h"

namespace quorvant::test {

// Leaves the id unset, so tests that add the bone to a store take the id from what addBone
// returns. A parent of nullopt makes a root.
inline Bone boneFields(std::optional<BoneId> parent, double x, double y, double rotation = 0, double scaleX = 1,
                       double scaleY = 1, double length = 50) {
    Bone b;
    b.name = "bone";
    b.parentId = parent;
    b.x = x;
    b.y = y;
    b.rotation = rotation;
    b.scaleX = scaleX;
    b.scaleY = scaleY;
    b.length = length;
    return b;
}

// A record with a fixed id, for lists built outside a store.
inline Bone boneWithId(BoneId id, std::optional<BoneId> parent, double x, double y, double rotation = 0, double scaleX = 1,
                       double scaleY = 1, double length = 50) {
    Bone b = boneFields(parent, x, y, rotation, scaleX, scaleY, length);
    b.id = id;
    return b;
}

// An easing left out stays absent and is not filled in with a name. Bezier handles are not set
// here; a test that needs them assigns the curve on the result.
inline LocalPose pose(double x, double y = 0, double rotation = 0, double scaleX = 1, double scaleY = 1,
                      std::optional<std::string> easing = std::nullopt) {
    LocalPose p;
    p.x = x;
    p.y = y;
    p.rotation = rotation;
    p.scaleX = scaleX;
    p.scaleY = scaleY;
    p.easing = std::move(easing);
    return p;
}

// insertKeyframe takes no frame, so the current frame has to be moved first. The document stays on
// that frame afterwards.
inline void keyAt(Document& doc, BoneId id, int frame, const LocalPose& p) {
    doc.animation.setFrame(frame);
    doc.animation.insertKeyframe(id, p);
}

}  // namespace quorvant::test
