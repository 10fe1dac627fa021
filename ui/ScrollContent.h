// Replacing what a panel's scroll area shows while one of the old rows may still be handling the
// event (a drop, a click) that led to the rebuild.
#pragma once

#include <QScrollArea>
#include <QWidget>

namespace quorvant {

// Takes the scroll area's content away at once and deletes it once control is back in the event loop.
inline void dropScrollContentLater(QScrollArea* scroll) {
    if (QWidget* old = scroll->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
}

}  // namespace quorvant
