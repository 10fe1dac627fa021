/*
 * Turns a rig's saved pose into PNG bytes. The JSON overload only unpacks records and hands them
 * to the second overload, which does the work in a fixed order: decode images, update world
 * transforms, measure the corners of the active attachments, derive a scale and centre from that
 * box, draw one frame, encode it. The list of decodable attachments feeds both the measuring and
 * the drawing, so an image that fails to decode cannot widen the frame.
 */
#include "project/Thumbnail.h"

#include <QBuffer>
#include <QImage>
#include <QLinearGradient>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

#include "core/Pose.h"
#include "render/ImageCache.h"
#include "render/RenderFrame.h"

namespace quorvant {

namespace {

using jsonread::member;

// Starts inside out, so the first finite corner becomes both minimum and maximum. With no corner
// added the infinities remain and usable() is false; it is also false for a box without width or
// height.
struct Bounds {
    double minX = std::numeric_limits<double>::infinity(), minY = minX;
    double maxX = -std::numeric_limits<double>::infinity(), maxY = maxX;
    void add(double x, double y) {
        minX = std::min(minX, x);
        minY = std::min(minY, y);
        maxX = std::max(maxX, x);
        maxY = std::max(maxY, y);
    }
    bool usable() const {
        return std::isfinite(minX) && std::isfinite(minY) && std::isfinite(maxX) && std::isfinite(maxY) && maxX - minX > 0 &&
               maxY - minY > 0;
    }
};

// Needs current world fields on `bone`. The offset (a.x, a.y) is turned but not scaled, while the
// size takes both scales and a factor of 0.5, as in place() of the attachment drawing. Width 200
// at scale 1 is drawn 100 wide, so hw is 50.
void addAttachmentCorners(Bounds& bounds, const Attachment& a, const Bone& bone) {
    const double theta = (bone._wrot + a.rotation) * std::numbers::pi / 180;
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    const double hw = a.width * std::fabs(a.scaleX * bone.scaleX) * 0.5 / 2;
    const double hh = a.height * std::fabs(a.scaleY * bone.scaleY) * 0.5 / 2;
    const double cx = bone._wx + a.x * c - a.y * s;
    const double cy = bone._wy + a.x * s + a.y * c;
    for (double sx : {-1.0, 1.0}) {
        for (double sy : {-1.0, 1.0}) {
            const double dx = sx * hw;
            const double dy = sy * hh;
            bounds.add(cx + dx * c - dy * s, cy + dx * s + dy * c);
        }
    }
}

}  // namespace

Result<QByteArray> renderThumbnail(const Json& document) {
    return renderThumbnail(recordListFromJson(member(document, "bones"), &boneFromJson),
                           recordListFromJson(member(document, "slots"), &slotFromJson),
                           recordListFromJson(member(document, "attachments"), &attachmentFromJson),
                           jsonread::blob(member(document, "backgroundImage")));
}

Result<QByteArray> renderThumbnail(std::vector<Bone> bones, const std::vector<Slot>& slots,
                                   const std::vector<Attachment>& allAttachments, const Blob& backgroundImage) {
    QImage surface(kThumbnailSize, kThumbnailSize, QImage::Format_ARGB32_Premultiplied);
    if (surface.isNull()) return Error{"Could not get thumbnail canvas context"};

    ImageCache& cache = ImageCache::instance();
    // Every image is decoded before drawing; one that cannot be decoded stays out of the picture.
    std::vector<Attachment> attachments;
    for (const Attachment& a : allAttachments) {
        if (!a.imageData.isEmpty() && cache.loadNow(a.imageData)) attachments.push_back(a);
    }
    std::optional<QImage> background;
    if (!backgroundImage.isEmpty()) background = cache.loadNow(backgroundImage);

    // Must come before the measuring, which reads the world position and rotation of each bone.
    updateWorldTransforms(bones);
    Bounds bounds;
    for (const Slot& slot : slots) {
        if (!slot.attachmentName) continue;
        auto bone = std::find_if(bones.begin(), bones.end(), [&](const Bone& b) { return b.id == slot.boneId; });
        auto a = std::find_if(attachments.begin(), attachments.end(),
                              [&](const Attachment& x) { return x.slotId == slot.id && x.name == *slot.attachmentName; });
        // A slot whose bone or decoded attachment is not found adds nothing to the box.
        if (bone != bones.end() && a != attachments.end()) addAttachmentCorners(bounds, *a, *bone);
    }
    // With nothing to measure, a 200 × 200 box around the origin stands in, which gives f = 314.88
    // / 200, about 1.57.
    if (!bounds.usable()) bounds = Bounds{-100, -100, 100, 100};
    // At least one unit per side, so a tiny box cannot push the scale above 314.88.
    const double w = std::max(1.0, bounds.maxX - bounds.minX);
    const double h = std::max(1.0, bounds.maxY - bounds.minY);
    // The tighter axis decides, and its content fills 82% of the picture. A 400 × 200 box gives
    // min(0.787, 1.574) = 0.787, leaving 9% free at the left and right.
    const double f = std::min(kThumbnailSize * 0.82 / w, kThumbnailSize * 0.82 / h);
    const double cx = (bounds.minX + bounds.maxX) / 2;
    const double cy = (bounds.minY + bounds.maxY) / 2;
    const double half = kThumbnailSize / 2.0;

    // The bones stand as given: no keys. Drawn without antialiasing, smoothed images only.
    Framing framing{[&](double x, double y) { return QPointF(half + (x - cx) * f, half + (y - cy) * f); }, f};
    framing.hints = QPainter::SmoothPixmapTransform;
    if (background && !background->isNull()) {
        // Points into the local optional, which therefore has to live until renderFrame() returns.
        framing.background = &*background;
    } else {
        QLinearGradient gradient(0, 0, kThumbnailSize, kThumbnailSize);
        gradient.setColorAt(0, QColor("#121221"));
        gradient.setColorAt(1, QColor("#1b1b30"));
        framing.fill = QBrush(gradient);
    }
    const KeyframeMap noKeys;
    renderFrame(surface, FrameRig{bones, noKeys, slots, attachments}, 0, framing);

    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!surface.save(&buffer, "PNG") || png.isEmpty()) return Error{"Failed to encode project thumbnail"};
    return png;
}

}  // namespace quorvant
