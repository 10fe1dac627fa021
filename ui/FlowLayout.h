// A layout that places its items in a row and starts a new row when the next item would not fit, so a
// bar of controls stays whole on a narrow window instead of cutting its labels. Items added with
// addRightAligned, and those after them, sit at the right edge of their row.
#pragma once

#include <QLayout>
#include <QList>

namespace quorvant {

class FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget* parent = nullptr, int horizontalSpacing = 6, int verticalSpacing = 4);
    ~FlowLayout() override;

    // Adds a widget that, on its row, is pushed to the right edge together with the items after it.
    void addRightAligned(QWidget* widget);

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    // Lays the items out in `rect` (only measures when `apply` is false); answers the height used.
    int arrange(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> items_;
    int firstRightAligned_ = -1;
    int horizontal_;
    int vertical_;
};

}  // namespace quorvant
