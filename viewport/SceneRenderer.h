// Draws the whole scene of the viewport from the stores' state, in a fixed order: reference image,
// grid and axes, attachments, the draggable attachment's outline, bone links and joints, the IK
// target mark and the onion-skin ghosts. Also the static backdrop and the corner overlay box.
#pragma once

#include <QImage>
#include <QPainter>
#include <QSize>

#include <optional>

#include "core/AnimationStore.h"
#include "core/EditorStore.h"
#include "core/SkeletonStore.h"
#include "core/SlotStore.h"
#include "viewport/AttachmentDrawing.h"

namespace quorvant {

struct SceneInputs {
    const EditorState& editor;
    const SkeletonState& skeleton;
    const AnimationState& animation;
    const CameraState& camera;
    const SlotState& slots;
    std::optional<BoneId> hoveredBone;
    const QImage* background = nullptr;  // the decoded reference image, if any
    OnImageLoaded onImageLoaded;         // an attachment image finished decoding: draw again
};

// Clears the surface and draws the scene. Updates the world transforms of the skeleton's bones.
void drawScene(QPainter& painter, QSize size, const SceneInputs& in);

// The backdrop behind the surface, fixed to the screen: a dark fill, a faint central glow and a 40 px grid.
void drawBackdrop(QPainter& painter, QSize size);

// The box at the bottom-left corner: tool, mode, bone count, frame and attachment-drag state.
void drawOverlay(QPainter& painter, QSize size, const SceneInputs& in);

}  // namespace quorvant
