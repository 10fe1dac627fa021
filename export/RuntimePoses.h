// What the runtime exports (Lottie, DragonBones) read of every frame of every clip: the bones' pose
// numbers, sampled as the other exports sample them, held compactly.
#pragma once

#include <vector>

#include "core/Result.h"
#include "export/ClipExports.h"
#include "export/Limits.h"

namespace quorvant {

// One bone at one frame: its sampled local values and its world placement, named as a bone's fields.
struct PosedBone {
    double x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1;
    double _wx = 0, _wy = 0, _wrot = 0;
};

// One clip: its export inputs, its frame count and its bones posed at every frame.
struct ClipPoses {
    const ExportInputs* inputs = nullptr;
    int frames = 1;
    std::vector<std::vector<PosedBone>> posed;  // [frame][bone index]

    const PosedBone& at(int frame, std::size_t bone) const { return posed[static_cast<std::size_t>(frame)][bone]; }
    // The clip's keys of bone `id`, or nothing.
    const BoneKeys* keysOf(BoneId id) const;
};

// Every clip posed at each of its exported frames (exportFrameCount), refused in words when they are
// beyond every export's limits (checkClipsExport) or the export could take more than
// kMaxRuntimeExportBytes. `progress` hears the frames done; answering false stops it with kExportCancelled.
Result<std::vector<ClipPoses>> poseClips(const std::vector<ClipExport>& clips, const ExportProgress& progress = {});

}  // namespace quorvant
