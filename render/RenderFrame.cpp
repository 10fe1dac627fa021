/*
 * Samples the clip's pose on the calling thread, then paints the fill, the background, the
 * attachments and the overlay into one image from a pool thread, returning once that is done.
 */
#include "render/RenderFrame.h"

#include <algorithm>

#include "core/Pose.h"
#include "render/PoolPainting.h"

namespace quorvant {

void renderFrame(QImage& surface, const FrameRig& rig, int frame, const Framing& framing, const FrameOverlay& overlay) {
    const std::vector<Bone> posed = samplePose(rig.bones, rig.keyframes, frame);
    paintOnPoolThread([&] {
        if (!framing.fill) surface.fill(Qt::transparent);
        QPainter painter(&surface);
        if (framing.fill) painter.fillRect(surface.rect(), *framing.fill);
        painter.setRenderHints(framing.hints);
        if (framing.background) drawCovering(painter, *framing.background, surface.width(), surface.height());
        drawSlots(painter, rig.slots, rig.attachments, posed, framing.toScreen, framing.zoom);
        if (overlay) overlay(painter, posed);
    });
}

void drawCovering(QPainter& painter, const QImage& picture, int width, int height) {
    if (picture.isNull()) return;
    // The larger ratio fills both sides: a 100 × 50 picture in a 200 × 200 area gets k = 4 and is
    // drawn 400 × 200 from x = -100.
    const double k = std::max(double(width) / picture.width(), double(height) / picture.height());
    const double dw = picture.width() * k, dh = picture.height() * k;
    painter.drawImage(QRectF((width - dw) / 2, (height - dh) / 2, dw, dh), picture);
}

}  // namespace quorvant
