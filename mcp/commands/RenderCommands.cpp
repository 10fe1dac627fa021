// render_frame: one frame, or up to 16 as a labelled contact sheet, of the shown clip or the one named in
// `clip`, drawn the way the PNG sequence draws them, optionally with the bones and their names on top
// (so that a rig without images shows).
// The picture comes back in the answer as PNG bytes (base64): no file is written.
#include <QBuffer>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "core/Pose.h"
#include "export/Export.h"
#include "mcp/CommandContext.h"
#include "render/BoneShape.h"
#include "render/ImageCache.h"

namespace quorvant::mcp {

namespace {

using C = CommandContext;

constexpr int kMaxFrames = 16;
constexpr int kMaxPicture = 4096;

// Whether any slot shows an image that exists on a bone that exists.
bool showsImages(const ExportInputs& in) {
    for (const Slot& s : in.slots) {
        if (!s.attachmentName) continue;
        const bool boneThere = std::any_of(in.bones.begin(), in.bones.end(), [&](const Bone& b) { return b.id == s.boneId; });
        const bool imageThere = std::any_of(in.attachments.begin(), in.attachments.end(),
                                            [&](const Attachment& a) { return a.slotId == s.id && a.name == *s.attachmentName; });
        if (boneThere && imageThere) return true;
    }
    return false;
}

// Every bone's origin and tip over the frames.
std::vector<QPointF> bonePoints(const ExportInputs& in, int frameCount) {
    std::vector<QPointF> points;
    for (int n = 0; n < frameCount; ++n) {
        for (const Bone& b : samplePose(in.bones, in.keyframes, n)) {
            points.emplace_back(b._wx, b._wy);
            const Point tip = boneTip(b);
            points.emplace_back(tip.x, tip.y);
        }
    }
    return points;
}

// The fit of the images (as the PNG sequence frames them), widened so that the bones fit too; with no
// images, the bones alone are fitted.
FrameMapping fitWithBones(const ExportInputs& in, int frameCount, int size, bool bones) {
    const bool images = showsImages(in);
    FrameMapping m = fitToFrame(in, frameCount, size, size);
    if (!bones || in.bones.empty()) return m;
    const std::vector<QPointF> points = bonePoints(in, frameCount);
    QRectF box;
    if (!images) {
        // Camera mapping without zoom, around the bones.
        double minX = points[0].x(), maxX = minX, minY = points[0].y(), maxY = minY;
        for (const QPointF& p : points) {
            minX = std::min(minX, p.x());
            maxX = std::max(maxX, p.x());
            minY = std::min(minY, p.y());
            maxY = std::max(maxY, p.y());
        }
        m = FrameMapping{size, size, (minX + maxX) / 2, (minY + maxY) / 2, 1, 1, size / 2.0, size / 2.0};
        box = QRectF(QPointF(size / 2.0 - (maxX - minX) / 2, size / 2.0 - (maxY - minY) / 2),
                     QSizeF(std::max(maxX - minX, 1.0), std::max(maxY - minY, 1.0)));
    } else {
        box = QRectF(size * 0.04, size * 0.04, size * 0.92, size * 0.92);  // where the fit put the images
        for (const QPointF& p : points) {
            const QPointF at = m.map(p.x(), p.y());
            box |= QRectF(at, QSizeF(0.01, 0.01));
        }
    }
    // Room for the names beside the bones: a margin of 8 % on each side.
    const double f = std::min(size * 0.84 / box.width(), size * 0.84 / box.height());
    const double scale = images ? std::min(1.0, f) : std::clamp(f, 0.01, 100.0);
    // The box's centre, in camera-mapped pixels, goes to the middle of the picture.
    const QPointF c = box.center();
    const double centreX = m.centreX + (c.x() - size / 2.0) / m.scale;
    const double centreY = m.centreY + (c.y() - size / 2.0) / m.scale;
    m.scale *= scale;
    m.centreX = centreX;
    m.centreY = centreY;
    return m;
}

void drawBones(QPainter& p, const std::vector<Bone>& posed, const FrameMapping& m) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The shapes the viewport draws, in the bone colour (the export's copy of the document holds no skins).
    for (const Bone& b : posed) {
        const Point tip = boneTip(b);
        drawBoneShape(p, m.map(b._wx, b._wy), m.map(tip.x, tip.y), QColor("#f59e0b"), BoneLook::Plain);
    }
    QFont font;
    font.setPixelSize(11);
    p.setFont(font);
    for (const Bone& b : posed) {
        const QPointF at = m.map(b._wx, b._wy) + QPointF(6, -6);
        QPainterPath text;
        text.addText(at, font, QString::fromStdString(b.name));
        p.setPen(QPen(QColor(0, 0, 0, 200), 3));
        p.setBrush(Qt::NoBrush);
        p.drawPath(text);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawPath(text);
    }
    p.restore();
}

QImage drawFrame(const ExportInputs& in, const QImage* background, const FrameMapping& m, int frame, bool bones) {
    QImage image(m.width, m.height, QImage::Format_ARGB32_Premultiplied);
    Framing framing = framingOf(m);
    framing.background = background;
    FrameOverlay overlay;
    if (bones) overlay = [&m](QPainter& p, const std::vector<Bone>& posed) { drawBones(p, posed, m); };
    quorvant::renderFrame(image, rigOf(in), frame, framing, overlay);
    return image;
}

// The frames asked for: `frames` (a list, at most 16), else `frame`, else the current frame; each
// limited to 0..the last frame of the clip drawn.
std::vector<int> framesOf(const C& c, const Json& p, int lastFrame) {
    std::vector<int> out;
    const Json& list = jsonread::member(p, "frames");
    if (list.is_array()) {
        if (list.empty()) fail("frames is empty for render_frame: give 1 to 16 frame numbers");
        if (list.size() > kMaxFrames)
            fail("Too many frames for render_frame: at most 16 in one contact sheet (got " + std::to_string(list.size()) + ")");
        for (const Json& v : list) {
            if (!v.is_number()) fail("frames must hold frame numbers for render_frame");
            out.push_back(C::clamp(v.get<double>(), 0, lastFrame));
        }
        return out;
    }
    const auto one = C::clampedNumber(p, "frame");
    out.push_back(one ? C::clamp(*one, 0, lastFrame) : std::clamp(c.doc.animation.state().frame, 0, lastFrame));
    return out;
}

Json renderFrame(C& c, const Json& p) {
    // Another clip than the one shown is drawn without showing it.
    const std::optional<int> clip = jsonread::member(p, "clip").is_null() ? std::nullopt : std::optional(c.clipIndex(p, "clip"));
    ExportInputs in = exportInputsFrom(c.doc, clip);
    // The picture is fitted over every frame up to the last key, as the exports fit it, within their limits.
    if (const Status fits = checkExportFrames(exportFrameCount(in), 1, lastKeyFrame(in)); !fits) fail(fits.error());
    const int frameCount = static_cast<int>(exportFrameCount(in));
    const int lastFrame = std::max(frameCount - 1, std::max(0, in.duration));
    const std::vector<int> frames = framesOf(c, p, lastFrame);
    const bool sheet = frames.size() > 1;
    const bool bones = C::truth(p, "showBones");
    in.includeBackground = C::truth(p, "includeBackground");
    const int size = C::clamp(C::clampedNumber(p, "size").value_or(sheet ? 256 : 512), 64, 2048);

    if (const auto broken = preloadImages(in)) fail("The image of attachment '" + (*broken)->name + "' does not decode");
    std::optional<QImage> background;
    if (in.includeBackground && !in.backgroundImage.isNull()) {
        const auto decoded = ImageCache::instance().loadNow(in.backgroundImage);
        if (decoded && !decoded->isNull()) background = *decoded;
    }
    // With the background, the camera's view (as the video and the PNG sequence with background show
    // it); without, the figure fitted over every frame, so that frames of one animation line up.
    const FrameMapping m = in.includeBackground ? cameraMapping(in, size, size) : fitWithBones(in, frameCount, size, bones);

    QImage picture;
    if (!sheet) {
        picture = drawFrame(in, background ? &*background : nullptr, m, frames[0], bones);
    } else {
        const int count = static_cast<int>(frames.size());
        const int columns = static_cast<int>(std::ceil(std::sqrt(double(count))));
        const int rows = (count + columns - 1) / columns;
        int cell = size;
        while (cell * columns > kMaxPicture || cell * rows > kMaxPicture) cell /= 2;
        const FrameMapping cellMapping =
            cell == size ? m : (in.includeBackground ? cameraMapping(in, cell, cell) : fitWithBones(in, frameCount, cell, bones));
        picture = QImage(cell * columns, cell * rows, QImage::Format_ARGB32_Premultiplied);
        picture.fill(QColor(30, 30, 36));
        QPainter painter(&picture);
        QFont font;
        font.setPixelSize(std::max(11, cell / 18));
        font.setBold(true);
        painter.setFont(font);
        for (int i = 0; i < count; ++i) {
            const QPoint origin((i % columns) * cell, (i / columns) * cell);
            painter.drawImage(origin, drawFrame(in, background ? &*background : nullptr, cellMapping,
                                                frames[static_cast<std::size_t>(i)], bones));
            painter.setPen(QColor(70, 70, 80));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(QRect(origin, QSize(cell - 1, cell - 1)));
            const QString label = QString("frame %1").arg(frames[static_cast<std::size_t>(i)]);
            const QFontMetricsF metrics(font);
            const QRectF box(origin + QPointF(4, 4), QSizeF(metrics.horizontalAdvance(label) + 10, metrics.height() + 4));
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0, 0, 0, 170));
            painter.drawRoundedRect(box, 3, 3);
            painter.setPen(Qt::white);
            painter.drawText(box, Qt::AlignCenter, label);
        }
    }
    const auto png = encodePng(picture);
    if (!png) fail("The rendered picture could not be encoded as PNG");
    Json frameList = Json::array();
    for (const int f : frames) frameList.push_back(f);
    Json result{{"mimeType", "image/png"},
                {"width", picture.width()},
                {"height", picture.height()},
                {"frames", frameList},
                {"framing", in.includeBackground ? "camera" : "fitted"},
                {"data", png->toBase64().toStdString()}};
    if (clip) result["clip"] = c.doc.animation.state().clips[static_cast<std::size_t>(*clip)].name;
    return result;
}

}  // namespace

void addRenderCommands(CommandTable& t) {
    t.add("render_frame", "MCP render_frame:", kTakesNoStep | kOutsideBatches, renderFrame);
}

}  // namespace quorvant::mcp
