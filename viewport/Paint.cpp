#include "viewport/Paint.h"

namespace quorvant {

QPen canvasPen(const QColor& color, double width, QVector<qreal> dash) {
    QPen pen(color, width);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    if (!dash.isEmpty()) {
        // Qt measures dashes in pen widths; a canvas repeats an odd list to make it even.
        const qreal unit = width > 0 ? width : 1;
        // At width 2, a dash list of 6 and 4 pixels becomes 3 and 2. A zero width divides by 1
        // instead.
        for (qreal& d : dash) d /= unit;
        if (dash.size() % 2) dash += dash;
        pen.setDashPattern(dash);
    }
    return pen;
}

QFont monoFont(int pixelSize, bool bold) {
    QFont font(QStringLiteral("JetBrains Mono"));
    font.setStyleHint(QFont::Monospace);
    font.setFamilies({QStringLiteral("JetBrains Mono"), QStringLiteral("monospace")});
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    font.setStyleStrategy(QFont::PreferNoShaping);
    return font;
}

}  // namespace quorvant
