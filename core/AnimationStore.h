// The animation of the open project: every bone's keys with their easing, the current frame, length,
// frame rate, playback flag and the preview audio track; applies the current frame's pose to the bones.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/Records.h"
#include "core/SkeletonStore.h"
#include "core/Store.h"

namespace quorvant {

inline constexpr int kDefaultDuration = 60;
inline constexpr int kDefaultFps = 24;
inline constexpr double kDefaultAudioVolume = 0.8;

struct AnimationState {
    KeyframeMap keyframes;
    int frame = 0;
    int duration = kDefaultDuration;
    int fps = kDefaultFps;
    bool playing = false;
    Blob audioData;  // data URL; null when there is no track
    std::optional<std::string> audioName;
    double audioVolume = kDefaultAudioVolume;
    int audioOffsetFrames = 0;

    const BoneKeys* keysOf(BoneId id) const;
};

// Per-bone change applied by shiftKeyframes; scales are added, not multiplied.
struct KeyDelta {
    double dx = 0;
    double dy = 0;
    double dRot = 0;
    double dScaleX = 0;
    double dScaleY = 0;
};

class AnimationStore : public Store<AnimationState> {
public:
    explicit AnimationStore(SkeletonStore& skeleton) : skeleton_(skeleton) {}

    void insertKeyframe(BoneId id, const LocalPose& pose);
    void moveKeyframe(BoneId id, int fromFrame, int toFrame);
    void updateKeyframeEasing(BoneId id, int frame, const std::string& easing);
    void deleteKeyframe(BoneId id, int frame);
    void clearKeyframes(BoneId id);

    void setFrame(int frame);
    void setDuration(int duration);
    void setFps(int fps);
    void setAudioTrack(Blob dataUrl, std::string name);
    void clearAudioTrack();
    void setAudioVolume(double volume);
    void setAudioOffsetFrames(double frames);
    void play();
    void stop();

    // Writes the current frame's pose into the skeleton's bones, as one skeleton change.
    void applyKeyframes();
    std::vector<int> getKeyframesForBone(BoneId id) const;
    void shiftKeyframes(const std::map<BoneId, KeyDelta>& deltas);
    // Rewrites the bone's keys so that it keeps its world placement at every key frame under the new
    // parent. Call it while the bone still has its old parent.
    void remapBoneKeyframesForParentChange(BoneId id, std::optional<BoneId> newParentId);

private:
    void setBoneKeys(BoneId id, BoneKeys keys);

    SkeletonStore& skeleton_;
};

}  // namespace quorvant
