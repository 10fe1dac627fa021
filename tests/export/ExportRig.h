// A small rig built straight into export inputs, for the export tests.
#pragma once

#include <QBuffer>
#include <QImage>
#include <QPainter>

#include <memory>
#include <optional>
#include <string>

#include "../Fixtures.h"
#include "export/Export.h"

namespace quorvant::test {

struct ExportRig {
    ExportInputs in;

    BoneId addBone(double x, double y, std::optional<BoneId> parent = std::nullopt, double rotation = 0) {
        Bone b;
        b.id = static_cast<BoneId>(in.bones.size());
        b.name = "bone" + std::to_string(b.id);
        b.x = x;
        b.y = y;
        b.rotation = rotation;
        b.parentId = parent;
        in.bones.push_back(b);
        return b.id;
    }
    // A slot on `bone` showing a w × h attachment named `name` with `image` (a data URL or any text).
    Attachment& attach(BoneId bone, const std::string& image, int w, int h, const std::string& name = "img") {
        Slot s;
        s.id = static_cast<int>(in.slots.size()) + 1;
        s.name = name + "_slot";
        s.boneId = bone;
        s.attachmentName = name;
        in.slots.push_back(s);
        Attachment a;
        a.slotId = s.id;
        a.name = name;
        a.imageData = Blob(image);
        a.width = w;
        a.height = h;
        in.attachments.push_back(a);
        return in.attachments.back();
    }
    void key(BoneId id, int frame, double x, double y, double rotation = 0) {
        auto& slot = in.keyframes[id];
        auto keys = slot ? std::make_shared<BoneKeys>(*slot) : std::make_shared<BoneKeys>();
        Keyframe k;
        k.x = x;
        k.y = y;
        k.rotation = rotation;
        (*keys)[frame] = k;
        slot = keys;
    }
};

// A PNG data URL of a w × h image split in two colours, left and right: shows which way a picture faces.
inline std::string twoColourDataUrl(int w, int h, QColor left, QColor right) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(right);
    QPainter(&image).fillRect(0, 0, w / 2, h, left);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return encodeDataUrl(png, "image/png");
}

// The bounding box of the pixels with any alpha.
inline QRect opaqueBounds(const QImage& image) {
    QRect r;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y))) r |= QRect(x, y, 1, 1);
        }
    }
    return r;
}

}  // namespace quorvant::test
