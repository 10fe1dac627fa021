#include "ui/Theme.h"

#include <QApplication>
#include <QFile>
#include <QHash>
#include <QPalette>
#include <QStyleFactory>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

// The icons are compiled into this static library; its resources must be registered by hand.
static void registerResources() {
    static const bool registered = [] {
        Q_INIT_RESOURCE(resources);
        return true;
    }();
    (void)registered;
}

namespace quorvant::theme {

QString styleSheet() {
    return QStringLiteral(R"(
QWidget { font-family: "JetBrains Mono", monospace; font-size: 12px; color: #e2e8f0; }
QMainWindow, #frame { background: #0d0d0f; }
#leftColumn { background: #13131a; border-right: 1px solid #2a2a3d; }
#rightColumn { background: #13131a; border-left: 1px solid #2a2a3d; }
#toolbar { background: #13131a; border-bottom: 1px solid #2a2a3d; }
#toolbar QPushButton { background: transparent; color: #64748b; border: 1px solid transparent; border-radius: 4px;
  padding: 6px 12px; font-size: 11px; }
#toolbar QPushButton:hover:enabled { background: #1a1a26; color: #e2e8f0; border-color: #2a2a3d; }
#toolbar QPushButton[current="true"] { background: #7c3aed; color: white; border-color: #7c3aed; }
#toolbar QPushButton[onion="true"] { background: rgba(0,146,184,0.20); color: #53eafd; border-color: rgba(0,184,219,0.5); }
#toolbar QPushButton[onion="true"]:hover { background: rgba(0,146,184,0.25); }
#toolbar QPushButton[current="true"]:hover:enabled { background: #7c3aed; color: white; border-color: #7c3aed; }
#toolbar QPushButton[onion="true"]:hover:enabled { background: rgba(0,146,184,0.25); color: #53eafd;
  border-color: rgba(0,184,219,0.5); }
#toolbar QPushButton:disabled { color: rgba(100,116,139,0.4); }
#toolbarSeparator { background: #2a2a3d; margin: 0 4px; }
#modeSwitch { background: #1a1a26; border: 1px solid #2a2a3d; border-radius: 8px; }
#modeSwitch QPushButton { padding: 3px 20px; border-radius: 6px; border: none; background: transparent;
  color: #64748b; font-size: 11px; font-weight: 600; letter-spacing: 0.3px; }
#modeSwitch QPushButton:hover { background: #13131a; color: #e2e8f0; }
#modeSwitch QPushButton[current="true"] { background: #7c3aed; color: white; border: 1px solid rgba(255,255,255,0.08); }
#timelinePanel { background: #13131a; border-top: 1px solid #2a2a3d; }
#timelineControls { background: #1a1a26; border-bottom: 1px solid #2a2a3d; }
#statusBar { background: #7c3aed; }
#statusBar QLabel { color: rgba(255,255,255,0.8); font-size: 10px; }
QScrollArea { border: none; background: transparent; }
QLineEdit, QSpinBox, QComboBox { background: #0d0d0f; color: #e2e8f0; border: 1px solid #2a2a3d; border-radius: 4px;
  padding: 1px 4px; font-size: 11px; }
QLineEdit:disabled, QSpinBox:disabled, QComboBox:disabled { color: rgba(100,116,139,0.4); }
QComboBox QAbstractItemView { background: #1a1a26; color: #e2e8f0; selection-background-color: #7c3aed; }
QMenuBar { background: #13131a; color: #e2e8f0; }
QMenuBar::item:selected, QMenu::item:selected { background: #7c3aed; }
QMenu { background: #1a1a26; color: #e2e8f0; border: 1px solid #2a2a3d; }
QToolTip { background: #1a1a26; color: #e2e8f0; border: 1px solid #2a2a3d; }
QScrollBar:vertical { background: #13131a; width: 10px; margin: 0; border: none; }
QScrollBar:horizontal { background: #13131a; height: 10px; margin: 0; border: none; }
QScrollBar::handle:vertical { background: #2a2a3d; border-radius: 4px; min-height: 24px; margin: 1px; }
QScrollBar::handle:horizontal { background: #2a2a3d; border-radius: 4px; min-width: 24px; margin: 1px; }
QScrollBar::handle:hover { background: #3a3a55; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }
QDialog { background: #1a1a26; }
QDialog QLabel { color: #e2e8f0; }
QDialog QPushButton { background: #13131a; color: #e2e8f0; border: 1px solid #2a2a3d; border-radius: 4px;
  padding: 5px 14px; min-width: 64px; }
QDialog QPushButton:hover { border-color: #7c3aed; }
QDialog QPushButton:default { background: #7c3aed; border-color: #7c3aed; color: white; }
QDialog QPushButton:disabled { color: #64748b; }
QDialog QToolButton { background: transparent; border: 1px solid transparent; border-radius: 4px; }
QDialog QToolButton:hover { border-color: #2a2a3d; }
QTreeView, QListView { background: #0d0d0f; color: #e2e8f0; border: 1px solid #2a2a3d; alternate-background-color: #13131a;
  selection-background-color: #7c3aed; selection-color: white; }
QHeaderView::section { background: #1a1a26; color: #94a3b8; border: none; border-right: 1px solid #2a2a3d;
  border-bottom: 1px solid #2a2a3d; padding: 3px 6px; }
)");
}

void apply(QApplication& app) {
    // Fusion draws every control from the palette, so the dialogs Qt builds itself (file dialogs,
    // message boxes) come out dark as well.
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette p;
    const std::pair<QPalette::ColorRole, QColor> roles[] = {
        {QPalette::Window, kPanel2},        {QPalette::WindowText, kText},     {QPalette::Base, kPage},
        {QPalette::AlternateBase, kPanel},  {QPalette::Text, kText},           {QPalette::Button, kPanel},
        {QPalette::ButtonText, kText},      {QPalette::BrightText, Qt::white}, {QPalette::Highlight, kAccent},
        {QPalette::HighlightedText, Qt::white}, {QPalette::ToolTipBase, kPanel2}, {QPalette::ToolTipText, kText},
        {QPalette::PlaceholderText, kTextDim}, {QPalette::Link, kAccent2},     {QPalette::Light, kBorder},
        {QPalette::Midlight, kBorder},      {QPalette::Mid, kPanel2},          {QPalette::Dark, kPage},
        {QPalette::Shadow, Qt::black},
    };
    for (const auto& [role, color] : roles) p.setColor(role, color);
    const QColor dimText(100, 116, 139);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) p.setColor(QPalette::Disabled, role, dimText);
    app.setPalette(p);
    app.setStyleSheet(styleSheet());
}

QIcon icon(const QString& name, const QColor& color, int size) {
    // Panels ask again on every refresh (the play button during playback): each look is drawn once.
    static QHash<QString, QIcon> cache;
    const QString key = name + '|' + color.name(QColor::HexArgb) + '|' + QString::number(size);
    if (auto it = cache.constFind(key); it != cache.constEnd()) return *it;
    registerResources();
    QFile file(":/icons/" + name + ".svg");
    if (!file.open(QIODevice::ReadOnly)) return {};
    QByteArray svg = file.readAll();
    svg.replace("currentColor", color.name().toLatin1());
    QSvgRenderer renderer(svg);
    QPixmap pixmap(size * 2, size * 2);  // sharp on high-density screens
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    painter.end();
    pixmap.setDevicePixelRatio(2);
    // A disabled control shows its icon at 40 % opacity, as its text.
    QPixmap faded(pixmap.size());
    faded.fill(Qt::transparent);
    QPainter fader(&faded);
    fader.setOpacity(0.4);
    fader.drawPixmap(0, 0, pixmap);
    fader.end();
    faded.setDevicePixelRatio(2);
    QIcon result(pixmap);
    result.addPixmap(faded, QIcon::Disabled);
    return *cache.insert(key, result);
}

}  // namespace quorvant::theme
