/*
 * Renders each frame at one common size, trims it to its visible pixels, packs the pictures into
 * sheets and writes each sheet as a PNG with its JSON into a ZIP archive. Frames are drawn in
 * parallel into slots of their own, and a counter in each sheet picks the thread that packs it.
 * The archive is begun only after every sheet is encoded, so a failed or stopped render writes
 * nothing to the sink. A manifest joins the sheets when there is more than one.
 */
#include "export/SpriteSheet.h"

#include <QPainter>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

#include "core/Json.h"
#include "export/Limits.h"
#include "project/ZipArchive.h"

namespace quorvant {

namespace {

// The visible part of a rendered frame.
struct Trimmed {
    QImage picture;
    // Its corner becomes the offset in `spriteSourceSize`, which puts the trimmed picture back in
    // its place.
    QRect rect;  // inside the full frame
    // Set when nothing was visible and a single transparent pixel stands in for the frame.
    bool empty = false;
};

// Pads to at least four digits: 7 gives frame_0007, 12345 gives frame_12345.
std::string frameName(int n) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%04d", n);
    return name;
}

Json size(int w, int h) { return Json{{"w", w}, {"h", h}}; }

}  // namespace

// Reads each pixel as 32 bits with alpha in the top byte, so the image must be in a 32-bit ARGB
// format. Any alpha above zero counts as visible. Both corners are inclusive: pixels at (3,2) and
// (5,4) give a 3 by 3 rectangle at (3,2). A fully transparent frame gives nothing.
std::optional<QRect> visibleBounds(const QImage& frame) {
    const int w = frame.width(), h = frame.height();
    int top = -1, bottom = -1, left = w, right = -1;
    for (int y = 0; y < h; ++y) {
        const auto* line = reinterpret_cast<const quint32*>(frame.constScanLine(y));
        int first = -1, last = -1;
        for (int x = 0; x < w; ++x) {
            if (line[x] >> 24) {
                first = x;
                break;
            }
        }
        if (first < 0) continue;
        // Stops at `first` at the latest, which is known to be visible, so `last` is found in
        // every row that gets here.
        for (int x = w - 1; x >= first; --x) {
            if (line[x] >> 24) {
                last = x;
                break;
            }
        }
        if (top < 0) top = y;
        bottom = y;
        left = std::min(left, first);
        right = std::max(right, last);
    }
    if (top < 0) return std::nullopt;
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

// Places the pictures in the given order, left to right, each shelf as high as its tallest
// picture. With a limit of 10, sizes 6x4, 5x3 and 4x2 land at (0,0), (0,4) and (5,4), and the
// packing measures 9 by 7.
ShelfPacking packShelves(const std::vector<QSize>& sizes, int widthLimit) {
    ShelfPacking out;
    out.positions.reserve(sizes.size());
    int x = 0, y = 0, rowHeight = 0;
    for (const QSize& size : sizes) {
        // `x > 0` lets a picture wider than the limit stand at the start of a shelf instead of
        // opening an empty one before it.
        if (x > 0 && x + size.width() > widthLimit) {  // a new shelf
            x = 0;
            y += rowHeight;
            rowHeight = 0;
        }
        out.positions.emplace_back(x, y);
        x += size.width();
        rowHeight = std::max(rowHeight, size.height());
        out.width = std::max(out.width, x);
    }
    out.height = y + rowHeight;
    return out;
}

// Lays `count` frames out in a nearly square grid: 10 frames give 4 columns and 3 rows. The scale
// is the smallest that the side and area limits ask for, and never enlarges. Frame sides are
// rounded down so that the grid stays within the side limit, but to no less than one pixel.
SheetGrid sheetGrid(int count, int width, int height) {
    SheetGrid g;
    g.cols = std::max(1, static_cast<int>(std::ceil(std::sqrt(static_cast<double>(count)))));
    g.rows = std::max(1, static_cast<int>(std::ceil(static_cast<double>(count) / g.cols)));
    const double side = kMaxSheetSide;
    g.safeScale = std::min({1.0, side / (double(g.cols) * width), side / (double(g.rows) * height),
                            std::sqrt(kMaxSheetArea / (double(count) * width * height))});
    g.frameWidth = std::max(1, static_cast<int>(std::floor(width * g.safeScale)));
    g.frameHeight = std::max(1, static_cast<int>(std::floor(height * g.safeScale)));
    g.packWidth = g.cols * g.frameWidth;
    g.packHeight = g.rows * g.frameHeight;
    return g;
}

// Starts from the count that the area limit allows and goes down to the first whose grid needs
// practically no shrinking; 0.999 leaves room for rounding. When even a single frame must shrink
// the answer is 1, and sheetGrid then supplies the scale.
int framesPerSheet(int width, int height) {
    const int start = std::max(1, std::min(kMaxFramesPerSheet,
                                           static_cast<int>(std::floor(kMaxSheetArea / (double(width) * height)))));
    for (int count = start; count >= 1; --count) {
        if (sheetGrid(count, width, height).safeScale >= 0.999) return count;
    }
    return 1;
}

namespace {

// The export, written into the sink that `sinkFor` gives for an archive of about `expected` bytes.
Status writeSpriteSheet(const ExportInputs& in, const ExportProgress& progress, const std::optional<FrameRange>& wanted,
                        const std::function<ArchiveSink&(qsizetype expected)>& sinkFor) {
    if (const Status fits = checkFrameExport(in); !fits) return fits;
    const int total = static_cast<int>(exportFrameCount(in));
    const auto range = exportRange(total, wanted);
    if (!range) return Error{"No frames to export in that range"};
    const int frames = range->last - range->first + 1;
    const int w = in.frameWidth, h = in.frameHeight;
    const int perSheet = framesPerSheet(w, h);
    // The frame size is the whole animation's, so that the frames of a part equal those of a full export.
    const SheetGrid largest = sheetGrid(std::min(perSheet, total), w, h);
    const int renderW = largest.frameWidth, renderH = largest.frameHeight;

    if (preloadImages(in)) return Error{"Failed to preload image for sprite sheet export"};
    // A trial allocation, so that an impossible frame size fails before any drawing starts.
    if (QImage(renderW, renderH, QImage::Format_ARGB32_Premultiplied).isNull())
        return Error{"Could not get frame canvas context"};
    // One fit for the whole animation, at the rendered size: no frame jitters.
    const Framing framing = framingOf(fitToFrame(in, total, renderW, renderH));

    // Consecutive sheets of `perSheet` frames, packed in shelves.
    const int sheetCount = (frames + perSheet - 1) / perSheet;
    // The count above rounds up: 25 frames at 10 a sheet make 3 sheets, the last with 5. Numbered
    // file names and the manifest depend on this flag.
    const bool several = sheetCount > 1;
    // Whole milliseconds: 30 frames a second gives 33, 24 gives 42. A rate below 1 counts as 1,
    // which avoids dividing by zero.
    const int durationMs = static_cast<int>(std::lround(1000.0 / std::max(1, in.fps)));
    // One sheet's finished output, kept until the archive is written. The atomic counter makes it
    // impossible to copy or move, so the vector below is sized once and never grows.
    struct Sheet {
        std::string image, data;
        QByteArray png, json;
        int frameStart = 0, frameEnd = 0;
        std::atomic<int> rendered{0};
    };
    std::vector<Sheet> sheets(static_cast<std::size_t>(sheetCount));
    // One slot per exported frame, counted from the start of the range. Each thread writes only
    // its own frame's slot, so no lock is needed.
    std::vector<Trimmed> trimmed(static_cast<std::size_t>(frames));
    std::mutex errorLock;
    std::string error;
    // Keeps the first message when several threads fail, and returns false so that a caller can
    // stop the render in the same statement.
    const auto fail = [&](const char* message) {
        std::lock_guard lock(errorLock);
        if (error.empty()) error = message;
        return false;
    };

    // Packs sheet k from its trimmed frames, encodes it and lets the frames go.
    const auto packSheet = [&](int k) -> bool {
        // With 25 frames at 10 a sheet, sheet 2 starts at index 20 and holds 5.
        const int first = k * perSheet;
        const int count = std::min(perSheet, frames - first);
        const SheetGrid grid = sheetGrid(count, w, h);
        QImage packing(grid.packWidth, grid.packHeight, QImage::Format_ARGB32_Premultiplied);
        if (packing.isNull()) return fail("Could not get sprite sheet canvas context");
        packing.fill(Qt::transparent);
        Json framesJson = Json::object();
        Json names = Json::array();
        std::vector<QSize> sizes;
        for (int i = 0; i < count; ++i) sizes.push_back(trimmed[static_cast<std::size_t>(first + i)].picture.size());
        // No picture is larger than renderW by renderH, so every shelf but the last holds at least
        // `grid.cols` of them. The shelves therefore fit the grid's rows, and the canvas is large
        // enough.
        const ShelfPacking packed = packShelves(sizes, grid.packWidth);
        {
            // The block ends the painter before the canvas is copied and released below.
            QPainter painter(&packing);
            // Copies pixels with their alpha as they are instead of blending them.
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            for (int i = 0; i < count; ++i) {
                Trimmed& t = trimmed[static_cast<std::size_t>(first + i)];
                // Numbered within the whole animation: in a range starting at 40, picture 3 of the
                // sheet whose `first` is 10 is frame 53.
                const int n = range->first + first + i;
                const int pw = t.picture.width(), ph = t.picture.height();
                const QPoint at = packed.positions[static_cast<std::size_t>(i)];
                painter.drawImage(at, t.picture);
                Json entry = Json::object();
                entry["frame"] = Json{{"x", at.x()}, {"y", at.y()}, {"w", pw}, {"h", ph}};
                entry["rotated"] = false;
                // An empty frame is not called trimmed, though its picture is smaller than the
                // source.
                entry["trimmed"] = !t.empty && (pw != renderW || ph != renderH);
                entry["spriteSourceSize"] = Json{{"x", t.rect.x()}, {"y", t.rect.y()}, {"w", pw}, {"h", ph}};
                entry["sourceSize"] = size(renderW, renderH);
                entry["duration"] = durationMs;
                framesJson[frameName(n)] = std::move(entry);
                names.push_back(frameName(n));
                t.picture = QImage();
            }
        }
        // Cuts the canvas down to what the shelves really used, since trimmed pictures often need
        // less than the grid.
        const QImage sheetImage = packing.copy(0, 0, std::max(1, packed.width), std::max(1, packed.height));
        // Frees the full canvas before encoding, so that it is not held beside the cut copy.
        packing = QImage();
        if (sheetImage.isNull()) return fail("Could not get final sprite sheet canvas context");
        auto png = encodePng(sheetImage);
        if (!png) return fail("Failed to encode sprite sheet image");
        char base[32];
        if (several) std::snprintf(base, sizeof base, "spritesheet-%02d", k + 1);
        else std::snprintf(base, sizeof base, "spritesheet");
        Sheet& sheet = sheets[static_cast<std::size_t>(k)];
        sheet.image = std::string(base) + ".png";
        sheet.data = std::string(base) + ".json";
        // Both ends are inclusive and count frames of the whole animation.
        sheet.frameStart = range->first + first;
        sheet.frameEnd = range->first + first + count - 1;
        Json meta = Json::object();
        meta["app"] = "Quorvant";
        meta["version"] = "1.0";
        meta["image"] = sheet.image;
        meta["format"] = "RGBA8888";
        meta["size"] = size(sheetImage.width(), sheetImage.height());
        meta["scale"] = "1";
        meta["frameSize"] = size(renderW, renderH);
        meta["fps"] = in.fps;
        meta["frameCount"] = count;
        Json json = Json::object();
        json["frames"] = std::move(framesJson);
        json["animations"] = Json{{"animation", std::move(names)}};
        json["meta"] = std::move(meta);
        sheet.png = std::move(*png);
        sheet.json = QByteArray::fromStdString(json.dump(2));
        return true;
    };

    // Frames are rendered and trimmed on every core. The thread that finishes a sheet's last frame
    // packs and encodes that sheet while the others render on, so only a sheet or two of trimmed
    // pictures is held at a time.
    std::atomic<int> done{0};
    const bool finished = forEachFrameInParallel<QImage>(
        *range, [&] { return QImage(renderW, renderH, QImage::Format_ARGB32_Premultiplied); },
        [&](QImage& surface, int n) {
            if (surface.isNull()) return fail("Could not get frame canvas context");
            renderFrame(surface, rigOf(in), n, framing);
            const int index = n - range->first;
            Trimmed& t = trimmed[static_cast<std::size_t>(index)];
            if (const auto bounds = visibleBounds(surface)) {
                t.rect = *bounds;
                // The copy has pixels of its own, so the surface can be drawn on again.
                t.picture = surface.copy(*bounds);
            } else {
                // An invisible frame still needs an entry and a duration, so one transparent pixel
                // takes its place.
                t.rect = QRect(0, 0, 1, 1);
                t.picture = QImage(1, 1, QImage::Format_ARGB32_Premultiplied);
                if (!t.picture.isNull()) t.picture.fill(Qt::transparent);
                t.empty = true;
            }
            if (t.picture.isNull()) return fail("Could not get trimmed canvas context");
            const int k = index / perSheet;
            const int inSheet = std::min(perSheet, frames - k * perSheet);
            // The slot is filled before the counter rises, and only one thread can see it reach
            // `inSheet`. That thread packs the sheet once, with all its pictures in place.
            if (++sheets[static_cast<std::size_t>(k)].rendered == inSheet && !packSheet(k)) return false;
            // Reports how many frames are done, not `n`, because frames may finish in any order.
            return !progress || progress(++done, frames);
        });
    // Checked before `finished`, because a failure stops the loop as well and would otherwise be
    // reported as a cancelled export.
    if (!error.empty()) return Error{error};
    if (!finished) return Error{kExportCancelled};

    QByteArray manifest;
    if (several) {
        Json m = Json::object();
        m["app"] = "Quorvant";
        m["version"] = "1.0";
        m["totalFrames"] = frames;
        m["fps"] = in.fps;
        Json list = Json::array();
        for (std::size_t k = 0; k < sheets.size(); ++k) {
            list.push_back(Json{{"index", k},
                                {"frameStart", sheets[k].frameStart},
                                {"frameEnd", sheets[k].frameEnd},
                                {"image", sheets[k].image},
                                {"data", sheets[k].data}});
        }
        m["sheets"] = std::move(list);
        manifest = QByteArray::fromStdString(m.dump(2));
    }
    const auto view = [](const QByteArray& b) { return std::string_view(b.constData(), static_cast<std::size_t>(b.size())); };
    // The extra bytes are a rough allowance for the archive's own records around the files.
    qsizetype expected = manifest.size() + 4096;
    for (const Sheet& s : sheets) expected += s.png.size() + s.json.size() + 256;
    // The sink is asked for only now, when the size of its contents is known.
    ZipWriter zip(sinkFor(expected));
    for (const Sheet& s : sheets) {
        zip.addFile(s.image, view(s.png));
        zip.addFile(s.data, view(s.json));
    }
    if (several) zip.addFile("spritesheets-manifest.json", view(manifest));
    if (!zip.finish()) return Error{"Could not write sprite sheet archive: " + zip.error()};
    return ok();
}

}  // namespace

Status exportSpriteSheet(const ExportInputs& in, ArchiveSink& sink, const ExportProgress& progress,
                         const std::optional<FrameRange>& range) {
    // The caller's sink already exists, so the expected size is ignored.
    return guardedExport([&] { return writeSpriteSheet(in, progress, range, [&](qsizetype) -> ArchiveSink& { return sink; }); });
}

Result<QByteArray> exportSpriteSheet(const ExportInputs& in, const ExportProgress& progress,
                                     const std::optional<FrameRange>& range) {
    return guardedExport([&]() -> Result<QByteArray> {
        // Made inside the callback, once the expected size is known. It stays empty if the export
        // fails earlier, so it is read only after success.
        std::optional<BufferSink> buffer;
        const auto written = writeSpriteSheet(in, progress, range,
                                              [&](qsizetype expected) -> ArchiveSink& { return buffer.emplace(expected); });
        if (!written) return Error{written.error()};
        return buffer->take();
    });
}

}  // namespace quorvant
