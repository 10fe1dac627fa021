// Undo and redo by whole-state snapshots of the skeleton, the animation, the slots and attachments, the
// camera and the mode and selection. Snapshots are JSON text; large immutable blobs (the audio track,
// the slot state) are shared, not copied. A step that agents made also holds the background image, so
// that undo takes all of it back.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/AnimationStore.h"
#include "core/EditorStore.h"
#include "core/SkeletonStore.h"
#include "core/SlotStore.h"
#include "core/Store.h"

namespace quorvant {

inline constexpr std::size_t kHistoryLimit = 100;

// The captured state in its JSON form. The audio track's data URL is kept beside the text as a shared
// blob, which stands for the "audioData" member of the animation group: two snapshots are equal when
// their texts are identical and their audio tracks hold the same text.
struct EditorSnapshot {
    std::string json;
    Blob audioData;
    // The slots and attachments as they were (an immutable state shared with the store, never copied).
    std::shared_ptr<const SlotState> slots;
    // Set for agents' steps only: the background image as it was.
    std::optional<Blob> backgroundImage;
    // The clips in order: the parked ones' contents shared with the store, never copied; the active
    // one's content is in the text.
    std::vector<Clip> clips;
    // What the step is called in the Edit menu ("Undo Agent Edits"); empty for a person's own edits.
    std::string label;

    friend bool operator==(const EditorSnapshot& a, const EditorSnapshot& b) {
        return a.json == b.json && a.audioData == b.audioData && a.label == b.label && a.clips == b.clips && a.slots == b.slots &&
               a.backgroundImage == b.backgroundImage;
    }
};

inline constexpr const char* kAgentEditsLabel = "Agent Edits";

struct HistoryState {
    std::vector<std::shared_ptr<const EditorSnapshot>> past;    // oldest first
    std::vector<std::shared_ptr<const EditorSnapshot>> future;  // most recently undone first
    bool isApplying = false;
};

class HistoryStore : public Store<HistoryState> {
public:
    HistoryStore(EditorStore& editor, SkeletonStore& skeleton, AnimationStore& animation, CameraStore& camera, SlotStore& slots)
        : editor_(editor), skeleton_(skeleton), animation_(animation), camera_(camera), slots_(slots) {}

    void captureSnapshot();
    // A step of agents' edits is built before they run and added only once they changed something:
    // it also holds the background image, and carries `label`.
    EditorSnapshot buildLabelledSnapshot(const std::string& label) const;
    // Adds a step built earlier. Returns the entry, or null when nothing was added (during undo and
    // redo, or when it repeats the newest step).
    std::shared_ptr<const EditorSnapshot> addSnapshot(EditorSnapshot snapshot);
    void undo();
    void redo();
    void clearHistory();

    EditorSnapshot buildSnapshot() const;
    // The snapshot that undo or redo keeps of the present when it puts `target` back: of the same kind.
    EditorSnapshot buildSnapshotLike(const EditorSnapshot& target) const;
    // Puts a snapshot back into the stores (editor, skeleton, animation, camera, slots, in that order).
    void applySnapshot(const EditorSnapshot& snapshot);

private:
    EditorStore& editor_;
    SkeletonStore& skeleton_;
    AnimationStore& animation_;
    CameraStore& camera_;
    SlotStore& slots_;

    void push(std::shared_ptr<const EditorSnapshot> snapshot);
};

}  // namespace quorvant
