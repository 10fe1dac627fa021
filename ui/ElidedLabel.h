// A one-line label that cuts its text with an ellipsis to the width it is given, instead of asking
// for the width of its whole text (names and paths in the narrow side columns).
#pragma once

#include <QLabel>

#include <functional>

namespace quorvant {

class ElidedLabel : public QLabel {
public:
    explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr);

    // Called on a double click, when set.
    std::function<void()> onDoubleClick;

protected:
    void paintEvent(QPaintEvent* event) override;
    QSize minimumSizeHint() const override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

}  // namespace quorvant
