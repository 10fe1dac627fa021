/*
 * Helpers for painting lines, small sprites, skin colours and text. While the painter's transform
 * is at most a translation, straight lines become fills of whole pixels with alpha scaled by
 * coverage, and sprites become images painted once and then copied. Under any scaling or rotation,
 * lines go through a pen and sprites are painted directly.
 */
#include "render/Paint.h"

#include <QImage>
#include <QPainter>

#include <cmath>
#include <map>

namespace quorvant {

// Flat caps and mitred joins are a canvas's defaults, not Qt's. With width 2, the dash list 6, 3,
// 1 becomes 3, 1.5, 0.5 and is then doubled to six values, as Qt expects an even count.
QPen canvasPen(const QColor& color, double width, QVector<qreal> dash) {
    QPen pen(color, width);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    if (!dash.isEmpty()) {
        // Qt measures dashes in pen widths; a canvas repeats an odd list to make it even.
        const qreal unit = width > 0 ? width : 1;
        for (qreal& d : dash) d /= unit;
        if (dash.size() % 2) dash += dash;
        pen.setDashPattern(dash);
    }
    return pen;
}

namespace {

// Calls `band(index, coverage)` for each pixel row (or column) that the interval centre ± width/2 touches.
template <class Band>
void forEachCoveredBand(double centre, double width, Band&& band) {
    // Centre 10.5 with width 1 covers row 10 fully; centre 10 covers rows 9 and 10 by half each. A
    // zero width yields no band.
    const double a = centre - width / 2;
    const double b = centre + width / 2;
    for (double i = std::floor(a); i < b; i += 1) {
        const double coverage = std::min(i + 1, b) - std::max(i, a);
        if (coverage > 0) band(static_cast<int>(i), coverage);
    }
}

QColor withCoverage(const QColor& color, double coverage) {
    QColor c = color;
    c.setAlphaF(static_cast<float>(color.alphaF() * coverage));
    return c;
}

// Qt orders transform types by complexity, so this accepts identity and translation only.
bool pixelAligned(const QPainter& painter) { return painter.transform().type() <= QTransform::TxTranslate; }

}  // namespace

void drawHorizontalLine(QPainter& painter, double from, double to, double y, double width, const QColor& color) {
    if (!pixelAligned(painter)) {
        painter.setPen(canvasPen(color, width));
        painter.drawLine(QPointF(from, y), QPointF(to, y));
        return;
    }
    // The ends snap to whole pixels in either order; a line from 3.2 to 3.4 rounds to no length
    // and is not drawn.
    const int left = static_cast<int>(std::lround(std::min(from, to)));
    const int right = static_cast<int>(std::lround(std::max(from, to)));
    if (right <= left) return;
    forEachCoveredBand(y, width, [&](int row, double coverage) {
        painter.fillRect(QRect(left, row, right - left, 1), withCoverage(color, coverage));
    });
}

void drawVerticalLine(QPainter& painter, double x, double from, double to, double width, const QColor& color) {
    if (!pixelAligned(painter)) {
        painter.setPen(canvasPen(color, width));
        painter.drawLine(QPointF(x, from), QPointF(x, to));
        return;
    }
    const int top = static_cast<int>(std::lround(std::min(from, to)));
    const int bottom = static_cast<int>(std::lround(std::max(from, to)));
    if (bottom <= top) return;
    forEachCoveredBand(x, width, [&](int column, double coverage) {
        const QColor c = withCoverage(color, coverage);
        // Short strips are filled directly, which spares creating an image for each.
        if (bottom - top < 64) {
            painter.fillRect(QRect(column, top, 1, bottom - top), c);
            return;
        }
        // A tall one-pixel fill is blended row by row; an image blit is blended in one call.
        QImage strip(1, bottom - top, QImage::Format_ARGB32_Premultiplied);
        strip.fill(c);
        painter.drawImage(QPoint(column, top), strip);
    });
}

// The cache key is kind and look alone, so the same pair must always come with the same half size
// and the same painting. Each thread keeps its sprites until it ends.
void drawSprite(QPainter& painter, QPointF centre, int half, int kind, quint64 look,
                const std::function<void(QPainter&, QPointF)>& paint) {
    if (!pixelAligned(painter)) {
        paint(painter, centre);
        return;
    }
    thread_local std::map<std::pair<int, quint64>, QImage> sprites;  // painting may run on several threads
    const std::pair<int, quint64> key{kind, look};
    auto it = sprites.find(key);
    if (it == sprites.end()) {
        // The odd side gives a middle pixel: half 4 makes a 9 by 9 image with its centre at 4.5.
        QImage sprite(2 * half + 1, 2 * half + 1, QImage::Format_ARGB32_Premultiplied);
        sprite.fill(Qt::transparent);
        QPainter sp(&sprite);
        sp.setRenderHint(QPainter::Antialiasing);
        paint(sp, QPointF(half + 0.5, half + 0.5));
        // The painter must let go of the image before it is moved into the map.
        sp.end();
        it = sprites.emplace(key, std::move(sprite)).first;
    }
    // With half 4, a centre at 20.5 puts the left edge at 16; other fractions snap to the nearest
    // whole pixel.
    painter.drawImage(QPoint(static_cast<int>(std::lround(centre.x() - half - 0.5)),
                             static_cast<int>(std::lround(centre.y() - half - 0.5))),
                      it->second);
}

// The first skin with the id decides, and an empty colour gives the fallback just as an unknown id
// does.
QColor skinColor(const std::vector<Skin>& skins, int skinId, const QColor& fallback) {
    for (const Skin& s : skins) {
        if (s.id == skinId) return s.color.empty() ? fallback : QColor(QString::fromStdString(s.color));
    }
    return fallback;
}

QFont monoFont(int pixelSize, bool bold) {
    QFont font(QStringLiteral("JetBrains Mono"));
    font.setStyleHint(QFont::Monospace);
    // The generic family takes over where the first font is not installed.
    font.setFamilies({QStringLiteral("JetBrains Mono"), QStringLiteral("monospace")});
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    font.setStyleStrategy(QFont::PreferNoShaping);
    return font;
}

}  // namespace quorvant
