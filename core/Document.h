// Owner of the six stores that hold one editor's document and working state. Pass it by reference:
// there are no globals, so tests and exports can make as many as they need.
#pragma once

#include "core/AnimationStore.h"
#include "core/EditorStore.h"
#include "core/History.h"
#include "core/SkeletonStore.h"
#include "core/SlotStore.h"

namespace quorvant {

struct Document {
    SkeletonStore skeleton;
    AnimationStore animation{skeleton};
    SlotStore slots;
    EditorStore editor;
    CameraStore camera;
    HistoryStore history{editor, skeleton, animation, camera, slots};

    Document() = default;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;
};

}  // namespace quorvant
