/*
 * Edits the clips of an animation and samples the active one onto the skeleton. The active clip's
 * content sits in the state's own fields while the others hold theirs in shared constant blocks,
 * and activate swaps the two. An edit to a bone's keys copies the key map, changes the copy and
 * stores it under a new pointer, so a state copied earlier keeps the keys it had. Edits that reach
 * past the active clip treat the live map and the parked ones separately. Setting the frame or
 * switching clips does not pose the bones itself; applyKeyframes does that.
 */
#include "core/AnimationStore.h"

#include <algorithm>
#include <cmath>

#include "core/Pose.h"

namespace quorvant {

// The pointer is borrowed from the active clip's map, so callers here copy the keys before they
// set new ones. Null means the bone has no entry.
const BoneKeys* AnimationState::keysOf(BoneId id) const {
    auto it = keyframes.find(id);
    return it == keyframes.end() ? nullptr : it->second.get();
}

std::optional<int> AnimationState::findClip(std::string_view name) const {
    for (std::size_t i = 0; i < clips.size(); ++i) {
        if (clips[i].name == name) return static_cast<int>(i);
    }
    return std::nullopt;
}

std::vector<std::string> AnimationState::clipNames() const {
    std::vector<std::string> names;
    names.reserve(clips.size());
    for (const Clip& c : clips) names.push_back(c.name);
    return names;
}

// The key map is copied, but each bone's keys stay shared through their pointers. An index out of
// range falls through to the live fields, as the active one does.
ClipContent AnimationState::contentOf(int i) const {
    if (i != activeClip && i >= 0 && static_cast<std::size_t>(i) < clips.size() && clips[static_cast<std::size_t>(i)].parked)
        return *clips[static_cast<std::size_t>(i)].parked;
    return ClipContent{keyframes, duration, fps, audioData, audioName, audioVolume, audioOffsetFrames};
}

// The live fields are moved out here, so each of them has to be filled again below. The frame and
// the playing flag are left alone: callers clamp the one and clear the other.
void AnimationState::activate(int i) {
    if (i == activeClip || i < 0 || static_cast<std::size_t>(i) >= clips.size()) return;
    auto parked = std::make_shared<const ClipContent>(ClipContent{std::move(keyframes), duration, fps, std::move(audioData),
                                                                  std::move(audioName), audioVolume, audioOffsetFrames});
    // Copied rather than moved, because the parked block is constant and earlier states may share
    // it. It must be taken before the pointer is cleared two lines down. A clip with nothing
    // parked starts from the defaults, 60 frames at 24 fps.
    ClipContent live = clips[static_cast<std::size_t>(i)].parked ? *clips[static_cast<std::size_t>(i)].parked : ClipContent{};
    clips[static_cast<std::size_t>(activeClip)].parked = std::move(parked);
    clips[static_cast<std::size_t>(i)].parked = nullptr;
    activeClip = i;
    keyframes = std::move(live.keyframes);
    duration = live.duration;
    fps = live.fps;
    audioData = std::move(live.audioData);
    audioName = std::move(live.audioName);
    audioVolume = live.audioVolume;
    audioOffsetFrames = live.audioOffsetFrames;
}

std::optional<std::string> clipNameProblem(const AnimationState& s, const std::string& name, std::optional<int> except) {
    if (name.empty()) return std::string("A clip needs a name");
    if (characterCount(name) > kMaxClipNameLength)
        return "A clip's name has at most " + std::to_string(kMaxClipNameLength) + " characters";
    // With no exception given, every match counts as taken, since an index never equals an empty
    // optional. A clip being renamed may match itself.
    if (const auto taken = s.findClip(name); taken && taken != except) return "There is already a clip named \"" + name + "\"";
    return std::nullopt;
}

// The single-bone key edits end here. An empty key map removes the bone's entry, so a bone that
// loses its last key looks the same as one that never had any.
void AnimationStore::setBoneKeys(BoneId id, BoneKeys keys) {
    set([&](AnimationState& s) {
        if (keys.empty()) s.keyframes.erase(id);
        else s.keyframes[id] = std::make_shared<const BoneKeys>(std::move(keys));
    });
}

// Puts the key at the current frame of the active clip, replacing one that is already there.
void AnimationStore::insertKeyframe(BoneId id, const LocalPose& pose) {
    const BoneKeys* existing = state().keysOf(id);
    BoneKeys keys = existing ? *existing : BoneKeys{};
    Keyframe key;
    // Only the pose part is assigned, so easing and curve stay at a new key's defaults even when
    // the key being replaced had its own.
    static_cast<LocalPose&>(key) = normaliseKeyframe(pose);
    keys[state().frame] = std::move(key);
    setBoneKeys(id, std::move(keys));
}

void AnimationStore::moveKeyframe(BoneId id, int fromFrame, int toFrame) {
    if (fromFrame == toFrame) return;
    const BoneKeys* existing = state().keysOf(id);
    if (!existing || !existing->contains(fromFrame)) return;
    BoneKeys keys = *existing;
    auto node = keys.extract(fromFrame);
    // A key already at the target frame is overwritten: with keys at 10 and 20, moving 10 to 20
    // leaves a single key at 20, holding what stood at 10.
    keys.insert_or_assign(toFrame, std::move(node.mapped()));
    setBoneKeys(id, std::move(keys));
}

void AnimationStore::updateKeyframeEasing(BoneId id, int frame, const std::string& easing, std::optional<BezierCurve> curve) {
    const BoneKeys* existing = state().keysOf(id);
    if (!existing || !existing->contains(frame)) return;
    BoneKeys keys = *existing;
    Keyframe& key = keys[frame];
    key.easing = easing;
    // Leaving "bezier" drops the handles, so a key switched to another easing and back gets the
    // default curve unless the caller passes one.
    if (easing != "bezier") key.curve.reset();
    else if (curve) key.curve = curve;
    else if (!key.curve) key.curve = kDefaultBezierCurve;
    setBoneKeys(id, std::move(keys));
}

void AnimationStore::deleteKeyframe(BoneId id, int frame) {
    const BoneKeys* existing = state().keysOf(id);
    if (!existing || !existing->contains(frame)) return;
    BoneKeys keys = *existing;
    keys.erase(frame);
    setBoneKeys(id, std::move(keys));
}

void AnimationStore::clearKeyframes(BoneId id) {
    // Looks only at the active clip, and leaves the state alone when there is nothing to remove.
    if (!state().keyframes.contains(id)) return;
    set([&](AnimationState& s) { s.keyframes.erase(id); });
}

void AnimationStore::deleteBoneKeys(const std::vector<BoneId>& ids) {
    const auto dropFrom = [&](KeyframeMap& map) {
        bool dropped = false;
        // The erase stands before the "or" so that it runs for each id; the other way round, the
        // first hit would stop the later bones from being erased.
        for (BoneId id : ids) dropped = map.erase(id) > 0 || dropped;
        return dropped;
    };
    // Works on a copy of the whole state, handed over only if some clip really lost keys.
    AnimationState next = state();
    bool changed = dropFrom(next.keyframes);
    for (Clip& clip : next.clips) {
        if (!clip.parked) continue;
        ClipContent content = *clip.parked;  // a parked clip's content is replaced, never written in place
        if (dropFrom(content.keyframes)) {
            clip.parked = std::make_shared<const ClipContent>(std::move(content));
            changed = true;
        }
    }
    if (changed) replace(std::move(next));
}

void AnimationStore::setFrame(int frame) {
    set([&](AnimationState& s) { s.frame = frame; });
}

void AnimationStore::setDuration(int duration) {
    set([&](AnimationState& s) { s.duration = duration; });
}

void AnimationStore::setFps(int fps) {
    set([&](AnimationState& s) { s.fps = fps; });
}

void AnimationStore::setAudioTrack(Blob dataUrl, std::string name) {
    set([&](AnimationState& s) {
        s.audioData = std::move(dataUrl);
        s.audioName = std::move(name);
        // A new track starts at frame 0 again, while the volume carries over from the previous
        // one.
        s.audioOffsetFrames = 0;
    });
}

void AnimationStore::clearAudioTrack() {
    set([](AnimationState& s) {
        s.audioData = Blob();
        s.audioName.reset();
        s.audioOffsetFrames = 0;
    });
}

void AnimationStore::setAudioVolume(double volume) {
    set([&](AnimationState& s) { s.audioVolume = volume; });
}

void AnimationStore::setAudioOffsetFrames(double frames) {
    // Rounded half up; anything not finite counts as 0.
    const double rounded = std::isfinite(frames) ? std::floor(frames + 0.5) : 0.0;
    // The limits are applied while the value is still a double, because casting one outside int's
    // range is undefined. So 2.5 gives 3, -4 gives 0 and 1e12 gives 2147483647.
    const int value = rounded <= 0 ? 0 : rounded >= 2147483647.0 ? 2147483647 : static_cast<int>(rounded);
    set([&](AnimationState& s) { s.audioOffsetFrames = value; });
}

void AnimationStore::play() {
    set([](AnimationState& s) { s.playing = true; });
}

void AnimationStore::stop() {
    set([](AnimationState& s) { s.playing = false; });
}

std::optional<std::string> AnimationStore::createClip(const std::string& name, bool duplicate) {
    if (auto problem = clipNameProblem(state(), name)) return problem;
    set([&](AnimationState& s) {
        const int frame = s.frame;
        // A duplicate shares its key blocks with the source clip. That holds up because key edits
        // swap in new blocks and never write into old ones.
        ClipContent content = duplicate ? s.contentOf(s.activeClip) : ClipContent{};
        // The new clip enters parked, as activate expects of its target; activate then parks the
        // clip that was live until now.
        s.clips.push_back(Clip{name, std::make_shared<const ClipContent>(std::move(content))});
        s.activate(static_cast<int>(s.clips.size()) - 1);
        // At frame 80, switching to an empty clip of 60 frames lands on 60. The inner max keeps
        // the upper bound from dropping below 0, which std::clamp does not allow.
        s.frame = std::clamp(frame, 0, std::max(0, s.duration));
        s.playing = false;
    });
    return std::nullopt;
}

std::optional<std::string> AnimationStore::renameClip(int index, const std::string& name) {
    if (index < 0 || static_cast<std::size_t>(index) >= state().clips.size()) return std::string("No such clip");
    if (state().clips[static_cast<std::size_t>(index)].name == name) return std::nullopt;
    if (auto problem = clipNameProblem(state(), name, index)) return problem;
    set([&](AnimationState& s) { s.clips[static_cast<std::size_t>(index)].name = name; });
    return std::nullopt;
}

std::optional<std::string> AnimationStore::deleteClip(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= state().clips.size()) return std::string("No such clip");
    // This also guarantees that a neighbour exists to take over when the active clip goes.
    if (state().clips.size() == 1) return std::string("The last clip cannot be deleted");
    set([&](AnimationState& s) {
        if (index == s.activeClip) {
            // The next clip takes its place (the one before when it was the last), then it goes.
            const int next = static_cast<std::size_t>(index) + 1 < s.clips.size() ? index + 1 : index - 1;
            const int frame = s.frame;
            // The neighbour has to become live before the erase, since the live fields still hold
            // the content of the clip being deleted.
            s.activate(next);
            s.frame = std::clamp(frame, 0, std::max(0, s.duration));
            s.playing = false;
        }
        s.clips.erase(s.clips.begin() + index);
        // Clips behind the erased one move down a place. Deleting active clip 0 of three activates
        // 1, which then becomes 0; deleting the last activates the one before, whose index stays.
        if (s.activeClip > index) --s.activeClip;
    });
    return std::nullopt;
}

void AnimationStore::setActiveClip(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= state().clips.size()) return;
    // Choosing the clip that is already active still goes through during playback, because it has
    // to stop it; activate then does nothing.
    if (index == state().activeClip && !state().playing) return;
    set([&](AnimationState& s) {
        const int frame = s.frame;
        s.activate(index);
        s.frame = std::clamp(frame, 0, std::max(0, s.duration));
        s.playing = false;
    });
}

void AnimationStore::applyKeyframes() {
    const AnimationState& anim = state();
    const SkeletonState& skel = skeleton_.state();
    // The whole pose goes out as one skeleton change: one copy of the bone list per frame step.
    std::vector<Bone> bones = skel.bones;
    bool changed = false;
    for (Bone& bone : bones) {
        PoseFields pose;
        // Keys come first, then the stored setup pose. Without that fallback, a bone with no keys
        // in this clip would stay where another clip had left it. A bone with neither keeps its
        // present pose.
        if (auto sampled = sampleKeys(anim.keysOf(bone.id), anim.frame)) {
            pose = *sampled;
        } else if (auto entry = skel.setupPose.find(bone.id); entry != skel.setupPose.end()) {
            pose = entry->second;
        } else {
            continue;
        }
        bone.setPose(pose);
        changed = true;
    }
    if (!changed) return;
    skeleton_.set([&](SkeletonState& s) { s.bones = std::move(bones); });
}

// Covers the active clip only, and is empty for a bone without keys.
std::vector<int> AnimationStore::getKeyframesForBone(BoneId id) const {
    std::vector<int> frames;
    if (const BoneKeys* keys = state().keysOf(id)) {
        frames.reserve(keys->size());
        for (const auto& [frame, key] : *keys) frames.push_back(frame);
    }
    return frames;
}

void shiftKeyframeMap(KeyframeMap& map, const std::map<BoneId, KeyDelta>& deltas) {
    for (auto& [id, keys] : map) {
        auto delta = deltas.find(id);
        if (delta == deltas.end() || !keys) continue;
        const KeyDelta& d = delta->second;
        // The shift goes into a fresh map because the old block is constant and may be shared with
        // other states. Scales add up: 2 with a delta of 0.5 becomes 2.5.
        BoneKeys shifted;
        for (const auto& [frame, key] : *keys) {
            Keyframe k;  // exactly the pose, easing and curve: unknown members do not survive a shift
            k.x = key.x + d.dx;
            k.y = key.y + d.dy;
            k.rotation = key.rotation + d.dRot;
            k.scaleX = key.scaleX + d.dScaleX;
            k.scaleY = key.scaleY + d.dScaleY;
            k.easing = key.easing;
            k.curve = key.curve;
            shifted.emplace_hint(shifted.end(), frame, std::move(k));
        }
        // Replaces only the pointer in an existing entry, so the loop over the map stays valid.
        keys = std::make_shared<const BoneKeys>(std::move(shifted));
    }
}

namespace {

// The bone's keys in `keys` rewritten for its new parent; nothing when it has none there.
std::optional<BoneKeys> remappedKeys(const KeyframeMap& keys, const SkeletonState& skel, BoneId id,
                                     std::optional<BoneId> newParentId) {
    auto own = keys.find(id);
    if (own == keys.end() || !own->second || own->second->empty()) return std::nullopt;
    BoneKeys remapped;
    for (const auto& [frame, key] : *own->second) {
        // The whole skeleton is posed again for each key, with this clip's own keys, because the
        // bone and its new parent may both stand elsewhere at every frame.
        const std::vector<Bone> posed = poseAtFrame(skel.bones, keys, skel.setupPose, frame);
        const Bone* self = nullptr;
        const Bone* parent = nullptr;
        for (const Bone& b : posed) {
            if (!self && b.id == id) self = &b;
            if (!parent && newParentId && b.id == *newParentId) parent = &b;
        }
        Keyframe base = normaliseKeyframe(key);
        // Without a new parent, the pointer passed is null. A key whose bone is not in the
        // skeleton is kept, merely normalised.
        remapped.emplace_hint(remapped.end(), frame, self ? localFromWorld(*self, parent, base) : base);
    }
    return remapped;
}

// Changes the keyframes of every parked clip with `change` (a parked clip's content is replaced, never
// written in place: snapshots share it).
template <class Fn>
void changeParkedKeyframes(AnimationState& s, Fn&& change) {
    for (Clip& clip : s.clips) {
        if (!clip.parked) continue;
        ClipContent content = *clip.parked;
        // A clip that did not change keeps its old pointer, and so still compares equal to its
        // earlier self.
        if (change(content.keyframes)) clip.parked = std::make_shared<const ClipContent>(std::move(content));
    }
}

}  // namespace

void AnimationStore::shiftKeyframes(const std::map<BoneId, KeyDelta>& deltas) {
    set([&](AnimationState& s) {
        shiftKeyframeMap(s.keyframes, deltas);
        changeParkedKeyframes(s, [&](KeyframeMap& map) {
            for (const auto& [id, d] : deltas) {
                if (map.contains(id)) {
                    // One call shifts every bone that has a delta, so the search must end at the
                    // first match. With deltas for bones 3 and 5 both in the map, carrying on
                    // would move their keys twice.
                    shiftKeyframeMap(map, deltas);
                    return true;
                }
            }
            return false;
        });
    });
}

void AnimationStore::remapBoneKeyframesForParentChange(BoneId id, std::optional<BoneId> newParentId) {
    // Both references look into the stores, so everything is worked out from them before the state
    // is set below.
    const SkeletonState& skel = skeleton_.state();
    const AnimationState& current = state();
    // Each clip's keys as before this call, for every frame.
    std::optional<BoneKeys> live = remappedKeys(current.keyframes, skel, id, newParentId);
    // Runs parallel to the clips; a null entry means that clip has no keys for the bone and stays
    // as it is.
    std::vector<std::shared_ptr<const ClipContent>> parked(current.clips.size());
    bool any = live.has_value();
    for (std::size_t i = 0; i < current.clips.size(); ++i) {
        const auto& content = current.clips[i].parked;
        if (!content) continue;
        if (auto keys = remappedKeys(content->keyframes, skel, id, newParentId)) {
            ClipContent changed = *content;
            changed.keyframes[id] = std::make_shared<const BoneKeys>(std::move(*keys));
            parked[i] = std::make_shared<const ClipContent>(std::move(changed));
            any = true;
        }
    }
    if (!any) return;
    set([&](AnimationState& s) {
        if (live) s.keyframes[id] = std::make_shared<const BoneKeys>(std::move(*live));
        for (std::size_t i = 0; i < s.clips.size() && i < parked.size(); ++i) {
            if (parked[i]) s.clips[i].parked = std::move(parked[i]);
        }
    });
}

}  // namespace quorvant
