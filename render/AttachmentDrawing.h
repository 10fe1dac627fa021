// Draws attachments at their bones, outlines them and hit-tests them. The viewport, the project
// thumbnail and every export call these with their own world-to-screen mapping and zoom.
#pragma once

#include <QColor>
#include <QPainter>
#include <QPointF>
#include <QVector>

#include <functional>
#include <optional>
#include <vector>

#include "core/Records.h"

namespace quorvant {

using WorldToScreen = std::function<QPointF(double x, double y)>;
using OnImageLoaded = std::function<void()>;

struct OutlineStyle {
    std::optional<QColor> stroke;
    std::optional<double> lineWidth;
    std::optional<QVector<qreal>> dash;  // on/off lengths in pixels
};

// Bones must carry up-to-date world fields. With `onLoaded`, an image not decoded yet is not drawn:
// its decode starts and `onLoaded` is called once it is cached (the caller redraws then); the answer
// is then false. Without it (a picture drawn once), the image is decoded here and drawn.
bool drawAttachment(QPainter& painter, const Attachment& attachment, const Bone& bone, const WorldToScreen& toScreen, double zoom,
                    double alpha = 1, const OnImageLoaded& onLoaded = {});

// True when the screen point lies in the attachment's unmirrored rectangle.
bool hitAttachment(double px, double py, const Attachment& attachment, const Bone& bone, const WorldToScreen& toScreen,
                   double zoom);

void drawOutline(QPainter& painter, const Attachment& attachment, const Bone& bone, const WorldToScreen& toScreen, double zoom,
                 const OutlineStyle& style = {});

// Every slot's active attachment, bone by bone in list order, each bone's slots in list order.
// Slots whose bone is not listed, or whose active attachment is missing, are skipped. The answer is
// how many images were left out because they are still being decoded.
int drawSlots(QPainter& painter, const std::vector<Slot>& slots, const std::vector<Attachment>& attachments,
              const std::vector<Bone>& bones, const WorldToScreen& toScreen, double zoom, double alpha = 1,
              const OnImageLoaded& onLoaded = {});
void outlineSlots(QPainter& painter, const std::vector<Slot>& slots, const std::vector<Attachment>& attachments,
                  const std::vector<Bone>& bones, const WorldToScreen& toScreen, double zoom, const OutlineStyle& style = {});

}  // namespace quorvant
