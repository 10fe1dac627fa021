#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "render/Paint.h"

namespace quorvant {
namespace {

// Alpha of each column of row 5 after one vertical line (and of each row after a horizontal one).
std::vector<int> profile(bool vertical, double position, double width) {
    QImage image(8, 100, QImage::Format_ARGB32_Premultiplied);
    if (!vertical) image = QImage(100, 8, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        if (vertical) drawVerticalLine(p, position, 0, 100, width, QColor(255, 255, 255, 200));
        else drawHorizontalLine(p, 0, 100, position, width, QColor(255, 255, 255, 200));
    }
    std::vector<int> alphas;
    for (int i = 0; i < 8; ++i) alphas.push_back(qAlpha(vertical ? image.pixel(i, 50) : image.pixel(50, i)));
    return alphas;
}

TEST(Paint, AxisLinesCoverPixelsAsACanvasStrokeDoes) {
    struct Case {
        double position, width;
        std::vector<int> alphas;
    };
    const Case cases[] = {
        {3, 1, {0, 0, 100, 100, 0, 0, 0, 0}},    // on a pixel edge: two half pixels
        {3.5, 1, {0, 0, 0, 200, 0, 0, 0, 0}},    // on a pixel centre: one whole pixel
        {3, 2, {0, 0, 200, 200, 0, 0, 0, 0}},    // 2 px on an edge
        {3.25, 1, {0, 0, 50, 150, 0, 0, 0, 0}},  // a quarter and three quarters
    };
    for (bool vertical : {true, false}) {
        for (const Case& c : cases) {
            const auto got = profile(vertical, c.position, c.width);
            for (std::size_t i = 0; i < got.size(); ++i) {
                EXPECT_NEAR(got[i], c.alphas[i], 2) << (vertical ? "vertical " : "horizontal ") << c.position << " px " << i;
            }
        }
    }
}

TEST(Paint, CanvasPenMeasuresDashesInPixels) {
    const QPen pen = canvasPen(Qt::white, 2, {6, 4});
    EXPECT_EQ(pen.dashPattern(), (QVector<qreal>{3, 2}));
    EXPECT_EQ(canvasPen(Qt::white, 1, {5}).dashPattern(), (QVector<qreal>{5, 5}));  // an odd list repeats
    EXPECT_EQ(pen.capStyle(), Qt::FlatCap);
}

}  // namespace
}  // namespace quorvant
