/*
 * Builds the help overlay from the guide's content and fits it to the window. The constructor
 * makes a fixed header and a scrolling body with three kinds of card: the table of contents, the
 * icon legend and one card per section. Contents buttons and section cards are stored in the same
 * order, so the index held by a button finds its card in scrollToSection. Buttons and legend tiles
 * are created without a place in their grids; layoutContent places them by window width, then
 * measures the text and sizes and centres the panel, so it has to run after all the widgets exist.
 * RichText supports that measuring by reporting the height its text needs at a given width.
 */
#include "ui/HelpDialog.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QVBoxLayout>

#include <cmath>

#include "ui/HelpContent.h"
#include "ui/Theme.h"

namespace quorvant {

namespace {

// A small bordered chip on the panel fill holding a 13 px icon in the accent2 colour, with 4 px of
// space on either side so it never touches the words around it.
QImage chipImage(const QString& name) {
    // In logical pixels the chip is 13 + 2*4 + 2 + 2*4 = 31 wide, for icon, inner space, border
    // and outer margin, and 19 high. The image has twice that, 62 by 38, for sharp display on
    // dense screens.
    constexpr int kSide = 4, kIcon = 13, kHeight = 19, kMargin = 4;
    QImage chip(2 * (kIcon + 2 * kSide + 2 + 2 * kMargin), 2 * kHeight, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so the margins and the corners outside the rounded box
    // would show noise without this.
    chip.fill(Qt::transparent);
    // Set before the painter opens, so that the coordinates below are logical pixels and not those
    // of the doubled image.
    chip.setDevicePixelRatio(2);
    QPainter p(&chip);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(theme::kBorder, 1));
    p.setBrush(theme::kPanel);
    // The half pixel offsets put the 1 px pen exactly on a pixel row: the rectangle runs from 4.5
    // to 26.5, so its border covers 4 to 27. The icon, from 9 to 22, then has 5 px on each side,
    // border included.
    const QRectF box(kMargin + 0.5, 0.5, kIcon + 2 * kSide + 1, kHeight - 1);
    p.drawRoundedRect(box, 4, 4);
    p.drawPixmap(QPointF(kMargin + kSide + 1, (kHeight - kIcon) / 2.0),
                 theme::icon(name, theme::kAccent2, kIcon).pixmap(kIcon, kIcon));
    return chip;
}

// A disc bullet in the accent colour, centred on the first text line.
class Bullet : public QWidget {
public:
    // The height must equal the line height of the text beside it. Together with top alignment in
    // the row, that keeps the disc level with the first line however many lines follow.
    explicit Bullet(int lineHeight) {
        setObjectName("helpBullet");
        setFixedSize(8, lineHeight);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme::kAccent2);
        // With a line height of 32 the disc spans 13 to 19, centred on 16.
        painter.drawEllipse(QRectF(1, height() / 2.0 - 3, 6, 6));
    }
};

// Rich text laid out by a text document at the widget's width, with a fixed line height.
class RichText : public QWidget {
public:
    // Takes finished HTML, so plain text has to be escaped by the caller, and the names of the
    // chip images that HTML uses. The document is not filled here but in prepare(), once a size or
    // a paint is asked for, because the style sheet's font may not have reached the widget yet.
    RichText(const QString& html, const QStringList& chips, const QString& objectName, int lineHeight) : lineHeight_(lineHeight) {
        setObjectName(objectName);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // Tells layouts that the height depends on the width, so they ask heightForWidth instead
        // of settling for the height in sizeHint.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        // A text document has a margin of its own by default, which would push the first line down
        // and out of step with the bullet.
        doc_.setDocumentMargin(0);
        doc_.setUndoRedoEnabled(false);
        // The name must match the image address written by helpItemHtml. The pictures are
        // registered before the HTML is first set, so they are there when the text is laid out.
        for (const QString& chip : chips) doc_.addResource(QTextDocument::ImageResource, QUrl("chip:" + chip), chipImage(chip));
        html_ = html;
    }
    bool hasHeightForWidth() const override { return true; }
    // Layouts may try widths the widget never gets, and each call leaves the shared document
    // wrapped at the width asked about. Rounding up keeps a fractional height from cutting off the
    // last line.
    int heightForWidth(int width) const override {
        prepare(width);
        return static_cast<int>(std::ceil(doc_.size().height()));
    }
    QSize sizeHint() const override { return {200, heightForWidth(200)}; }
    QSize minimumSizeHint() const override { return {60, lineHeight_}; }
    QString plainText() const {
        prepare(width());
        return doc_.toPlainText();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // Wraps the text again at the real width, as the last heightForWidth call may have left it
        // at another.
        prepare(width());
        QPainter painter(this);
        doc_.drawContents(&painter);
    }
    void changeEvent(QEvent* event) override {
        // A style change can alter the text colour while the font stays equal, which the font
        // comparison in prepare() would miss. Setting the width to -1 forces the HTML to be set
        // again with the current colour, and updateGeometry makes the layout ask for the height
        // anew.
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
            preparedFont_ = QFont();
            preparedWidth_ = -1;
            updateGeometry();
        }
        QWidget::changeEvent(event);
    }

private:
    // The document follows the widget's font (set by the style sheet) and the width asked about.
    void prepare(int width) const {
        // Works in two stages: the costly one sets the HTML again when the font changed or the
        // content was marked stale, the other only wraps it at a new width. A paint at the width
        // last measured does neither.
        if (preparedWidth_ < 0 || preparedFont_ != font()) {
            doc_.setDefaultFont(font());
            const QColor color = palette().color(QPalette::WindowText);
            // Drawing the document does not use this widget's palette, so the colour is put in a
            // surrounding div; spans with their own colour still override it. Passing both values
            // in one arg call keeps a "%1" within the text from being replaced.
            doc_.setHtml(QStringLiteral("<div style=\"color: %1\">%2</div>").arg(color.name(), html_));
            QTextCursor cursor(&doc_);
            // Setting the HTML creates fresh blocks, so the line height has to be applied to all
            // of them after each rebuild. With a fixed height, chips and code spans in another
            // font do not spread the lines apart.
            cursor.select(QTextCursor::Document);
            QTextBlockFormat block;
            block.setLineHeight(lineHeight_, QTextBlockFormat::FixedHeight);
            cursor.mergeBlockFormat(block);
            preparedFont_ = font();
            // Makes the next step set the width even when it is the same as before the rebuild.
            preparedWidth_ = -1;
        }
        if (preparedWidth_ != width) {
            doc_.setTextWidth(width);
            preparedWidth_ = width;
        }
    }

    QString html_;
    int lineHeight_;
    // These three are a cache, mutable so that the const size queries can fill it. A width of -1
    // means the document's content must be rebuilt.
    mutable QTextDocument doc_;
    mutable QFont preparedFont_;
    mutable int preparedWidth_ = -1;
};

// An icon in a rounded box of the accent colour at 15 %.
QLabel* iconBox(const QString& name, int iconSize) {
    auto* box = new QLabel;
    box->setObjectName("helpIconBox");
    box->setPixmap(theme::icon(name, theme::kAccent2, iconSize).pixmap(iconSize, iconSize));
    box->setAlignment(Qt::AlignCenter);
    // Leaves 8 px around the icon: 32 px square for the legend's 16 px icons, 34 for the 18 px
    // ones of the section titles.
    box->setFixedSize(iconSize + 16, iconSize + 16);
    return box;
}

// Letter spacing is given in em and turned into pixels: 0.18 at 14 px is 2.52, 0.28 at 11 px is
// 3.08. The capitals affect drawing alone; the label's text keeps its own case.
QFont spaced(QFont font, double em, int pixelSize, QFont::Weight weight) {
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    font.setCapitalization(QFont::AllUppercase);
    font.setLetterSpacing(QFont::AbsoluteSpacing, em * pixelSize);
    return font;
}

QLabel* cardHeading(const QString& text) {
    auto* heading = new QLabel(text);
    heading->setObjectName("helpCardHeading");
    heading->setFont(spaced(heading->font(), 0.18, 14, QFont::DemiBold));
    return heading;
}

// Returns the frame and points `column` at its new layout, which the frame owns. The constructor
// uses one variable for all the cards, so a card must be filled before the next is made.
QFrame* card(QVBoxLayout*& column) {
    auto* frame = new QFrame;
    frame->setObjectName("helpCard");
    column = new QVBoxLayout(frame);
    column->setContentsMargins(16, 24, 16, 24);
    column->setSpacing(16);
    return frame;
}

}  // namespace

HelpDialog::HelpDialog(QWidget* parent) : Overlay(parent, QColor(0, 0, 0, 140)) {
    setObjectName("helpBackdrop");
    panel_ = new QFrame(this);
    panel_->setObjectName("helpPanel");
    setShadowed(panel_);
    auto* panelColumn = new QVBoxLayout(panel_);
    // One pixel on each side stays free for the panel's border; layoutContent counts it as the 2
    // px it takes from the width and adds to the height.
    panelColumn->setContentsMargins(1, 1, 1, 1);
    panelColumn->setSpacing(0);

    // Header: eyebrow, title, line, and the close button.
    header_ = new QWidget;
    header_->setObjectName("helpHeader");
    header_->setAttribute(Qt::WA_StyledBackground);
    auto* headerRow = new QHBoxLayout(header_);
    headerRow->setContentsMargins(16, 16, 16, 16);
    headerRow->setSpacing(16);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    auto* eyebrow = new QLabel("Help");
    eyebrow->setObjectName("helpEyebrow");
    eyebrow->setFont(spaced(eyebrow->font(), 0.28, 11, QFont::DemiBold));
    auto* title = new QLabel("How to Use Quorvant");
    title->setObjectName("helpTitle");
    auto* line =
        new RichText(QStringLiteral("A complete guide to the editor tools, rigging workflow, IK, grouping, timeline editing, "
                                    "audio preview, export, and shortcuts.")
                         .toHtmlEscaped(),
                     {}, "helpLead", 32);
    titles->addWidget(eyebrow);
    titles->addWidget(title);
    titles->addWidget(line);
    headerRow->addLayout(titles, 1);
    auto* close = new QPushButton;
    close->setObjectName("helpClose");
    close->setToolTip("Close help");
    close->setIcon(theme::icon("x", theme::kText, 16));
    close->setIconSize(QSize(16, 16));
    close->setFixedSize(36, 36);
    close->setFocusPolicy(Qt::NoFocus);
    connect(close, &QPushButton::clicked, this, &HelpDialog::closeRequested);
    headerRow->addWidget(close, 0, Qt::AlignTop);
    panelColumn->addWidget(header_);

    // Body: the contents, the legend and the sections, each in a card.
    body_ = new QScrollArea;
    body_->setObjectName("helpBody");
    // Ties the content's width to the viewport, so text wraps instead of running off to the side,
    // where there is no scroll bar.
    body_->setWidgetResizable(true);
    body_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    content->setObjectName("helpContent");
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(24);

    const auto& sections = helpSections();
    QVBoxLayout* cardColumn = nullptr;
    QFrame* contentsCard = card(cardColumn);
    contentsCard->setObjectName("helpContents");
    cardColumn->addWidget(cardHeading("Table of Contents"));
    contentsGrid_ = new QGridLayout;
    contentsGrid_->setSpacing(12);
    for (std::size_t i = 0; i < sections.size(); ++i) {
        auto* button = new QPushButton(sections[i].title);
        button->setObjectName("helpContentsButton");
        button->setFocusPolicy(Qt::NoFocus);
        button->setCursor(Qt::PointingHandCursor);
        // Captures the index by value; it is looked up in sections_ at the click, when the cards
        // made further down exist.
        connect(button, &QPushButton::clicked, this, [this, i] { scrollToSection(static_cast<int>(i)); });
        contents_.push_back(button);
    }
    cardColumn->addLayout(contentsGrid_);
    column->addWidget(contentsCard);

    QFrame* legendCard = card(cardColumn);
    legendCard->setObjectName("helpLegend");
    cardColumn->addWidget(cardHeading("Toolbar and Timeline Icons"));
    cardColumn->addWidget(new RichText(QStringLiteral("These icons match the controls used throughout the editor, so you can "
                                                      "quickly identify the buttons mentioned in the guide below.")
                                           .toHtmlEscaped(),
                                       {}, "helpText", 32));
    legendGrid_ = new QGridLayout;
    legendGrid_->setSpacing(12);
    for (const HelpLegendEntry& entry : helpLegend()) {
        auto* tile = new QWidget;
        tile->setObjectName("helpLegendTile");
        auto* row = new QHBoxLayout(tile);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(12);
        row->addWidget(iconBox(entry.icon, 16));
        auto* label = new QLabel(entry.label);
        label->setObjectName("helpLegendLabel");
        row->addWidget(label, 1);
        legendTiles_.push_back(tile);
    }
    cardColumn->addLayout(legendGrid_);
    column->addWidget(legendCard);

    for (const HelpSection& section : sections) {
        QFrame* sectionCard = card(cardColumn);
        sectionCard->setObjectName(helpAnchor(section.title));
        sectionCard->setProperty("helpSection", true);
        auto* titleRow = new QHBoxLayout;
        titleRow->setSpacing(12);
        titleRow->addWidget(iconBox(section.icon, 18));
        auto* sectionTitle = new QLabel(section.title);
        sectionTitle->setObjectName("helpSectionTitle");
        titleRow->addWidget(sectionTitle, 1);
        cardColumn->addLayout(titleRow);
        // The 32 given to the bullet and to the text is the same line height and has to change in
        // both places. Top alignment holds the bullet at the first line; by default it would be
        // centred beside a long item.
        for (const QString& item : section.items) {
            auto* row = new QHBoxLayout;
            row->setSpacing(12);
            auto* bullet = new Bullet(32);
            row->addWidget(bullet, 0, Qt::AlignTop);
            row->addWidget(new RichText(helpItemHtml(item), helpItemChips(item), "helpItem", 32), 1);
            cardColumn->addLayout(row);
        }
        sections_.push_back(sectionCard);
        column->addWidget(sectionCard);
    }
    // Handed over once its layout is complete; the scroll area owns it from here on.
    body_->setWidget(content);
    panelColumn->addWidget(body_, 1);
    layoutContent();
}

// Moves the same widgets to new cells without recreating them; on the first call there is nothing
// to remove. `columns` must be at least 1, as it is a divisor.
void HelpDialog::arrange(QGridLayout* grid, const std::vector<QWidget*>& cells, int columns) {
    for (QWidget* cell : cells) grid->removeWidget(cell);
    // A grid layout keeps its column count after its cells are removed. Going from three columns
    // to two, the third would hold on to its stretch and take a share of the width while empty.
    for (int c = 0; c < grid->columnCount(); ++c) grid->setColumnStretch(c, 0);
    for (std::size_t i = 0; i < cells.size(); ++i) {
        // With three columns, cell 7 lands in row 2, column 1, both counted from 0.
        grid->addWidget(cells[i], static_cast<int>(i) / columns, static_cast<int>(i) % columns);
    }
    for (int c = 0; c < columns; ++c) grid->setColumnStretch(c, 1);
}

void HelpDialog::layoutContent() {
    if (!panel_) return;
    // The table of contents in two columns from 768 px of window; the legend in two, then three from 1280.
    const int windowWidth = window()->width();
    // A window 700 px wide gives 1 and 1 columns for contents and legend, 1024 gives 2 and 2, 1400
    // gives 2 and 3. This comes before the measuring below, since the column counts change the
    // content's height.
    const int contentsColumns = windowWidth >= 768 ? 2 : 1;
    const int legendColumns = windowWidth >= 1280 ? 3 : windowWidth >= 768 ? 2 : 1;
    if (contentsColumns != contentsColumns_) {
        contentsColumns_ = contentsColumns;
        arrange(contentsGrid_, std::vector<QWidget*>(contents_.begin(), contents_.end()), contentsColumns);
    }
    if (legendColumns != legendColumns_) {
        legendColumns_ = legendColumns;
        arrange(legendGrid_, legendTiles_, legendColumns);
    }
    // The panel: full width up to 896 px within 24 px side and 32 px top and bottom margins, centred;
    // its body at most 70 % of the window's height.
    const QRect room = rect().adjusted(24, 32, -24, -32);
    // An overlay 1000 px wide leaves 952 of room, so the panel takes 896 and starts at 24 + 28 =
    // 52. The lower bound keeps the width from going negative in a tiny window.
    const int w = std::max(0, std::min(896, room.width()));
    panel_->setFixedWidth(w);
    const int bodyWidth = w - 2;
    QWidget* content = body_->widget();
    const int contentHeight = content->hasHeightForWidth() ? content->heightForWidth(bodyWidth) : content->sizeHint().height();
    const int headerHeight = header_->hasHeightForWidth() ? header_->heightForWidth(bodyWidth) : header_->sizeHint().height();
    const int bodyHeight = std::min(contentHeight, static_cast<int>(window()->height() * 0.7));
    // For a window and overlay 900 px high and a 130 px header, the body may take 630 and the
    // panel 762 of the 836 available. Where the room is smaller, the header keeps its height and
    // the body, which has the stretch, gives way and scrolls.
    const int h = std::min(room.height(), headerHeight + bodyHeight + 2);
    panel_->setFixedHeight(std::max(0, h));
    panel_->move(room.x() + (room.width() - w) / 2, room.y() + (room.height() - h) / 2);
}

void HelpDialog::scrollToSection(int section) {
    // An index without a card is ignored.
    if (section < 0 || section >= static_cast<int>(sections_.size())) return;
    // Settle the layout first so the section's place is current.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QScrollBar* bar = body_->verticalScrollBar();
    // A card's y within the content is the scroll value that brings it to the top of the view.
    // Cards near the end cannot get there: with a maximum of 4400, one at 4800 stops at 4400 and
    // appears lower down.
    const int target = std::clamp(sections_[static_cast<std::size_t>(section)]->y(), bar->minimum(), bar->maximum());
    // Two animations would otherwise both drive the bar. The new one starts from the bar's present
    // value, so a click in the middle of a scroll turns smoothly towards the new section.
    if (scroll_) scroll_->stop();
    scroll_ = new QPropertyAnimation(bar, "value", this);
    scroll_->setDuration(300);
    scroll_->setEasingCurve(QEasingCurve::InOutQuad);
    scroll_->setStartValue(bar->value());
    scroll_->setEndValue(target);
    scroll_->start(QAbstractAnimation::DeleteWhenStopped);
}

bool HelpDialog::scrolling() const { return scroll_ && scroll_->state() == QAbstractAnimation::Running; }

}  // namespace quorvant
