// A drop-down list that the mouse wheel changes only while the list has the focus: a wheel turned
// over it on the way down a panel scrolls the panel instead of choosing another entry.
#pragma once

#include <QComboBox>

namespace quorvant {

class DropDown : public QComboBox {
public:
    using QComboBox::QComboBox;

protected:
    void wheelEvent(QWheelEvent* event) override;
};

}  // namespace quorvant
