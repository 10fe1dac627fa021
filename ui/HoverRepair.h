// Puts a window's hover state right after a modal dialog.
#pragma once

class QWidget;

namespace quorvant {

// Qt loses track of the widget under the pointer when a menu item opens a modal dialog: the widget
// below the item is entered as the menu closes but never left, so it keeps its hover look. This
// leaves every widget of `window` marked as under the pointer that is not, and tells the window
// where the pointer is, so that the widget under it is left when the pointer moves on.
void repairHover(QWidget* window);

}  // namespace quorvant
