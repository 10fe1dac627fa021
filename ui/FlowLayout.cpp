/*
 * Arranges items in wrapping rows. One routine, arrange, both measures and places: heightForWidth
 * runs it without moving anything and setGeometry runs it for real, so the height promised for a
 * width matches the rows then laid out. The items and the index where the right-aligned run starts
 * are the shared state, and adding or taking items must keep that index in step with the list.
 */
#include "ui/FlowLayout.h"

#include <QWidget>

#include <algorithm>
#include <vector>

namespace quorvant {

FlowLayout::FlowLayout(QWidget* parent, int horizontalSpacing, int verticalSpacing)
    : QLayout(parent), horizontal_(horizontalSpacing), vertical_(verticalSpacing) {}

// The layout owns its items, so they are deleted here; deleting a widget's item does not delete
// the widget.
FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addRightAligned(QWidget* widget) {
    // addWidget appends through addItem, so the size before the call is the index the new item
    // will have.
    firstRightAligned_ = static_cast<int>(items_.size());
    addWidget(widget);
}

void FlowLayout::addItem(QLayoutItem* item) { items_.append(item); }

int FlowLayout::count() const { return static_cast<int>(items_.size()); }

QLayoutItem* FlowLayout::itemAt(int index) const { return index >= 0 && index < items_.size() ? items_.at(index) : nullptr; }

QLayoutItem* FlowLayout::takeAt(int index) {
    // Taking an item before the run moves its start down by one: a start of 3 becomes 2. Taking
    // the run's first item leaves the index alone, as the next item slides into it, unless none
    // follows.
    if (index < 0 || index >= items_.size()) return nullptr;
    // The right-aligned run goes on from the item after a removed first one.
    if (index < firstRightAligned_) --firstRightAligned_;
    else if (index == firstRightAligned_ && index == items_.size() - 1) firstRightAligned_ = -1;
    return items_.takeAt(index);
}

Qt::Orientations FlowLayout::expandingDirections() const { return {}; }

bool FlowLayout::hasHeightForWidth() const { return true; }

int FlowLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

QSize FlowLayout::minimumSize() const {
    // As narrow as the widest single item: anything wider wraps.
    QSize size;
    for (const QLayoutItem* item : items_) {
        if (!item->isEmpty()) size = size.expandedTo(item->minimumSize());
    }
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const {
    // Everything on one row.
    int width = 0;
    int height = 0;
    int shown = 0;
    for (const QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        width += item->sizeHint().width() + (shown++ > 0 ? horizontal_ : 0);
        height = std::max(height, item->sizeHint().height());
    }
    const QMargins m = contentsMargins();
    return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::arrange(const QRect& rect, bool apply) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    struct Placed {
        QLayoutItem* item;
        QSize size;
        bool right;
    };
    std::vector<std::vector<Placed>> rows(1);
    int x = 0;
    for (int i = 0; i < items_.size(); ++i) {
        QLayoutItem* item = items_.at(i);
        if (item->isEmpty()) continue;
        const QSize size = item->sizeHint().boundedTo(item->maximumSize()).expandedTo(item->minimumSize());
        const int needed = (rows.back().empty() ? 0 : horizontal_) + size.width();
        // In a width of 200 with spacing 6, items of 90 and 80 use 176; one of 40 needs 46 more,
        // which makes 222, so it starts a new row. An item wider than the area still gets a row,
        // since an empty row never wraps.
        if (!rows.back().empty() && x + needed > area.width()) {
            rows.emplace_back();
            x = 0;
        }
        x += rows.back().empty() ? size.width() : needed;
        rows.back().push_back({item, size, firstRightAligned_ >= 0 && i >= firstRightAligned_});
    }
    int y = area.top();
    for (const auto& row : rows) {
        if (row.empty()) continue;
        int rowHeight = 0;
        int used = 0;
        for (const Placed& p : row) {
            rowHeight = std::max(rowHeight, p.size.height());
            used += p.size.width();
        }
        used += horizontal_ * static_cast<int>(row.size() - 1);
        // With 90 and a right-aligned 80 in a width of 200, 24 is free, so the second item starts
        // at 90 + 6 + 24 = 120 and ends at the right edge.
        const int free = std::max(0, area.width() - used);
        if (apply) {
            int px = area.left();
            bool pushed = false;
            for (const Placed& p : row) {
                if (p.right && !pushed) {
                    px += free;  // what follows goes to the right edge
                    pushed = true;
                }
                // Centred in the row's height, as a row of mixed controls reads best.
                p.item->setGeometry(QRect(QPoint(px, y + (rowHeight - p.size.height()) / 2), p.size));
                px += p.size.width() + horizontal_;
            }
        }
        y += rowHeight + vertical_;
    }
    const QMargins m = contentsMargins();
    // Each row added a gap below itself, so the last one is taken off: two rows of 20 with a gap
    // of 4 give 44, plus the margins.
    return y - vertical_ - area.top() + m.top() + m.bottom();
}

}  // namespace quorvant
