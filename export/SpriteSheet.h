// The sprite sheet export: every frame rendered at the frame size, trimmed to its visible pixels,
// packed into sheet images of at most 8192 px a side, 16,000,000 px and 10 frames, each described
// by a JSON file in the frame-atlas layout; a manifest when there are several sheets; one ZIP.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QRect>

#include <optional>
#include <vector>

#include "export/Export.h"
#include "project/ZipArchive.h"

namespace quorvant {

// The grid `count` frames of w × h take in a sheet, and the scale that keeps it within the limits.
struct SheetGrid {
    int cols = 1;
    int rows = 1;
    double safeScale = 1;
    int frameWidth = 1;  // the frame size at the safe scale
    int frameHeight = 1;
    int packWidth = 1;  // the packing limits
    int packHeight = 1;
};
SheetGrid sheetGrid(int count, int width, int height);
// How many frames of w × h go on one sheet.
int framesPerSheet(int width, int height);

// Shelf packing in the given order: each picture goes right of the one before; one that does not fit
// within `widthLimit` (unless it starts a shelf) starts a new shelf below the tallest of the last one.
// The extent is the widest shelf's end by the last shelf's bottom.
struct ShelfPacking {
    std::vector<QPoint> positions;
    int width = 0;
    int height = 0;
};
ShelfPacking packShelves(const std::vector<QSize>& sizes, int widthLimit);

// The bounding box of the pixels of a premultiplied ARGB32 frame whose alpha is not 0; nothing when
// there is none.
std::optional<QRect> visibleBounds(const QImage& frame);

// Writes the archive into `sink` (an open file, say). Frames `range` only (their names keep their
// numbers; the frame size and the fit are still those of the whole animation), when given.
Status exportSpriteSheet(const ExportInputs& in, ArchiveSink& sink, const ExportProgress& progress = {},
                         const std::optional<FrameRange>& range = std::nullopt);
// The archive's bytes. Frames `range` only (their names keep their numbers; the fit is still that of
// the whole animation), when given.
Result<QByteArray> exportSpriteSheet(const ExportInputs& in, const ExportProgress& progress = {},
                                     const std::optional<FrameRange>& range = std::nullopt);

}  // namespace quorvant
