// The animations of the open project, its clips: each holds every bone's keys with their easing, its
// length, frame rate and preview audio track. The active clip's content lives in the state's own fields
// (what the timeline, viewport and playback read and edit); the others are parked, shared and never
// copied. Also the current frame and playback flag; applies the current frame's pose to the bones.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Names.h"
#include "core/Records.h"
#include "core/SkeletonStore.h"
#include "core/Store.h"

namespace quorvant {

inline constexpr int kDefaultDuration = 60;
// The shortest and longest a clip may be, in frames, wherever a length is set: the editor, agents and
// files alike.
inline constexpr int kMinDuration = 1;
inline constexpr int kMaxDuration = 100000;
inline constexpr int kDefaultFps = 24;
inline constexpr double kDefaultAudioVolume = 0.8;
// The handles a key gets when it turns into a custom curve without its own: CSS's ease-in-out.
inline constexpr BezierCurve kDefaultBezierCurve{0.42, 0, 0.58, 1};

inline constexpr const char* kDefaultClipName = "animation";
inline constexpr std::size_t kMaxClipNameLength = kMaxNameLength;

// One clip's content, as it is parked while another clip is active.
struct ClipContent {
    KeyframeMap keyframes;
    int duration = kDefaultDuration;
    int fps = kDefaultFps;
    Blob audioData;
    std::optional<std::string> audioName;
    double audioVolume = kDefaultAudioVolume;
    int audioOffsetFrames = 0;
};

struct Clip {
    std::string name;
    // Null for the active clip, whose content is the live fields of the state.
    std::shared_ptr<const ClipContent> parked;
    friend bool operator==(const Clip&, const Clip&) = default;  // parked contents compare by identity
};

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
    // In order; never empty, names unique and non-empty.
    std::vector<Clip> clips{Clip{kDefaultClipName, nullptr}};
    int activeClip = 0;

    const BoneKeys* keysOf(BoneId id) const;
    const std::string& activeClipName() const { return clips[static_cast<std::size_t>(activeClip)].name; }
    std::optional<int> findClip(std::string_view name) const;
    std::vector<std::string> clipNames() const;
    // Clip i's content: the live fields for the active clip.
    ClipContent contentOf(int i) const;
    // Parks the live content in the active clip and makes clip i's content live; nothing else changes.
    void activate(int i);
};

// Why `name` cannot name a new clip or be a clip's new name (`except`: the clip being renamed), or
// nothing when it can. Names are compared exactly, as engines look them up.
std::optional<std::string> clipNameProblem(const AnimationState& s, const std::string& name,
                                           std::optional<int> except = std::nullopt);

// Per-bone change applied by shiftKeyframes; scales are added, not multiplied.
struct KeyDelta {
    double dx = 0;
    double dy = 0;
    double dRot = 0;
    double dScaleX = 0;
    double dScaleY = 0;
};
// Every key of each bone of `map` that has a delta, moved by it (its pose, easing and curve kept): new
// key maps for those bones, the others shared as they were.
void shiftKeyframeMap(KeyframeMap& map, const std::map<BoneId, KeyDelta>& deltas);

class AnimationStore : public Store<AnimationState> {
public:
    explicit AnimationStore(SkeletonStore& skeleton) : skeleton_(skeleton) {}

    void insertKeyframe(BoneId id, const LocalPose& pose);
    void moveKeyframe(BoneId id, int fromFrame, int toFrame);
    // Sets the easing of the key (and its handles for "bezier": `curve`, else the key's own handles,
    // else those of ease-in-out); other easings carry no handles.
    void updateKeyframeEasing(BoneId id, int frame, const std::string& easing, std::optional<BezierCurve> curve = std::nullopt);
    void deleteKeyframe(BoneId id, int frame);
    void clearKeyframes(BoneId id);
    // Removes every key of these bones in every clip, as one change (none when they have no keys).
    void deleteBoneKeys(const std::vector<BoneId>& ids);

    void setFrame(int frame);
    void setDuration(int duration);
    void setFps(int fps);
    void setAudioTrack(Blob dataUrl, std::string name);
    void clearAudioTrack();
    void setAudioVolume(double volume);
    void setAudioOffsetFrames(double frames);
    void play();
    void stop();

    // Clip edits. Each returns the problem that stopped it, or nothing when done.
    // Adds a clip after the others and makes it active: empty (the default length and rate, no audio),
    // or with `duplicate` a copy of the active clip's keys, timing and audio.
    std::optional<std::string> createClip(const std::string& name, bool duplicate);
    std::optional<std::string> renameClip(int index, const std::string& name);
    // The last clip cannot go. The clip after it becomes active when the active one goes.
    std::optional<std::string> deleteClip(int index);
    // Shows clip `index`: the frame stays where it can (clamped to the clip), playback stops.
    void setActiveClip(int index);

    // Writes the current frame's pose into the skeleton's bones, as one skeleton change.
    void applyKeyframes();
    std::vector<int> getKeyframesForBone(BoneId id) const;
    // Shifts the keys of every clip.
    void shiftKeyframes(const std::map<BoneId, KeyDelta>& deltas);
    // Rewrites the bone's keys in every clip so that it keeps its world placement at every key frame
    // under the new parent. Call it while the bone still has its old parent.
    void remapBoneKeyframesForParentChange(BoneId id, std::optional<BoneId> newParentId);

private:
    void setBoneKeys(BoneId id, BoneKeys keys);

    SkeletonStore& skeleton_;
};

}  // namespace quorvant
