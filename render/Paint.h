// Small painting helpers shared by every drawing routine: CSS-style colours, pens that measure dash
// patterns in pixels like a 2D canvas does, and the editor's monospace font.
#pragma once

#include <QColor>
#include <QFont>
#include <QPen>
#include <QVector>

#include <functional>
#include <vector>

#include "core/Records.h"

namespace quorvant {

// rgba(r, g, b, a) with a in 0..1.
inline QColor rgba(int r, int g, int b, double a) { return QColor(r, g, b, qRound(a * 255)); }

// A pen with butt caps and mitred joins; `dash` lists on/off lengths in pixels (empty: solid).
QPen canvasPen(const QColor& color, double width, QVector<qreal> dash = {});

// Axis-aligned lines with a canvas line's exact pixel coverage (a 1 px line on a whole coordinate
// covers two half pixels), drawn as pixel-aligned fills and blits: Qt rasterises long antialiased
// strokes span by span, dozens of times slower. `from`..`to` are rounded to whole pixels. Under a
// rotating or scaling transform they fall back to ordinary strokes.
void drawHorizontalLine(QPainter& painter, double from, double to, double y, double width, const QColor& color);
void drawVerticalLine(QPainter& painter, double x, double from, double to, double width, const QColor& color);

// Small shapes drawn by the thousand (joints, key diamonds) are painted once per look into an image
// centred on a pixel centre and blitted from then on, at `centre` rounded to a whole pixel (half a
// pixel at most from exact). `paint` draws the shape around the point it is given; it runs directly
// under a rotating or scaling transform. `kind` (one per caller) and `look` name the look; `half` is
// the image's half size.
void drawSprite(QPainter& painter, QPointF centre, int half, int kind, quint64 look,
                const std::function<void(QPainter&, QPointF)>& paint);

// The colour of the skin with this id, or `fallback` when there is none or its colour is empty.
QColor skinColor(const std::vector<Skin>& skins, int skinId, const QColor& fallback);

// "JetBrains Mono" at the given pixel size, ligatures off, falling back to the generic monospace.
QFont monoFont(int pixelSize, bool bold = false);

}  // namespace quorvant
