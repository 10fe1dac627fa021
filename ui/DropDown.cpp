#include "ui/DropDown.h"

#include <QWheelEvent>

namespace quorvant {

void DropDown::wheelEvent(QWheelEvent* event) {
    if (!hasFocus()) {
        event->ignore();  // passed on to the panel that holds the list
        return;
    }
    QComboBox::wheelEvent(event);
}

}  // namespace quorvant
