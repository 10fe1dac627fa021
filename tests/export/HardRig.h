// One character with the cases runtime exports find hard, shared by the Lottie and DragonBones tests.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ExportRig.h"
#include "export/ClipExports.h"

namespace quorvant::test {

inline void setScale(ExportInputs& in, BoneId id, int frame, double sx, double sy) {
    auto keys = std::make_shared<BoneKeys>(*in.keyframes.at(id));
    (*keys)[frame].scaleX = sx;
    (*keys)[frame].scaleY = sy;
    in.keyframes[id] = keys;
}

inline void setEasing(ExportInputs& in, BoneId id, int frame, const std::string& easing, std::optional<BezierCurve> curve = {}) {
    auto keys = std::make_shared<BoneKeys>(*in.keyframes.at(id));
    (*keys)[frame].easing = easing;
    (*keys)[frame].curve = curve;
    in.keyframes[id] = keys;
}

// The hard cases in one character: a body whose non-uniform scale is keyed, an arm under it turning
// with ease-in-out, a mirrored hand with an offset image, a custom overshooting curve, a stepped key,
// a key past the clip's duration, a bone without keys, an orphan, a slot showing its second
// attachment, and a second clip, shorter, at half the frame rate, with a key before its start.
struct HardRig {
    ExportRig rig;
    BoneId body, arm, hand, still, orphan;
    ExportInputs walk, wave;

    HardRig() {
        body = rig.addBone(0, 0);
        arm = rig.addBone(30, 0, body, 20);
        hand = rig.addBone(40, 0, arm);
        still = rig.addBone(-40, 30);
        orphan = rig.addBone(0, 0);
        rig.in.bones.back().parentId = 77;
        rig.in.bones.back()._wx = -30;
        rig.in.bones.back()._wy = -50;
        rig.in.bones.back()._wrot = 30;
        rig.attach(body, twoColourDataUrl(40, 60, Qt::red, Qt::darkRed), 80, 120, "torso");
        rig.attach(arm, twoColourDataUrl(60, 16, Qt::blue, Qt::cyan), 60, 16, "upper");
        Attachment& palm = rig.attach(hand, twoColourDataUrl(24, 24, Qt::green, Qt::darkGreen), 36, 24, "palm");
        palm.x = 12;
        palm.y = -4;
        palm.rotation = 15;
        rig.attach(still, pngDataUrl(20, 20, Qt::yellow), 30, 30, "stone");
        rig.attach(orphan, twoColourDataUrl(20, 30, Qt::magenta, Qt::white), 20, 30, "kite");
        // The kite's slot shows its second attachment.
        Attachment other = rig.in.attachments.back();
        other.name = "kite2";
        other.imageData = Blob(twoColourDataUrl(30, 20, Qt::darkMagenta, Qt::gray));
        rig.in.attachments.push_back(other);
        rig.in.slots.back().attachmentName = "kite2";

        rig.key(body, 0, 0, 0, 0);
        rig.key(body, 12, 10, -6, 10);
        setScale(rig.in, body, 0, 1, 1);
        setScale(rig.in, body, 12, 1.6, 0.7);
        rig.key(arm, 0, 30, 0, 20);
        rig.key(arm, 16, 30, 0, 80);
        setEasing(rig.in, arm, 0, "easeInOut");
        rig.key(hand, 0, 40, 0, 0);
        rig.key(hand, 8, 40, 0, -60);
        rig.key(hand, 14, 40, 0, 10);  // past the clip's duration of 10
        setScale(rig.in, hand, 0, -1, 1);
        setScale(rig.in, hand, 8, -1.2, 1);
        setScale(rig.in, hand, 14, 0.8, 1);  // the mirroring flips
        setEasing(rig.in, hand, 0, "bezier", BezierCurve{0.3, -0.6, 0.6, 1.6});
        setEasing(rig.in, hand, 8, "stepped");
        rig.key(orphan, 0, 5, 5, 0);
        setScale(rig.in, orphan, 0, 1.5, 1.5);
        rig.in.duration = 10;
        rig.in.fps = 24;
        walk = rig.in;

        // A second clip, shorter, with other keys.
        wave = rig.in;
        wave.keyframes.clear();
        ExportRig second;
        second.in = wave;
        second.key(arm, 0, 30, 0, -40);
        second.key(arm, 6, 30, 0, 40);
        setEasing(second.in, arm, 0, "easeOut");
        second.key(body, 3, 0, 0, 0);
        // The hand's first key lies before the clip's start: frame 0 is between it and the next.
        second.key(hand, -3, 40, 0, -30);
        second.key(hand, 4, 40, 0, 30);
        setScale(second.in, body, 3, 0.8, 1.3);
        wave = second.in;
        wave.duration = 7;
        wave.fps = 12;
    }
    std::vector<ClipExport> clips() const { return {{"walk", "walk", walk}, {"wave", "wave", wave}}; }
};

}  // namespace quorvant::test
