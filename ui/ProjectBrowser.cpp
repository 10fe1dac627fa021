/*
 * Shows recent projects as cards over the editor, with actions to start, import, open, remove and
 * clear. Entries flow one way: refresh reads them into shown_, rebuild turns them into cards
 * through makeCard, and CardGrid places the cards for the width it has. layoutContent then sizes
 * the panel from the height the grid reports, which is why rebuild ends with it. A click on a card
 * comes back as a path to openRecent or removeRecent. Starting or opening a project first asks
 * about unsaved changes and on success emits closeRequested; the browser does not hide itself.
 */
#include "ui/ProjectBrowser.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QtDebug>

#include "render/DataUrl.h"
#include "ui/ElidedLabel.h"
#include "ui/HelpContent.h"
#include "ui/Theme.h"

namespace quorvant {

namespace {

constexpr int kMinCardWidth = 260;
constexpr int kGap = 16;

// A missing key and a value that is not a string both give an empty string, so callers need only
// test for empty.
std::string text(const Json& entry, const char* key) {
    const auto it = entry.find(key);
    return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The square thumbnail that opens the project: the saved preview scaled to cover it, or a gradient
// with the format's icon.
class Thumbnail : public QAbstractButton {
public:
    Thumbnail(QImage preview, bool package) : preview_(std::move(preview)), package_(package) {
        setObjectName("cardThumbnail");
        setAttribute(Qt::WA_Hover);  // repainted as the pointer comes and goes, for the hover tint
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
    }
    bool hasPreview() const { return !preview_.isNull(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.fillRect(rect(), QColor("#11111b"));
        if (!preview_.isNull()) {
            // The larger ratio makes the picture cover both sides. A 400 x 200 preview in a 258 px
            // square gets k = 1.29 and is drawn 516 x 258 from x = -129, so its left and right
            // ends are cut off evenly.
            const double k = std::max(double(width()) / preview_.width(), double(height()) / preview_.height());
            const QSizeF size(preview_.width() * k, preview_.height() * k);
            p.drawImage(QRectF(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size), preview_);
        } else {
            QLinearGradient gradient(rect().topLeft(), rect().bottomRight());  // 135 degrees
            gradient.setColorAt(0, QColor("#121221"));
            gradient.setColorAt(1, QColor("#1d1d31"));
            p.fillRect(rect(), gradient);
            const QPixmap icon = theme::icon(package_ ? "package" : "file-braces", theme::kTextDim, 42).pixmap(42, 42);
            p.drawPixmap((width() - 42) / 2, (height() - 42) / 2, icon);
        }
        if (underMouse()) p.fillRect(rect(), QColor(255, 255, 255, 10));
    }

private:
    QImage preview_;
    bool package_;
};

QPushButton* actionButton(const QString& label, const QString& icon, const char* name) {
    auto* button = new QPushButton(label);
    button->setObjectName(name);
    button->setProperty("browserAction", true);
    button->setIcon(theme::icon(icon, theme::kText, 14));
    button->setIconSize(QSize(14, 14));
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

}  // namespace

// The cards in as many columns of at least 260 px as fit, sharing the width, 16 px apart.
class CardGrid : public QWidget {
public:
    CardGrid() { setObjectName("browserGrid"); }
    // The grid keeps plain pointers and does not delete what it held before. After removing old
    // cards, rebuild has to call this before control returns to the event loop: there the old
    // cards are deleted, and a resize would still reach them through items_.
    void setItems(std::vector<QWidget*> items, QWidget* fullWidth) {
        items_ = std::move(items);
        fullWidth_ = fullWidth;
        arrange();
    }
    int columns() const { return columns_; }
    // The height the grid needs at `width`.
    int heightFor(int width) const { return layoutAt(width, false); }

protected:
    void resizeEvent(QResizeEvent*) override { arrange(); }

private:
    void arrange() {
        const int height = layoutAt(width(), true);
        // The minimum height is what makes the scroll area scroll instead of squeezing the cards.
        // Setting it can resize the grid and bring control back here; the height depends on the
        // width alone, so at an unchanged width the second pass stops.
        if (minimumHeight() != height) setMinimumHeight(height);
    }

    // Places the note and the cards for `width` when `place` is set; returns the height they take.
    int layoutAt(int width, bool place) const {
        const QMargins pad(20, 20, 24, 20);
        const int room = std::max(1, width - pad.left() - pad.right());
        int y = pad.top();
        if (fullWidth_) {
            const int h = fullWidth_->sizeHint().height();
            if (place) fullWidth_->setGeometry(pad.left(), y, room, h);
            y += h + kGap;
        }
        // n cards take n * 260 + (n - 1) * 16 px, so with one more gap added to the room a plain
        // division counts them. A grid 900 px wide has 856 px of room: 872 / 276 gives 3 columns
        // of (856 - 32) / 3 = 274 px, and the 2 px lost in rounding stay free at the right. Room
        // for less than one card still gives one column, narrower than the minimum.
        const int columns = std::max(1, (room + kGap) / (kMinCardWidth + kGap));
        // Measuring leaves the count alone, so columns() tells what is laid out and not what
        // heightFor last tried.
        if (place) columns_ = columns;
        const int cardWidth = (room - (columns - 1) * kGap) / columns;
        // The thumbnail is square inside the card's 1 px border; under it the card's text, as tall as
        // the tallest in its row needs at this width.
        const int thumbSide = cardWidth - 2;
        for (std::size_t first = 0; first < items_.size(); first += static_cast<std::size_t>(columns)) {
            const std::size_t end = std::min(items_.size(), first + static_cast<std::size_t>(columns));
            int textHeight = 0;
            for (std::size_t i = first; i < end; ++i) {
                // Found by the object names makeCard sets; renaming them there would drop the text
                // from the height and leave the thumbnail unsized.
                if (const auto* details = items_[i]->findChild<QWidget*>("cardDetails")) {
                    // The archive line wraps, so the text's height depends on the width; the plain
                    // size hint would be wrong for a narrow card.
                    textHeight = std::max(textHeight, details->hasHeightForWidth() ? details->heightForWidth(thumbSide)
                                                                                   : details->sizeHint().height());
                }
            }
            const int cardHeight = thumbSide + 2 + textHeight;
            for (std::size_t i = first; place && i < end; ++i) {
                const int column = static_cast<int>(i - first);
                items_[i]->setGeometry(pad.left() + column * (cardWidth + kGap), y, cardWidth, cardHeight);
                // Fixed, so that the card's own layout gives the thumbnail its square and the text
                // all the rest.
                if (auto* thumb = items_[i]->findChild<QWidget*>("cardThumbnail")) thumb->setFixedHeight(thumbSide);
            }
            y += cardHeight + kGap;
        }
        // Each row and the note leave a gap below them, and the last one is taken back. A note of
        // 100 px alone gives 20 + 100 + 16 - 16 + 20 = 140. With neither note nor cards there is
        // no gap to take back.
        return y - (items_.empty() && !fullWidth_ ? 0 : kGap) + pad.bottom();
    }

    std::vector<QWidget*> items_;
    QWidget* fullWidth_ = nullptr;
    // Mutable because one const method both measures and places, so the two cannot disagree.
    mutable int columns_ = 1;
};

// `recent` may be null: the list is then empty. `confirmDiscard` is called without a test, so it
// must hold a function; when it returns false the action is dropped.
ProjectBrowser::ProjectBrowser(QWidget* parent, ProjectFlows& flows, RecentProjects* recent, Dialogs& dialogs,
                               std::function<bool()> confirmDiscard)
    : Overlay(parent, QColor(0, 0, 0, 166), 8), flows_(flows), recent_(recent), dialogs_(dialogs),
      confirmDiscard_(std::move(confirmDiscard)) {
    setObjectName("browserBackdrop");
    panel_ = new QWidget(this);
    panel_->setObjectName("browserPanel");
    setShadowed(panel_);
    panel_->setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(panel_);
    // These margins are the 2 px that layoutContent counts in the panel's height and takes off the
    // grid's width; change them together.
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);

    auto* header = new QWidget;
    header_ = header;
    header->setObjectName("browserHeader");
    header->setAttribute(Qt::WA_StyledBackground);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(20, 16, 16, 16);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    auto* title = new QLabel("Project Browser");
    title->setObjectName("browserTitle");
    // File endings set as code, as the guide shows them.
    auto* subtitle = new QLabel(helpItemHtml("Browse recent `.qvp` packages and legacy `.json` projects."));
    subtitle->setTextFormat(Qt::RichText);
    subtitle->setObjectName("browserSubtitle");
    titles->addWidget(title);
    titles->addWidget(subtitle);
    headerRow->addLayout(titles, 1);
    auto* close = new QPushButton;
    close->setObjectName("browserClose");
    close->setToolTip("Close");
    close->setIcon(theme::icon("x", theme::kText, 16));
    close->setIconSize(QSize(16, 16));
    close->setFixedSize(32, 32);
    close->setFocusPolicy(Qt::NoFocus);
    connect(close, &QPushButton::clicked, this, &ProjectBrowser::closeRequested);
    headerRow->addWidget(close, 0, Qt::AlignTop);
    column->addWidget(header);

    auto* actions = new QWidget;
    actions_ = actions;
    actions->setObjectName("browserActions");
    actions->setAttribute(Qt::WA_StyledBackground);
    auto* actionRow = new QHBoxLayout(actions);
    actionRow->setContentsMargins(20, 12, 20, 12);
    actionRow->setSpacing(8);
    auto* newButton = actionButton("New Project", "file-plus", "browserNew");
    auto* openButton = actionButton("Import / Open File", "folder-open", "browserOpenFile");
    auto* refreshButton = actionButton("Refresh", "refresh-cw", "browserRefresh");
    auto* clearButton = actionButton("Clear Recent", "trash-2", "browserClear");
    connect(newButton, &QPushButton::clicked, this, &ProjectBrowser::newProject);
    connect(openButton, &QPushButton::clicked, this, &ProjectBrowser::openFile);
    connect(refreshButton, &QPushButton::clicked, this, &ProjectBrowser::refresh);
    connect(clearButton, &QPushButton::clicked, this, &ProjectBrowser::clearRecent);
    actionRow->addWidget(newButton);
    actionRow->addWidget(openButton);
    actionRow->addWidget(refreshButton);
    actionRow->addStretch(1);
    actionRow->addWidget(clearButton);
    column->addWidget(actions);

    scroll_ = new QScrollArea;
    scroll_->setObjectName("browserScroll");
    scroll_->setFocusPolicy(Qt::NoFocus);
    // The grid takes the viewport's width, from which it works out its columns, and grows past the
    // viewport's height through its minimum height.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid_ = new CardGrid;
    scroll_->setWidget(grid_);
    column->addWidget(scroll_, 1);
    // Comes last, since rebuild fills the grid and layoutContent measures the header, the actions
    // and the scroll area.
    refresh();
}

int ProjectBrowser::columns() const { return grid_->columns(); }

// Sorted by the index rebuild gives each card, so the result follows the list whatever order the
// children are in. Cards waiting to be deleted have no parent any more and do not turn up.
std::vector<QWidget*> ProjectBrowser::cards() const {
    std::vector<QWidget*> out;
    for (QWidget* w : grid_->findChildren<QWidget*>("browserCard", Qt::FindDirectChildrenOnly)) out.push_back(w);
    std::sort(out.begin(), out.end(),
              [](QWidget* a, QWidget* b) { return a->property("index").toInt() < b->property("index").toInt(); });
    return out;
}

// While reading_ is set, rebuild shows the reading note and no cards, even if shown_ still holds
// the earlier list. It must be cleared before the second rebuild, or the note would stay.
void ProjectBrowser::refresh() {
    reading_ = true;
    rebuild();
    shown_ = recent_ ? recent_->listRecent() : std::vector<Json>();
    reading_ = false;
    rebuild();
}

// Fills the grid with one of three things: the reading note, the empty note, or a card for each
// entry of shown_. It reads no list itself, so callers change shown_ first.
void ProjectBrowser::rebuild() {
    // Old cards leave the grid at once (one of them may be running the click that got here) and are
    // deleted once it has returned.
    for (QWidget* child : grid_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        child->hide();
        child->setParent(nullptr);
        child->deleteLater();
    }
    // The old note was among the children just given up for deletion, so the pointer must not
    // outlive this point.
    empty_ = nullptr;
    QWidget* note = nullptr;
    if (reading_) {
        auto* reading = new QLabel("Reading recent projects...", grid_);
        reading->setObjectName("browserReading");
        note = reading;
    } else if (shown_.empty()) {
        empty_ = new QWidget(grid_);
        empty_->setObjectName("browserEmpty");
        empty_->setAttribute(Qt::WA_StyledBackground);
        auto* lines = new QVBoxLayout(empty_);
        lines->setContentsMargins(24, 32, 24, 32);
        lines->setSpacing(6);
        auto* first = new QLabel("No recent projects yet.");
        first->setObjectName("browserEmptyTitle");
        auto* second = new QLabel(helpItemHtml("Save a `.qvp` project package to see thumbnail previews here."));
        second->setTextFormat(Qt::RichText);
        second->setObjectName("browserEmptyText");
        for (QLabel* l : {first, second}) {
            l->setAlignment(Qt::AlignCenter);
            l->setWordWrap(true);
            lines->addWidget(l);
        }
        note = empty_;
    }
    std::vector<QWidget*> cards;
    for (std::size_t i = 0; i < shown_.size() && !reading_; ++i) {
        QWidget* card = makeCard(shown_[i]);
        card->setProperty("index", static_cast<int>(i));
        cards.push_back(card);
    }
    // Widgets added to a parent that is already visible stay hidden until they are shown.
    if (note) note->show();
    for (QWidget* card : cards) card->show();
    // Places the cards at the grid's present width; the layoutContent call after it may change
    // that width, and the grid then arranges itself again.
    grid_->setItems(std::move(cards), note);
    layoutContent();
}

// Entries may lack any field: a missing text is shown empty or as a dash, and a format other than
// "package" counts as legacy JSON.
QWidget* ProjectBrowser::makeCard(const Json& entry) {
    const std::string path = text(entry, "path");
    const bool package = text(entry, "format") == "package";
    auto* card = new QWidget(grid_);
    card->setObjectName("browserCard");
    card->setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);

    QImage preview;
    if (const std::string url = text(entry, "thumbnailDataUrl"); !url.empty()) {
        // A thumbnail that cannot be decoded or loaded leaves the image null, and the card falls
        // back to the gradient and icon.
        if (const auto decoded = decodeDataUrl(url)) preview.loadFromData(decoded->bytes);
    }
    auto* thumbnail = new Thumbnail(preview, package);
    thumbnail->setToolTip(QString::fromStdString(path));
    // The handler holds its own copy of the path, as `entry` belongs to shown_, which can change
    // while the card lives.
    connect(thumbnail, &QAbstractButton::clicked, this, [this, path] { openRecent(path); });
    column->addWidget(thumbnail);

    auto* details = new QWidget;
    details->setObjectName("cardDetails");
    auto* lines = new QVBoxLayout(details);
    lines->setContentsMargins(12, 10, 12, 12);
    lines->setSpacing(4);
    auto* nameRow = new QHBoxLayout;
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    auto* name = new ElidedLabel(QString::fromStdString(text(entry, "name")));
    name->setObjectName("cardName");
    auto* format = new QLabel(package ? ".qvp package" : "Legacy JSON");
    format->setObjectName("cardFormat");
    names->addWidget(name);
    names->addWidget(format);
    nameRow->addLayout(names, 1);
    auto* version = new QLabel("v" + QString::fromStdString(text(entry, "projectVersion")));
    version->setObjectName("cardVersion");
    nameRow->addWidget(version, 0, Qt::AlignTop);
    lines->addLayout(nameRow);
    auto* where = new ElidedLabel(QString::fromStdString(path));
    where->setObjectName("cardPath");
    lines->addWidget(where);
    const std::string archive = text(entry, "archiveVersion");
    QString archiveLine = "Archive: " + (archive.empty() ? QStringLiteral("-") : QString::fromStdString(archive));
    if (const std::string saved = text(entry, "updatedAt"); !saved.empty()) {
        QDateTime time = QDateTime::fromString(QString::fromStdString(saved), Qt::ISODateWithMs);
        // A time without milliseconds may need the second format. Text that neither can read is
        // shown as it was saved.
        if (!time.isValid()) time = QDateTime::fromString(QString::fromStdString(saved), Qt::ISODate);
        const QString shownTime = time.isValid() ? QLocale::system().toString(time.toLocalTime(), QLocale::ShortFormat)
                                                 : QString::fromStdString(saved);
        archiveLine += " | Saved: " + shownTime;
    }
    // Wraps rather than cutting the save time off in a narrow card.
    auto* archiveLabel = new QLabel(archiveLine);
    archiveLabel->setWordWrap(true);
    archiveLabel->setObjectName("cardArchive");
    lines->addWidget(archiveLabel);
    // Cards in a row share the tallest one's height; the stretch takes up the difference, so their
    // buttons line up at the bottom.
    lines->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto* open = new QPushButton("Open");
    open->setObjectName("cardOpen");
    open->setCursor(Qt::PointingHandCursor);
    open->setFocusPolicy(Qt::NoFocus);
    connect(open, &QPushButton::clicked, this, [this, path] { openRecent(path); });
    auto* remove = new QPushButton;
    remove->setObjectName("cardRemove");
    remove->setToolTip("Remove from recent projects");
    remove->setIcon(theme::icon("trash-2", theme::kTextDim, 14));
    remove->setIconSize(QSize(14, 14));
    remove->setCursor(Qt::PointingHandCursor);
    remove->setFocusPolicy(Qt::NoFocus);
    connect(remove, &QPushButton::clicked, this, [this, path] { removeRecent(path); });
    buttons->addWidget(open, 1);
    buttons->addWidget(remove);
    lines->addLayout(buttons);
    column->addWidget(details, 1);
    return card;
}

void ProjectBrowser::layoutContent() {
    if (!panel_ || !grid_) return;
    // Full width up to 1152 px within 16 px side and 32 px top and bottom margins, centred; at most
    // 85 % of the window's height.
    const QRect room = rect().adjusted(16, 32, -16, -32);
    // In a layer 1400 px wide the room is 1368, so the panel gets 1152 px and starts at 16 + 216 /
    // 2 = 124. The lower limit of 0 covers a window smaller than its margins.
    const int w = std::max(0, std::min(1152, room.width()));
    // As tall as the cards need, within that.
    const int chrome = 2 + header_->sizeHint().height() + actions_->sizeHint().height() + 2 * scroll_->frameWidth();
    // Measured at the width the grid will get inside the border and the scroll frame; another
    // width could give other columns and so a wrong height.
    const int wanted = chrome + grid_->heightFor(w - 2 - 2 * scroll_->frameWidth());
    // With the layer and the window both 800 px high, the margins allow 736 and the 85 % rule 680.
    // Cards wanting 500 get 500; cards wanting 900 get 680 and scroll.
    const int h = std::max(0, std::min({wanted, room.height(), static_cast<int>(window()->height() * 0.85)}));
    panel_->setGeometry(room.x() + (room.width() - w) / 2, room.y() + (room.height() - h) / 2, w, h);
}

// The question about unsaved changes and the file pickers are modal: events handled meanwhile (a
// project handed over by a second launch, for one) may close the browser and delete it. So the
// actions keep what they need on the stack and check that the browser is still there.

void ProjectBrowser::newProject() {
    const QPointer<ProjectBrowser> self(this);
    ProjectFlows& flows = flows_;
    // A copy, because the member would go with the browser if that is deleted while the question
    // is open.
    const auto confirm = confirmDiscard_;
    if (!confirm() || !self) return;
    flows.newProject();
    Q_EMIT self->closeRequested();
}

void ProjectBrowser::openFile() {
    const QPointer<ProjectBrowser> self(this);
    ProjectFlows& flows = flows_;
    Dialogs& dialogs = dialogs_;
    const auto confirm = confirmDiscard_;
    if (!confirm() || !self) return;
    auto opened = flows.openWithPicker();
    if (!opened) {
        // Uses the reference on the stack, since the browser may be gone by now; nothing after the
        // alert touches it either.
        dialogs.alert(opened.error().empty() ? "Failed to import project" : opened.error());
        return;  // the browser stays open
    }
    if (self) Q_EMIT self->closeRequested();  // also when the picker was cancelled
}

// Empties shown_ directly instead of reading the list again, so the cards also go when there is no
// recent list.
void ProjectBrowser::clearRecent() {
    if (recent_) recent_->clearRecent();
    shown_.clear();
    rebuild();
}

// The path is taken by value: the caller's copy lives in the card's click handler, which may be
// deleted while a question is open.
void ProjectBrowser::openRecent(std::string path) {
    const QPointer<ProjectBrowser> self(this);
    ProjectFlows& flows = flows_;
    Dialogs& dialogs = dialogs_;
    const auto confirm = confirmDiscard_;
    if (!confirm() || !self) return;
    auto opened = flows.openRecent(path);
    if (!opened) {
        qCritical("Failed to open recent project: %s", opened.error().c_str());
        dialogs.alert(opened.error().empty() ? "Failed to open project" : "Failed to open project: " + opened.error());
        return;  // the browser stays open
    }
    if (self) Q_EMIT self->closeRequested();
}

// A reference is enough here, though it points into the handler of the card being removed: rebuild
// only schedules that card's deletion, so the path lasts until the click has returned.
void ProjectBrowser::removeRecent(const std::string& path) {
    if (recent_) recent_->removeRecent(path);
    // Drops every entry with this path, duplicates included, and keeps the others in order without
    // reading the list again.
    std::erase_if(shown_, [&](const Json& e) { return text(e, "path") == path; });
    rebuild();
}

}  // namespace quorvant
