#include "core/AnimationStore.h"

#include <cmath>

#include "core/Pose.h"

namespace quorvant {

const BoneKeys* AnimationState::keysOf(BoneId id) const {
    auto it = keyframes.find(id);
    return it == keyframes.end() ? nullptr : it->second.get();
}

void AnimationStore::setBoneKeys(BoneId id, BoneKeys keys) {
    set([&](AnimationState& s) {
        if (keys.empty()) s.keyframes.erase(id);
        else s.keyframes[id] = std::make_shared<const BoneKeys>(std::move(keys));
    });
}

void AnimationStore::insertKeyframe(BoneId id, const LocalPose& pose) {
    const BoneKeys* existing = state().keysOf(id);
    BoneKeys keys = existing ? *existing : BoneKeys{};
    Keyframe key;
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
    keys.insert_or_assign(toFrame, std::move(node.mapped()));
    setBoneKeys(id, std::move(keys));
}

void AnimationStore::updateKeyframeEasing(BoneId id, int frame, const std::string& easing) {
    const BoneKeys* existing = state().keysOf(id);
    if (!existing || !existing->contains(frame)) return;
    BoneKeys keys = *existing;
    keys[frame].easing = easing;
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
    if (!state().keyframes.contains(id)) return;
    set([&](AnimationState& s) { s.keyframes.erase(id); });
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
    const int value = rounded <= 0 ? 0 : rounded >= 2147483647.0 ? 2147483647 : static_cast<int>(rounded);
    set([&](AnimationState& s) { s.audioOffsetFrames = value; });
}

void AnimationStore::play() {
    set([](AnimationState& s) { s.playing = true; });
}

void AnimationStore::stop() {
    set([](AnimationState& s) { s.playing = false; });
}

void AnimationStore::applyKeyframes() {
    const AnimationState& anim = state();
    const SkeletonState& skel = skeleton_.state();
    // The whole pose goes out as one skeleton change: one copy of the bone list per frame step.
    std::vector<Bone> bones = skel.bones;
    bool changed = false;
    for (Bone& bone : bones) {
        PoseFields pose;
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

std::vector<int> AnimationStore::getKeyframesForBone(BoneId id) const {
    std::vector<int> frames;
    if (const BoneKeys* keys = state().keysOf(id)) {
        frames.reserve(keys->size());
        for (const auto& [frame, key] : *keys) frames.push_back(frame);
    }
    return frames;
}

void AnimationStore::shiftKeyframes(const std::map<BoneId, KeyDelta>& deltas) {
    set([&](AnimationState& s) {
        for (auto& [id, keys] : s.keyframes) {
            auto delta = deltas.find(id);
            if (delta == deltas.end() || !keys) continue;
            const KeyDelta& d = delta->second;
            BoneKeys shifted;
            for (const auto& [frame, key] : *keys) {
                Keyframe k;  // exactly the six fields: unknown members do not survive a shift
                k.x = key.x + d.dx;
                k.y = key.y + d.dy;
                k.rotation = key.rotation + d.dRot;
                k.scaleX = key.scaleX + d.dScaleX;
                k.scaleY = key.scaleY + d.dScaleY;
                k.easing = key.easing;
                shifted.emplace_hint(shifted.end(), frame, std::move(k));
            }
            keys = std::make_shared<const BoneKeys>(std::move(shifted));
        }
    });
}

void AnimationStore::remapBoneKeyframesForParentChange(BoneId id, std::optional<BoneId> newParentId) {
    const BoneKeys* oldKeys = state().keysOf(id);
    if (!oldKeys || oldKeys->empty()) return;
    const KeyframeMap& keys = state().keyframes;  // as before this call, for every frame
    const SkeletonState& skel = skeleton_.state();

    BoneKeys remapped;
    for (const auto& [frame, key] : *oldKeys) {
        const std::vector<Bone> posed = poseAtFrame(skel.bones, keys, skel.setupPose, frame);
        const Bone* self = nullptr;
        const Bone* parent = nullptr;
        for (const Bone& b : posed) {
            if (!self && b.id == id) self = &b;
            if (!parent && newParentId && b.id == *newParentId) parent = &b;
        }
        Keyframe base = normaliseKeyframe(key);
        remapped.emplace_hint(remapped.end(), frame, self ? localFromWorld(*self, parent, base) : base);
    }
    setBoneKeys(id, std::move(remapped));
}

}  // namespace quorvant

