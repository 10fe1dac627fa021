// Undo and redo by whole-state snapshots of the skeleton, the animation, the camera and the mode and
// selection. Snapshots are JSON text; large immutable blobs (the audio track) are shared, not copied.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/AnimationStore.h"
#include "core/EditorStore.h"
#include "core/SkeletonStore.h"
#include "core/Store.h"

namespace quorvant {

inline constexpr std::size_t kHistoryLimit = 100;

// The captured state in its JSON form. The audio track's data URL is kept beside the text as a shared
// blob, which stands for the "audioData" member of the animation group: two snapshots are equal when
// their texts are identical and their audio tracks hold the same text.
struct EditorSnapshot {
    std::string json;
    Blob audioData;

    friend bool operator==(const EditorSnapshot& a, const EditorSnapshot& b) {
        return a.json == b.json && a.audioData == b.audioData;
    }
};

struct HistoryState {
    std::vector<std::shared_ptr<const EditorSnapshot>> past;    // oldest first
    std::vector<std::shared_ptr<const EditorSnapshot>> future;  // most recently undone first
    bool isApplying = false;
};

class HistoryStore : public Store<HistoryState> {
public:
    HistoryStore(EditorStore& editor, SkeletonStore& skeleton, AnimationStore& animation, CameraStore& camera)
        : editor_(editor), skeleton_(skeleton), animation_(animation), camera_(camera) {}

    void captureSnapshot();
    void undo();
    void redo();
    void clearHistory();

    EditorSnapshot buildSnapshot() const;
    // Puts a snapshot back into the four stores (editor, skeleton, animation, camera, in that order).
    void applySnapshot(const EditorSnapshot& snapshot);

private:
    EditorStore& editor_;
    SkeletonStore& skeleton_;
    AnimationStore& animation_;
    CameraStore& camera_;
};

}  // namespace quorvant
