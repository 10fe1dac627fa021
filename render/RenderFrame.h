// One frame of a clip drawn into an image: the pose sampled at the frame, painted from a pool thread
// with the hints every picture uses, over its fill and background, the attachments on top. Every
// export, the project thumbnail and the agents' render_frame draw their frames through renderFrame.
#pragma once

#include <QBrush>
#include <QImage>
#include <QPainter>

#include <functional>
#include <optional>
#include <vector>

#include "core/Records.h"
#include "render/AttachmentDrawing.h"

namespace quorvant {

// The hints every picture of the rig is drawn with (the viewport's scene too).
inline constexpr QPainter::RenderHints kFrameHints = QPainter::Antialiasing | QPainter::SmoothPixmapTransform;

// What a frame is drawn from, as a copy of the document holds it: the bones in their setup pose, the
// clip's keys (none: the bones stand as they are), the slots and their attachments.
struct FrameRig {
    const std::vector<Bone>& bones;
    const KeyframeMap& keyframes;
    const std::vector<Slot>& slots;
    const std::vector<Attachment>& attachments;
};

// Where the rig lands in the frame and what lies under it.
struct Framing {
    WorldToScreen toScreen;  // world point to frame pixel
    double zoom = 1;         // frame pixels per world unit
    // Painted over the whole frame first; without it the frame starts transparent.
    std::optional<QBrush> fill;
    // Drawn covering the whole frame (centred, scaled to the larger ratio) over the fill.
    const QImage* background = nullptr;
    QPainter::RenderHints hints = kFrameHints;
};

// Drawn over the attachments with the same painter: the posed bones are given.
using FrameOverlay = std::function<void(QPainter&, const std::vector<Bone>& posed)>;

// Draws frame `frame` of `rig` over the whole of `surface` (an ARGB32 premultiplied image). Images not
// decoded yet are decoded here; one that does not decode is left out.
void renderFrame(QImage& surface, const FrameRig& rig, int frame, const Framing& framing, const FrameOverlay& overlay = {});

// Draws `picture` scaled to cover the whole width × height area, centred.
void drawCovering(QPainter& painter, const QImage& picture, int width, int height);

}  // namespace quorvant
