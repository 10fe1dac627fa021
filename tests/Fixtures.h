// Helpers for tests that need real images and scratch folders.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QTemporaryDir>

#include <string>

#include "render/DataUrl.h"

namespace quorvant::test {

// A PNG data URL of a w × h image filled with one colour.
inline std::string pngDataUrl(int w, int h, QColor color) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return encodeDataUrl(png, "image/png");
}

}  // namespace quorvant::test
