// A modal layer over the whole editor window: it covers its parent (following its size), dims what
// is behind (optionally blurred), and takes every pointer event, so none reaches the editor behind.
// The help dialog and the project browser are built on it.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace quorvant {

class Overlay : public QWidget {
    Q_OBJECT
public:
    // `dim`: the colour laid over the editor; `blur`: the radius, in pixels, the editor is blurred by.
    Overlay(QWidget* parent, QColor dim, int blur = 0);

    // Hides the layer, handing the keyboard focus back to where it was before the layer opened (or to
    // nobody), so it does not wander to the next input field of the editor behind.
    void dismiss();

protected:
    // The overlay's size follows its parent's; lay out the content here.
    virtual void layoutContent() {}
    // The panel a soft shadow is drawn around.
    void setShadowed(QWidget* panel) { shadowed_ = panel; }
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
    QTimer retake_;   // the blurred picture is taken again once resizing has paused
    QPointer<QWidget> previousFocus_;
    QPointer<QWidget> shadowed_;
};

}  // namespace quorvant
