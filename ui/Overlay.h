// A modal layer over the whole editor window: it covers its parent (following its size), dims what
// is behind (optionally blurred), and takes every pointer event, so none reaches the editor behind.
// The help dialog and the project browser are built on it.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QWidget>

namespace quorvant {

class Overlay : public QWidget {
    Q_OBJECT
public:
    // `dim`: the colour laid over the editor; `blur`: the radius, in pixels, the editor is blurred by.
    Overlay(QWidget* parent, QColor dim, int blur = 0);

protected:
    // The overlay's size follows its parent's; lay out the content here.
    virtual void layoutContent() {}
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // Pointer input on the backdrop goes nowhere.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void fitParent();
    void takeBackground();

    QColor dim_;
    int blur_;
    QPixmap behind_;  // the blurred editor
    bool grabbing_ = false;
};

}  // namespace quorvant
