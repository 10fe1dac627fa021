// Pixel checks for drawing tests.
#pragma once

#include <QColor>
#include <QImage>

#include <cmath>
#include <string>

namespace quorvant::test {

// True when the pixel's colour is within `tolerance` of `expected` on every channel (alpha included).
inline bool near(const QImage& image, int x, int y, const QColor& expected, int tolerance = 24) {
    const QColor c = image.pixelColor(x, y);
    return std::abs(c.red() - expected.red()) <= tolerance && std::abs(c.green() - expected.green()) <= tolerance &&
           std::abs(c.blue() - expected.blue()) <= tolerance && std::abs(c.alpha() - expected.alpha()) <= tolerance;
}

inline int alphaAt(const QImage& image, int x, int y) { return qAlpha(image.pixel(x, y)); }

inline std::string describe(const QImage& image, int x, int y) {
    return image.pixelColor(x, y).name(QColor::HexArgb).toStdString();
}

}  // namespace quorvant::test
