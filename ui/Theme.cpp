/*
 * Dresses the application once through apply, in a fixed order: base style, palette, bundled
 * fonts, font strategy, then the long style sheet that refines widgets by object name and dynamic
 * property. panelHeader builds widgets whose names match rules in that sheet, so a name set in
 * code and its selector must change together. icon works on its own: it reads an SVG from the
 * resources, puts the wanted colour into it and keeps the result in a cache shared by its callers.
 * Both apply and icon register the compiled-in resources first, since either may be the first to
 * need them.
 */
#include "ui/Theme.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QStyleFactory>
#include <QSvgRenderer>

// The icons are compiled into this static library; its resources must be registered by hand.
static void registerResources() {
    // A function-local static runs its initialiser on the first call and never again, so callers
    // may ask as often as they like. The lambda exists to give the macro a place inside an
    // expression, and its return value merely marks the work as done.
    static const bool registered = [] {
        // The macro declares a function at the place where it is used, so it has to stand outside
        // a namespace. That is why this helper sits above quorvant::theme; moved inside, the
        // program would no longer link.
        Q_INIT_RESOURCE(resources);
        return true;
    }();
    (void)registered;
}

namespace quorvant::theme {

// Rules match widgets by object name (#boneRow) or by dynamic property ([selected="true"]). Qt
// does not look at a property again by itself once a widget is styled: code that changes one must
// have the widget polished again to see the new look. The colours are written out here as
// literals, so a change to a constant in Theme.h has to be repeated in this text.
QString styleSheet() {
    // More specific rules win, whatever their order. The toolbar's :hover:enabled rule carries two
    // pseudo-classes and would beat [current="true"] alone, so the current and onion looks are
    // repeated with both pseudo-classes added. Transparent 1px borders reserve the room that a
    // visible border takes on hover, which keeps buttons from shifting. Rounded children of a
    // bordered panel use its radius less the border: #helpPanel has 16px with a 1px line, so
    // #helpHeader and #helpBody use 15px.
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
#panelHeader { background: #1a1a26; border-bottom: 1px solid #2a2a3d; }
#panelTitle { color: #64748b; font-size: 10px; font-weight: bold; }
#addGroupButton { background: transparent; border: none; color: #7c3aed; font-size: 10px; padding: 0 4px; }
#addGroupButton:hover { color: white; }
#ungroupedBox { border: 1px solid rgba(42,42,61,0.5); background: rgba(26,26,38,0.3); border-radius: 6px; }
#ungroupedBox[highlighted="true"] { border-color: #7c3aed; background: rgba(124,58,237,0.10); }
#boxTitle { color: #64748b; font-size: 10px; font-weight: bold; }
#groupHeader { border: 1px solid rgba(42,42,61,0.6); background: rgba(26,26,38,0.6); border-radius: 6px; }
#groupHeader[highlighted="true"] { border-color: #7c3aed; background: rgba(124,58,237,0.15); }
#groupName { font-size: 11px; font-weight: 500; }
#groupToggle { border: none; background: transparent; padding: 0; }
#removeMark { border: none; background: transparent; color: #fb2c36; font-size: 10px; padding: 0 2px; }
#removeMark:hover { color: #ff6467; }
#boneRow { background: transparent; }
#boneRow:hover { background: #1a1a26; }
#boneRow[selected="true"] { background: rgba(124,58,237,0.2); }
#boneRow[highlighted="true"] { background: rgba(124,58,237,0.15); border: 1px solid #7c3aed; border-radius: 4px; }
#boneName { font-size: 11px; }
#boneToggle { border: none; background: transparent; padding: 0; }
#viewTabs { border-bottom: 1px solid #2a2a3d; }
#viewTab { background: transparent; color: #64748b; border: 1px solid transparent; border-radius: 4px; font-size: 10px;
  font-weight: bold; padding: 2px 6px; }
#viewTab:hover { color: #e2e8f0; }
#viewTab[current="true"] { background: #1a1a26; color: #e2e8f0; border-color: #2a2a3d; }
#treeSpace[highlighted="true"] { background: rgba(124,58,237,0.10); }
#drawOrderRow { background: transparent; }
#drawOrderRow:hover { background: #1a1a26; }
#drawOrderRow[selected="true"] { background: rgba(124,58,237,0.2); }
#drawOrderRow[highlighted="true"] { border-top: 1px solid #7c3aed; }
#drawOrderBone { color: #64748b; font-size: 9px; }
#emptyText { color: #64748b; font-size: 10px; }
#boneMenu { background: #1a1a26; border: 1px solid #2a2a3d; border-radius: 6px; }
#boneMenu QPushButton { text-align: left; padding: 6px 16px; border: none; background: transparent; font-size: 11px; }
#boneMenu QPushButton#duplicate:hover { background: #7c3aed; color: white; }
#boneMenu QPushButton#remove { color: #ff6467; }
#boneMenu QPushButton#remove:hover { background: #fb2c36; color: white; }
#propertyRow { border-bottom: 1px solid rgba(42,42,61,0.5); }
#propertyLabel { color: #64748b; font-size: 10px; }
#propertiesPanel QLineEdit, #propertiesPanel QComboBox { background: #1a1a26; border: 1px solid #2a2a3d; border-radius: 4px;
  font-size: 11px; padding: 2px 4px; }
#propertiesPanel QLineEdit:focus { border-color: #7c3aed; }
#sectionHeader { background: #1a1a26; border-top: 1px solid #2a2a3d; border-bottom: 1px solid #2a2a3d; }
#sectionTitle { color: #64748b; font-size: 10px; font-weight: bold; }
#setupNote { color: #94a3b8; font-size: 10px; font-weight: bold; }
#hintText { color: #64748b; font-size: 9px; }
#noteText { color: #64748b; font-size: 10px; }
#nameNote { color: #ff6467; font-size: 10px; }
#ikCaption { color: #94a3b8; font-size: 10px; }
#dragToggle { color: #64748b; background: #13131a; border: 1px solid #2a2a3d; border-radius: 4px; font-size: 10px;
  font-weight: bold; padding: 3px 8px; }
#dragToggle:hover { border-color: rgba(124,58,237,0.6); }
#dragToggle[on="true"] { background: #7c3aed; color: white; border: 1px solid rgba(255,255,255,0.12); }
#addSlot { padding: 2px; border-radius: 4px; border: none; background: transparent; }
#addSlot:hover:enabled { background: #7c3aed; }
#slotBlock { border-bottom: 1px solid rgba(42,42,61,0.4); }
#slotRow { background: rgba(26,26,38,0.5); }
#slotName { font-size: 11px; font-weight: 500; }
#upload, #delete { padding: 4px; border-radius: 4px; border: none; background: transparent; }
#upload:hover { background: #7c3aed; }
#delete:hover { background: #fb2c36; }
#attachmentButton { text-align: left; padding: 4px 8px; font-size: 10px; border-radius: 4px; border: none;
  background: transparent; color: #64748b; }
#attachmentButton:hover { background: #1a1a26; }
#attachmentButton[shown="true"] { background: #7c3aed; color: white; }
QCheckBox::indicator { width: 12px; height: 12px; border: 1px solid #2a2a3d; border-radius: 3px; background: #0d0d0f; }
QCheckBox::indicator:checked { background: #7c3aed; border-color: #7c3aed; }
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
#helpPanel { background: #13131a; border: 1px solid #2a2a3d; border-radius: 16px; }
#helpPanel QWidget { font-family: "Syne", sans-serif; }
#helpHeader { background: #1a1a26; border-bottom: 1px solid #2a2a3d; border-top-left-radius: 15px;
  border-top-right-radius: 15px; }
#helpEyebrow { color: #06b6d4; font-size: 11px; font-weight: 600; }
#helpTitle { color: #e2e8f0; font-size: 24px; font-weight: 600; }
#helpLead, #helpText, #helpItem { color: #64748b; font-size: 16px; }
#helpClose { background: #13131a; border: 1px solid #2a2a3d; border-radius: 8px; }
#helpClose:hover { border-color: #7c3aed; }
#helpBody { background: #13131a; border-bottom-left-radius: 15px; border-bottom-right-radius: 15px; }
#helpContent { background: #13131a; }
#helpContents, #helpLegend, QFrame[helpSection="true"] { background: rgba(26,26,38,0.7); border: 1px solid #2a2a3d;
  border-radius: 12px; }
#helpCardHeading { color: #06b6d4; font-size: 14px; font-weight: 600; }
#helpContentsButton { text-align: left; background: #13131a; color: #e2e8f0; border: 1px solid #2a2a3d; border-radius: 8px;
  padding: 8px 12px; font-size: 14px; }
#helpContentsButton:hover { border-color: #7c3aed; color: white; }
#helpIconBox { background: rgba(124,58,237,0.15); border-radius: 8px; }
#helpLegendLabel { color: #e2e8f0; font-size: 14px; }
#helpSectionTitle { color: #e2e8f0; font-size: 18px; font-weight: 600; }
#browserPanel { background: #13131a; border: 1px solid #2a2a3d; border-radius: 16px; }
#browserHeader { border-bottom: 1px solid #2a2a3d; background: transparent; }
#browserTitle { font-size: 18px; font-weight: 600; }
#browserSubtitle { color: #64748b; font-size: 12px; }
#browserClose { background: transparent; border: 1px solid transparent; border-radius: 8px; }
#browserClose:hover { border-color: #2a2a3d; background: #1a1a26; }
#browserActions { border-bottom: 1px solid #2a2a3d; background: transparent; }
QPushButton[browserAction="true"] { background: #1a1a26; color: #cbd5e1; border: 1px solid #2a2a3d; border-radius: 8px;
  padding: 6px 12px; font-size: 12px; }
QPushButton[browserAction="true"]:hover { color: white; border-color: #3a3a55; }
#browserScroll, #browserGrid { background: transparent; }
#browserReading { color: #64748b; font-size: 12px; }
#browserEmpty { border: 1px dashed #2a2a3d; border-radius: 12px; background: transparent; }
#browserEmptyTitle { font-size: 14px; }
#browserEmptyText { color: #64748b; font-size: 12px; }
#browserCard { background: #1a1a26; border: 1px solid #2a2a3d; border-radius: 12px; }
#cardName { font-size: 14px; font-weight: 600; }
#cardFormat, #cardPath, #cardArchive { color: #64748b; font-size: 11px; }
#cardVersion { color: #94a3b8; font-size: 10px; border: 1px solid #2a2a3d; border-radius: 4px; padding: 1px 5px; }
#cardOpen { background: #7c3aed; color: white; border: none; border-radius: 6px; padding: 6px 10px; font-size: 12px;
  font-weight: 500; }
#cardOpen:hover { background: rgba(124,58,237,0.9); color: rgba(255,255,255,0.9); }
#cardRemove { background: transparent; border: 1px solid #2a2a3d; border-radius: 6px; padding: 5px 8px; }
#cardRemove:hover { border-color: #fb2c36; }
QHeaderView::section { background: #1a1a26; color: #94a3b8; border: none; border-right: 1px solid #2a2a3d;
  border-bottom: 1px solid #2a2a3d; padding: 3px 6px; }
)");
}

// Expects the QApplication to exist already, as fonts and styles need it. Later steps build on
// earlier ones: the palette is read by Fusion, and the style sheet comes last, on top of both.
// What the sheet does not mention falls back to the palette.
void apply(QApplication& app) {
    // Fusion draws every control from the palette, so the dialogs Qt builds itself (file dialogs,
    // message boxes) come out dark as well.
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // Starts from a default palette, and setColor without a group writes the active, inactive and
    // disabled groups together. The disabled text colours therefore have to be set after this
    // table, or the loop would overwrite them.
    QPalette p;
    // clang-format off
    const std::pair<QPalette::ColorRole, QColor> roles[] = {
        {QPalette::Window, kPanel},        {QPalette::WindowText, kText},     {QPalette::Base, kPage},
        {QPalette::AlternateBase, kPanel},  {QPalette::Text, kText},           {QPalette::Button, kPanel},
        {QPalette::ButtonText, kText},      {QPalette::BrightText, Qt::white}, {QPalette::Highlight, kAccent},
        {QPalette::HighlightedText, Qt::white}, {QPalette::ToolTipBase, kPanel2}, {QPalette::ToolTipText, kText},
        {QPalette::PlaceholderText, kTextDim}, {QPalette::Link, kAccent2},     {QPalette::Light, kBorder},
        {QPalette::Midlight, kBorder},      {QPalette::Mid, kPanel2},          {QPalette::Dark, kPage},
        {QPalette::Shadow, Qt::black},
    };
    // clang-format on
    for (const auto& [role, color] : roles) p.setColor(role, color);
    // The same colour as kTextDim: #64 is 100, #74 is 116 and #8b is 139. If one changes, the
    // other has to follow to keep disabled text in step with other dim text.
    const QColor dimText(100, 116, 139);
    // Just the three text roles are dimmed. Backgrounds and the other roles keep the same colour
    // in a disabled control as in an enabled one.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) p.setColor(QPalette::Disabled, role, dimText);
    // Set on the application rather than on a window, so that dialogs without a parent get it too.
    app.setPalette(p);
    // The guide's typeface, shipped with the program.
    registerResources();
    // The two files supply the weights 400 and 600 of the family that the #helpPanel rules name.
    // They are read from resource paths, hence the registration just before. A file that cannot be
    // loaded does not stop the start: the sheet then falls back to sans-serif for those texts.
    for (const char* file : {":/fonts/Syne_400Regular.ttf", ":/fonts/Syne_600SemiBold.ttf"})
        QFontDatabase::addApplicationFont(file);
    // JetBrains Mono draws "->" and the like as ligatures: text such as an IK caption shows as typed.
    QFont font = QApplication::font();
    // The current application font is copied, changed in this one respect and put back, so its
    // other attributes survive. The style sheet sets family and size but has no property for the
    // strategy, which is why it is done in code.
    font.setStyleStrategy(QFont::PreferNoShaping);
    QApplication::setFont(font);
    // Parsed once for the whole application. Widgets that set a style sheet of their own, as the
    // timeline's buttons do, are styled by both, and their own rules win where the two conflict.
    app.setStyleSheet(styleSheet());
}

// The title must not be null, while trailing may be. The returned bar has no parent yet: the
// caller puts it into a layout, which takes it over. Title and trailing become its children here
// and are deleted with it.
QWidget* panelHeader(QLabel* title, QWidget* trailing) {
    auto* header = new QWidget;
    header->setObjectName("panelHeader");
    // Asks Qt to paint the background and the bottom line that the #panelHeader rule gives.
    header->setAttribute(Qt::WA_StyledBackground);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(12, 6, 8, 6);
    // Replaces an object name the caller may have given the label. Code that looks the title up by
    // name has to use panelTitle.
    title->setObjectName("panelTitle");
    // The capitals are a matter of the font alone. A title made as "Slots" is drawn as "SLOTS",
    // while text() still returns "Slots", so code that compares or reads the title sees it as
    // written.
    QFont capitals = title->font();
    capitals.setCapitalization(QFont::AllUppercase);
    title->setFont(capitals);
    // The stretch of 1 gives the title all the spare width, which pushes the trailing control to
    // the right edge.
    row->addWidget(title, 1);
    if (trailing) row->addWidget(trailing);
    return header;
}

// Returns a null icon when the resources hold no file of that name, so a misspelt name shows as a
// missing picture rather than as an error. The cache has no lock and pixmaps belong to the GUI
// thread, so calls from a worker thread are ruled out.
QIcon icon(const QString& name, const QColor& color, int size) {
    // Panels ask again on every refresh (the play button during playback): each look is drawn once.
    static QHash<QString, QIcon> cache;
    // Everything that tells one look from another goes into the key. The name play in kTextDim at
    // size 14 gives "play|#ff64748b|14". A new parameter that affects the drawing has to be added
    // here, or callers would be given a picture made for another value.
    const QString key = name + '|' + color.name(QColor::HexArgb) + '|' + QString::number(size);
    // The icon is returned by value, which is cheap because QIcon shares its data. The caller's
    // copy stays valid when the hash grows later.
    if (auto it = cache.constFind(key); it != cache.constEnd()) return *it;
    // Needed here as well as in apply, because an icon may be asked for without the theme having
    // been applied.
    registerResources();
    QFile file(":/icons/" + name + ".svg");
    // The failure is not put into the cache, so a later call for the same name tries the file
    // again.
    if (!file.open(QIODevice::ReadOnly)) return {};
    QByteArray svg = file.readAll();
    // The icon files leave their colour open with the word currentColor. It is replaced in the
    // text before parsing, so one file serves for every tint. The name has the form #rrggbb, which
    // SVG reads directly.
    svg.replace("currentColor", color.name().toLatin1());
    QSvgRenderer renderer(svg);
    // A size of 14 gives 28 by 28 real pixels. With the ratio of 2 set further down, they count as
    // 14 by 14 in a layout.
    QPixmap pixmap(size * 2, size * 2);  // sharp on high-density screens
    // A new pixmap holds undefined pixels. Without the fill, remains of old memory could show
    // around the strokes.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    // At this point the pixmap still has a ratio of 1, so the drawing fills all of its real
    // pixels.
    renderer.render(&painter);
    // Painting has to be finished before the pixmap is used as a source for other drawing.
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
    // insert returns the stored entry, so the first caller gets the same icon as later ones.
    // Entries are not removed again, which suits a small fixed set of names, colours and sizes.
    return *cache.insert(key, result);
}

}  // namespace quorvant::theme
