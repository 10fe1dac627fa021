#include "export/RuntimePoses.h"

#include <string>

namespace quorvant {

namespace {

// The bytes that `frames` frames of `bones` posed bones take.
std::int64_t posedBytes(long long frames, std::size_t bones) {
    return frames * (static_cast<std::int64_t>(bones) * std::int64_t(sizeof(PosedBone)) + std::int64_t(sizeof(std::vector<PosedBone>)));
}

}  // namespace

const BoneKeys* ClipPoses::keysOf(BoneId id) const {
    const auto found = inputs->keyframes.find(id);
    return found == inputs->keyframes.end() ? nullptr : found->second.get();
}

Result<std::vector<ClipPoses>> poseClips(const std::vector<ClipExport>& clips, const ExportProgress& progress) {
    long long total = 0;
    for (const ClipExport& clip : clips) total += exportFrameCount(clip.inputs);
    if (total > kMaxRuntimeExportFrames)
        return Error{"The clips are too long to export as a skeleton: " + std::to_string(total) + " frames, at most " +
                     std::to_string(kMaxRuntimeExportFrames)};
    // Every bone at every frame is held: what that takes is known before any of it is made.
    const std::size_t bones = clips.empty() ? 0 : clips.front().inputs.bones.size();
    const std::int64_t bytes = posedBytes(total, bones);
    if (bytes > kMaxPosedBytes)
        return Error{"The clips are too long to export as a skeleton of " + std::to_string(bones) + " bones: " + std::to_string(total) +
                     " frames of them would take " + std::to_string(bytes >> 20) + " MiB, more than the " +
                     std::to_string(kMaxPosedBytes >> 20) + " MiB an export may hold (at most " +
                     std::to_string(kMaxPosedBytes / posedBytes(1, bones)) + " frames of " + std::to_string(bones) + " bones)"};
    std::vector<ClipPoses> out(clips.size());
    int done = 0;
    for (std::size_t c = 0; c < clips.size(); ++c) {
        ClipPoses& clip = out[c];
        clip.inputs = &clips[c].inputs;
        clip.frames = exportFrameCount(clips[c].inputs);
        clip.posed.reserve(static_cast<std::size_t>(clip.frames));
        for (int f = 0; f < clip.frames; ++f) {
            std::vector<PosedBone> frame;
            frame.reserve(clips[c].inputs.bones.size());
            for (const Bone& b : samplePose(clips[c].inputs.bones, clips[c].inputs.keyframes, f))
                frame.push_back({b.x, b.y, b.rotation, b.scaleX, b.scaleY, b._wx, b._wy, b._wrot});
            clip.posed.push_back(std::move(frame));
            if (progress && !progress(++done, static_cast<int>(total))) return Error{kExportCancelled};
        }
    }
    return out;
}

}  // namespace quorvant
