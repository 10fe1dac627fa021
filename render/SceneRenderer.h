// Draws the whole scene of the viewport from the stores' state, in a fixed order: reference image,
// grid and axes, attachments, the draggable attachment's outline, bone links, shapes and names, the IK
// target mark and the onion-skin ghosts. Also the static backdrop and the corner overlay box.
#pragma once

#include <QImage>
#include <QPainter>
#include <QSize>

#include <memory>
#include <optional>

#include "core/AnimationStore.h"
#include "core/EditorStore.h"
#include "core/SkeletonStore.h"
#include "core/SlotStore.h"
#include "render/AttachmentDrawing.h"

namespace quorvant {

class GhostLayer;

struct SceneInputs {
    const EditorState& editor;
    const SkeletonState& skeleton;
    const AnimationState& animation;
    const CameraState& camera;
    const SlotState& slots;
    std::optional<BoneId> hoveredBone;
    const QImage* background = nullptr;  // the decoded reference image, if any
    OnImageLoaded onImageLoaded;         // an attachment image finished decoding: draw again
    GhostLayer* ghosts = nullptr;        // the view's kept onion-skin picture, if it keeps one
};

// The onion-skin ghosts of one view, drawn once into a picture of their own and shown again while the
// bones, the keys, the frame, the slots and the camera stay as they were: redraws for hovering,
// selecting or anything else that leaves the ghosts alone cost one image draw instead of two per
// moving attachment.
class GhostLayer {
public:
    // The state objects the next drawScene draws from (the ones SceneInputs refers to). A kept picture
    // holds on to the objects it was drawn from, so a later state is never taken for one of them.
    void setSources(std::shared_ptr<const SkeletonState> skeleton, std::shared_ptr<const AnimationState> animation,
                    std::shared_ptr<const SlotState> slots);

    // The kept picture when it shows what `in` would draw; nothing otherwise.
    const QImage* find(const SceneInputs& in, QSize size) const;
    // Keeps `picture` as the ghosts of `in`.
    void keep(const SceneInputs& in, QSize size, QImage picture);
    void clear();

private:
    struct Sources {
        std::shared_ptr<const SkeletonState> skeleton;
        std::shared_ptr<const AnimationState> animation;
        std::shared_ptr<const SlotState> slots;
    };
    bool drawsFrom(const SceneInputs& in) const;

    Sources next_;
    Sources kept_;
    CameraState camera_;
    QSize size_;
    std::optional<QImage> picture_;
};

// Clears the surface and draws the scene. Updates the world transforms of the skeleton's bones.
void drawScene(QPainter& painter, QSize size, const SceneInputs& in);
// Draws the scene over the whole of `picture` from a pool thread, as every redraw of the view is painted.
void paintScene(QImage& picture, const SceneInputs& in);

// The backdrop behind the surface, fixed to the screen: a dark fill, a faint central glow and a 40 px grid.
void drawBackdrop(QPainter& painter, QSize size);

// The box at the bottom-left corner: tool, mode, bone count, frame and attachment-drag state.
void drawOverlay(QPainter& painter, QSize size, const SceneInputs& in);

}  // namespace quorvant
