// The editor's one dark theme: palette, fonts, the application style sheet and tinted icons.
#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

class QApplication;
class QLabel;
class QWidget;

namespace quorvant::theme {

inline const QColor kPage("#0d0d0f");
inline const QColor kPanel("#13131a");
inline const QColor kPanel2("#1a1a26");
inline const QColor kBorder("#2a2a3d");
inline const QColor kAccent("#7c3aed");
inline const QColor kAccent2("#06b6d4");
inline const QColor kText("#e2e8f0");
inline const QColor kTextDim("#64748b");
inline const QColor kBone("#f59e0b");

// The application-wide style sheet (widgets styled from the palette above).
QString styleSheet();
// Puts the whole application in the theme: style, palette (which also colours the dialogs Qt builds
// itself) and the style sheet.
void apply(QApplication& app);
// A panel's header bar: its title (shown in capitals) and, on the right, an optional control.
QWidget* panelHeader(QLabel* title, QWidget* trailing = nullptr);
// A lucide icon from the resources, drawn in `color` at `size` px (drawn once, then cached; GUI thread).
QIcon icon(const QString& name, const QColor& color, int size = 14);

}  // namespace quorvant::theme
