/*
 * Samples the pose of each clip's bones frame by frame into compact rows, after weighing the whole
 * job against the export limits. The results borrow the caller's clips through `inputs`, so
 * `clips` must outlive them and stay in place.
 */
#include "export/RuntimePoses.h"

#include <string>

namespace quorvant {

// Looks the bone up in the borrowed inputs, so `inputs` must be set first. The pointer is not
// owned by the caller.
const BoneKeys* ClipPoses::keysOf(BoneId id) const {
    const auto found = inputs->keyframes.find(id);
    return found == inputs->keyframes.end() ? nullptr : found->second.get();
}

Result<std::vector<ClipPoses>> poseClips(const std::vector<ClipExport>& clips, const ExportProgress& progress) {
    if (Status fits = checkClipsExport(clips); !fits) return Error{fits.error()};
    long long total = 0;
    for (const ClipExport& clip : clips) total += exportFrameCount(clip.inputs);
    // What the export will hold grows with its frames and its bones and images: it is known before any
    // of it is made.
    const ExportInputs* base = clips.empty() ? nullptr : &clips.front().inputs;
    // No clips gives zero rows, which skips the size check and its division by `rows`.
    const std::int64_t rows = base ? static_cast<std::int64_t>(base->bones.size() + base->slots.size()) : 0;
    // Counted in 64 bits: clips of 100 and 50 frames with 20 bones and 10 slots make 150 * 30 =
    // 4500 poses.
    if (rows > 0 && total * rows * kRuntimeBytesPerPose > kMaxRuntimeExportBytes)
        return Error{"The clips are too long to export as a skeleton: " + std::to_string(total) + " frames of " +
                     std::to_string(rows) + " bones and images could take up to " +
                     std::to_string((total * rows * kRuntimeBytesPerPose) >> 30) + " GiB, more than the " +
                     std::to_string(kMaxRuntimeExportBytes >> 30) + " GiB an export may use (at most " +
                     std::to_string(kMaxRuntimeExportBytes / (rows * kRuntimeBytesPerPose)) + " frames of them fit)"};
    std::vector<ClipPoses> out(clips.size());
    int done = 0;
    for (std::size_t c = 0; c < clips.size(); ++c) {
        ClipPoses& clip = out[c];
        clip.inputs = &clips[c].inputs;
        clip.frames = static_cast<int>(exportFrameCount(clips[c].inputs));
        clip.posed.reserve(static_cast<std::size_t>(clip.frames));
        for (int f = 0; f < clip.frames; ++f) {
            std::vector<PosedBone> frame;
            frame.reserve(clips[c].inputs.bones.size());
            // The values below must follow PosedBone's field order, and the bones keep
            // samplePose's order, which at() indexes by.
            for (const Bone& b : samplePose(clips[c].inputs.bones, clips[c].inputs.keyframes, f))
                frame.push_back({b.x, b.y, b.rotation, b.scaleX, b.scaleY, b._wx, b._wy, b._wrot});
            clip.posed.push_back(std::move(frame));
            // `done` runs on across the clips, so progress climbs once to `total`.
            if (progress && !progress(++done, static_cast<int>(total))) return Error{kExportCancelled};
        }
    }
    return out;
}

}  // namespace quorvant
