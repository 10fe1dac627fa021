/*
 * Checks the user guide's text and dialog, and the browser of recent projects. The guide's texts
 * are tested as data: counts, anchors, markup and the names they use for controls. The dialogs are
 * tested inside a window: a test sets the state of the document or the store, opens the dialog,
 * clicks or presses keys, and then reads the widgets and the document. Recent projects are put in
 * the store before the browser is shown, as it reads them on showing. File pickers and questions
 * go to a scripted double, whose answers must be queued before the click that asks.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>

#include "../Fixtures.h"
#include "WindowTest.h"
#include "host/ProjectFileCommands.h"
#include "project/Package.h"
#include "project/ProjectDocument.h"
#include "ui/HelpContent.h"
#include "ui/HelpDialog.h"
#include "ui/ProjectBrowser.h"
#include "viewport/ViewportWidget.h"

namespace quorvant {
namespace {

using HelpAndWindowTest = test::WindowTest;

TEST(HelpContent, SectionsLegendAndAnchors) {
    const auto& sections = helpSections();
    ASSERT_EQ(sections.size(), 15u);
    EXPECT_EQ(sections.front().title, "Quick Start");
    EXPECT_EQ(sections.back().title, "Keyboard Shortcuts");
    EXPECT_EQ(sections.back().items.size(), 14);
    // The pose keys of the Edit menu and the bone keys of the View menu are in the list.
    const QString shortcuts = sections.back().items.join(" ");
    for (const char* keys : {"Cmd/Ctrl+A", "Cmd/Ctrl+C", "Cmd/Ctrl+V", "Cmd/Ctrl+H", "Cmd/Ctrl+Shift+H", "A frames", "Cmd/Ctrl+B",
                             "Show Bone Names"})
        EXPECT_TRUE(shortcuts.contains(keys)) << keys;
    ASSERT_EQ(helpLegend().size(), 25u);
    EXPECT_EQ(helpLegend().back().label, "Pause");
    // The title is put in lower case, and a run of characters other than letters and digits
    // becomes one hyphen: the slash in "AI / MCP" gives one together with its spaces. Runs at the
    // ends are not trimmed, so two leading spaces give the double hyphen after "help-section" and
    // the closing "!" gives a last one.
    const std::pair<const char*, const char*> anchors[] = {
        {"Quick Start", "help-section-quick-start"},
        {"AI / MCP \u2014 Setup", "help-section-ai-mcp-setup"},
        {"AI / MCP \u2014 Connecting Claude Code", "help-section-ai-mcp-connecting-claude-code"},
        {"Playback, Audio, and Timing", "help-section-playback-audio-and-timing"},
        {"  Tabs\tand 3D!", "help-section--tabs-and-3d-"},
    };
    for (const auto& [title, anchor] : anchors) EXPECT_EQ(helpAnchor(QString::fromUtf8(title)), anchor) << title;
}

TEST(HelpContent, ItemMarkupBecomesChipsSpansAndEscapedText) {
    // One item carries four kinds of markup together with characters that HTML reserves. The "<"
    // and the quotes stand inside markup and the "&" outside, so escaping is checked in both
    // places, while the tags the function adds must stay unescaped.
    const QString html = helpItemHtml("Press **Key** [[diamond]] then `a<b` or __\"quote\"__ & go");
    EXPECT_TRUE(html.startsWith("Press <span style=\"color: #e2e8f0\">Key</span> <img src=\"chip:diamond\""))
        << html.toStdString();
    EXPECT_TRUE(html.contains("a&lt;b")) << html.toStdString();
    EXPECT_TRUE(html.contains("<i style=\"color: #e2e8f0\">&quot;quote&quot;</i>")) << html.toStdString();
    EXPECT_TRUE(html.endsWith(" &amp; go"));
    EXPECT_EQ(helpItemChips("[[a-b]] x [[c]]"), (QStringList{"a-b", "c"}));
    // Every chip a section uses has its icon.
    for (const auto& section : helpSections()) {
        for (const QString& item : section.items) {
            for (const QString& chip : helpItemChips(item))
                EXPECT_TRUE(QFile::exists(":/icons/" + chip + ".svg")) << chip.toStdString();
        }
    }
}

// The guide's client command is one the client takes: options before the name, the URL last.
TEST(HelpContent, TheSetupSectionGivesAWorkingClientCommand) {
    QStringList commands;
    for (const auto& section : helpSections()) {
        for (const QString& item : section.items) {
            if (item.contains("claude mcp add")) commands << item;
        }
    }
    ASSERT_FALSE(commands.isEmpty());
    for (const QString& item : commands) {
        EXPECT_TRUE(item.contains("`claude mcp add --transport http quorvant <paste URL>`")) << item.toStdString();
        EXPECT_FALSE(item.contains("--url")) << item.toStdString();
    }
}

// The guide's words for the controls are the words the window shows: every control a section names in
// bold is a button, label, tooltip or menu item of the window (keys and field values aside).
TEST_F(HelpAndWindowTest, TheGuideNamesTheControlsAsTheWindowShowsThem) {
    QStringList shown;
    // Gathers the text of the window's widgets and actions, hidden ones included, since
    // findChildren does not look at visibility. Rich label text is reduced to plain text and the
    // "&" that marks a menu key is dropped, so the strings compare with the guide's words. Calls
    // add to the same list, as the panels offer other controls once the bone has a slot.
    const auto look = [&] {
        QTest::qWait(50);  // the panels catch up with the document
        for (QWidget* w : window->findChildren<QWidget*>()) {
            shown << w->toolTip();
            if (auto* label = qobject_cast<QLabel*>(w)) {
                QTextDocument text;
                text.setHtml(label->text());
                shown << text.toPlainText();
            }
            if (auto* button = qobject_cast<QAbstractButton*>(w)) shown << button->text();
        }
        for (QAction* action : window->findChildren<QAction*>()) shown << action->text().remove('&');
    };
    // A bone without a slot, then with a slot showing a picture.
    Bone b;
    b.name = "head";
    const BoneId head = doc.skeleton.addBone(b).id;
    doc.editor.selectBone(head);
    open();
    look();
    const int slot = doc.slots.addSlot(head, "head_slot").id;
    Attachment picture;
    picture.name = "face";
    picture.imageData = Blob(test::pngDataUrl(4, 4, Qt::red));
    picture.width = picture.height = 4;
    doc.slots.addAttachment(slot, picture);
    doc.slots.setSlotAttachment(slot, "face");
    look();
    // Joined with line breaks, so that a phrase can't match across two neighbouring texts: "." in
    // the pattern below does not match a line break, so no phrase holds one.
    const QString all = shown.join('\n');
    // Keys, field values and words of the guide's own.
    const QStringList notControls = {"Page Down", "Page Up", "D", "Duration", "FPS", "Edit > Undo Agent Edits"};
    // The match is lazy: in "**Add** or **Remove**" it finds two phrases, where a greedy one would
    // find a single phrase from the first stars to the last.
    static const QRegularExpression bold(R"(\*\*(.+?)\*\*)");
    for (const auto& section : helpSections()) {
        // The check covers sections whose title starts with "Images" or ends with "Setup", and the
        // one called "Clips". Sections under other titles are skipped, so a renamed one has to be
        // matched here again to stay covered.
        if (!section.title.startsWith("Images") && section.title != "Clips" && !section.title.endsWith("Setup")) continue;
        for (const QString& item : section.items) {
            for (auto m = bold.globalMatch(item); m.hasNext();) {
                const QString phrase = m.next().captured(1);
                if (notControls.contains(phrase)) continue;
                EXPECT_TRUE(all.contains(phrase, Qt::CaseInsensitive))
                    << section.title.toStdString() << ": " << phrase.toStdString();
            }
        }
    }
    // The controls named by their icon: the slot's +, its image button, the clip buttons.
    for (const char* tip : {"Add Slot", "Upload Image", "New clip", "Duplicate clip", "Delete this clip"})
        EXPECT_TRUE(all.contains(tip)) << tip;
}

// Fixture for the guide's dialog in the window. help() asks the window at each call, because
// closing the guide makes it null and a later opening builds another dialog; a pointer kept from
// before must not be used. Keys are sent to the native window, so they pass through focus and
// shortcuts as a user's would.
class HelpDialogTest : public test::WindowTest {
protected:
    HelpDialog* help() { return window->helpDialog(); }
    void press(Qt::Key key) { QTest::keyClick(window->windowHandle(), key); }
    void openHelp() {
        window->findChild<QAction*>("help-user-guide")->trigger();
        ASSERT_NE(help(), nullptr);
        ASSERT_TRUE(help()->isVisible());
        QTest::qWait(20);  // the layouts settle, as they would before a user could click
    }
    // A contents button starts a scroll that takes time, so the bar's value is final once
    // scrolling() is false. After three seconds the wait counts as failed.
    void waitForScroll() {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !help()->scrolling(); }, 3000));
    }
};

TEST_F(HelpDialogTest, EscapeClosesTheGuideAndClearsTheSelectionButNeverOpensIt) {
    Bone b;
    const BoneId id = doc.skeleton.addBone(b).id;
    open();
    doc.editor.selectBone(id);
    press(Qt::Key_Escape);
    EXPECT_FALSE(doc.editor.state().showHelpDialog) << "Escape with the guide closed does not open it";
    EXPECT_EQ(help(), nullptr);

    doc.editor.selectBone(id);
    openHelp();
    EXPECT_EQ(help()->geometry(), window->centralWidget()->rect()) << "the backdrop covers the whole window";
    press(Qt::Key_Escape);
    EXPECT_FALSE(doc.editor.state().showHelpDialog);
    EXPECT_TRUE(doc.editor.state().selectedBoneIds.empty()) << "the editor's own Escape runs too";
    // The window gives up its pointer to the dialog at once, but the widget is deleted later, from
    // the event loop. Waiting until it is gone tests where the focus ends up after the deletion,
    // which the B key below shows.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->findChild<HelpDialog*>() == nullptr; }, 2000));
    // The keyboard focus did not move on to a field of the editor: shortcuts still work.
    press(Qt::Key_B);
    EXPECT_EQ(doc.editor.state().tool, "bone");

    openHelp();
    QTest::mouseClick(help()->findChild<QPushButton*>("helpClose"), Qt::LeftButton);
    EXPECT_FALSE(doc.editor.state().showHelpDialog);
    EXPECT_EQ(help(), nullptr);
}

TEST_F(HelpDialogTest, TheBackdropTakesThePointerAndDoesNothing) {
    open();
    doc.editor.setTool("bone");
    openHelp();
    // A click where the viewport is: with the Bone tool it would make a bone.
    const QPoint onViewport = window->viewport()->mapTo(window.get(), window->viewport()->rect().topLeft() + QPoint(50, 300));
    // childAt gives the topmost child at a point, so a place in the viewport, mapped to the
    // window, must now yield the guide. The click is aimed at that widget because QTest sends it
    // straight to its target and would not find a covering widget by itself.
    QWidget* under = window->childAt(onViewport);
    ASSERT_NE(under, nullptr);
    EXPECT_EQ(under, help()) << "the backdrop is what lies under the pointer there";
    QTest::mouseClick(under, Qt::LeftButton, {}, under->mapFrom(window.get(), onViewport));
    EXPECT_TRUE(doc.skeleton.state().bones.empty());
    EXPECT_TRUE(doc.editor.state().showHelpDialog) << "a click on the backdrop does not close the guide";
}

TEST_F(HelpDialogTest, EachContentsButtonBringsItsSectionToTheTop) {
    open();
    openHelp();
    QScrollBar* bar = help()->body()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(help()->contentsColumns(), 2);
    EXPECT_EQ(help()->legendColumns(), 3);
    const auto& sections = helpSections();
    for (int i = 0; i < static_cast<int>(sections.size()); ++i) {
        QPushButton* button = help()->contentsButton(i);
        ASSERT_EQ(button->text(), sections[static_cast<std::size_t>(i)].title);
        QTest::mouseClick(button, Qt::LeftButton);
        waitForScroll();
        QWidget* card = help()->sectionCard(i);
        EXPECT_EQ(card->objectName(), helpAnchor(sections[static_cast<std::size_t>(i)].title));
        // Aligned to the top, unless the body cannot scroll that far: then the section is in view.
        if (bar->value() < bar->maximum()) {
            // A card's y is measured in the scrolled content, so it equals the bar's value when
            // the card is at the top. With a maximum of 3000, a card at 3200 stops at 3000 and
            // takes the other branch.
            EXPECT_EQ(bar->value(), card->y()) << card->objectName().toStdString();
        } else {
            EXPECT_LE(card->y(), bar->value() + help()->body()->viewport()->height()) << card->objectName().toStdString();
            EXPECT_GE(card->y() + card->height(), bar->value());
        }
    }
    // A reopened guide starts at its top.
    EXPECT_GT(bar->value(), 0);
    press(Qt::Key_Escape);
    openHelp();
    EXPECT_EQ(help()->body()->verticalScrollBar()->value(), 0);
}

TEST_F(HelpDialogTest, ColumnsFollowTheWindowWidth) {
    // The editor window is never narrower than 1200 px; the rule is checked on a plain parent.
    struct Case {
        int width, contents, legend;
    } cases[] = {{700, 1, 1}, {768, 2, 2}, {1279, 2, 2}, {1280, 2, 3}};
    // Two steps in width are covered: by 768 the contents and the legend have gone to two columns,
    // and at 1280 the legend goes to three, with 1279 as the last width below it.
    for (const Case& c : cases) {
        QWidget plain;
        plain.resize(c.width, 900);
        // Declared after plain, so it is destroyed first and leaves its parent; the other way
        // round, plain would try to delete a child that lives on the stack. It is also created
        // before plain.show(), which shows the children present at that time.
        HelpDialog dialog(&plain);
        plain.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&plain));
        EXPECT_EQ(dialog.contentsColumns(), c.contents) << c.width;
        EXPECT_EQ(dialog.legendColumns(), c.legend) << c.width;
        QWidget* panel = dialog.findChild<QWidget*>("helpPanel");
        // The panel leaves 48 px of the width free and stops at 896: 700 gives 652, 768 gives 720,
        // and 1279 and 1280 give 896. The body's height limit is 70 percent of 900, or 630, with 1
        // px for rounding.
        EXPECT_EQ(panel->width(), std::min(896, c.width - 48)) << c.width;
        EXPECT_LE(dialog.body()->height(), 900 * 0.7 + 1);
    }
}

// Fixture for the browser in the window. setRecent writes the list straight to the store, so a
// test can record entries for files that don't exist; it has to run before showBrowser to be seen.
// browser() asks the window each time, since it is null when the browser is closed, and the cards
// are fetched again after an action that may rebuild them.
class ProjectBrowserTest : public test::WindowTest {
protected:
    ProjectBrowser* browser() { return window->projectBrowser(); }
    void setRecent(const Json& list) { store.values[kRecentProjectsKey] = list.dump(); }
    void showBrowser() {
        doc.editor.setShowProjectBrowser(true);
        ASSERT_NE(browser(), nullptr);
        ASSERT_TRUE(browser()->isVisible());
        QTest::qWait(20);
    }
    QString label(QWidget* card, const char* name) {
        auto* l = card->findChild<QLabel*>(name);
        return l ? l->text() : QString("<none>");
    }
    // A label's text as it reads on screen: rich text without its markup, spaces collapsed.
    QString shownText(QWidget* parent, const char* name) {
        auto* l = parent->findChild<QLabel*>(name);
        if (!l) return "<none>";
        QTextDocument text;
        text.setHtml(l->text());
        return text.toPlainText().replace(QChar(0xa0), ' ').simplified();
    }
    // parent is not touched after the click, because the click can delete it, as happens when the
    // browser is closed while a question is up.
    void click(QWidget* parent, const char* name) {
        auto* button = parent->findChild<QAbstractButton*>(name);
        ASSERT_NE(button, nullptr) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // A package on disk with one bone named `bone`.
    std::string writeProject(const char* file, const char* bone) {
        Document source;
        Bone b;
        b.name = bone;
        source.skeleton.addBone(b);
        auto package = writePackage(serialize(source));
        const std::string path = dir.filePath(file).toStdString();
        // EXPECT and not ASSERT, as gtest's ASSERT macros return without a value and so need a
        // void function.
        EXPECT_TRUE(host::writeProjectFile(path, package->bytes));
        return path;
    }
};

TEST_F(ProjectBrowserTest, CardsShowEachEntryAsItWasRecorded) {
    Json list = Json::parse(R"([
      {"path":"/work/walk.qvp","name":"walk.qvp","format":"package","projectVersion":"1.1","archiveVersion":"2.0",
       "updatedAt":"2026-03-01T10:20:30.000Z"},
      {"path":"/work/old.json","name":"old.json","format":"legacy-json","projectVersion":"1.0","archiveVersion":null,
       "thumbnailDataUrl":null},
      {"path":"/work/run.qvp","name":"run.qvp","format":"package","projectVersion":"1.1","archiveVersion":"2.0"}
    ])");
    list[0]["thumbnailDataUrl"] = test::pngDataUrl(32, 24, Qt::red);
    setRecent(list);
    open();
    showBrowser();
    const auto cards = browser()->cards();
    ASSERT_EQ(cards.size(), 3u);
    EXPECT_EQ(browser()->emptyState(), nullptr);

    EXPECT_EQ(label(cards[0], "cardName"), "walk.qvp");
    EXPECT_EQ(label(cards[0], "cardFormat"), ".qvp package");
    EXPECT_EQ(label(cards[0], "cardVersion"), "v1.1");
    EXPECT_EQ(label(cards[0], "cardPath"), "/work/walk.qvp");
    // Built with the system's locale and local time zone, as the label is, so the expected text
    // also holds on a machine with other settings. The stored time is UTC, as its Z says.
    const QString saved = QLocale::system().toString(
        QDateTime::fromString("2026-03-01T10:20:30.000Z", Qt::ISODateWithMs).toLocalTime(), QLocale::ShortFormat);
    EXPECT_EQ(label(cards[0], "cardArchive"), "Archive: 2.0 | Saved: " + saved);
    QWidget* thumbnail = cards[0]->findChild<QWidget*>("cardThumbnail");
    EXPECT_EQ(thumbnail->toolTip(), "/work/walk.qvp");
    EXPECT_EQ(thumbnail->width(), thumbnail->height()) << "a square";
    const QImage shown = thumbnail->grab().toImage();
    EXPECT_EQ(shown.pixelColor(shown.width() / 2, shown.height() / 2), QColor(Qt::red)) << "the preview covers the square";

    EXPECT_EQ(label(cards[1], "cardFormat"), "Legacy JSON");
    EXPECT_EQ(label(cards[1], "cardArchive"), "Archive: -");
    const QImage placeholder = cards[1]->findChild<QWidget*>("cardThumbnail")->grab().toImage();
    EXPECT_NE(placeholder.pixelColor(4, 4), QColor(Qt::red));
    EXPECT_EQ(label(cards[2], "cardArchive"), "Archive: 2.0") << "nothing after the version without a save time";
    EXPECT_GE(browser()->columns(), 3) << "as many columns of at least 260 px as fit";
}

TEST_F(ProjectBrowserTest, EmptyListRemoveClearAndRefresh) {
    setRecent(Json::parse(
        R"([{"path":"/a.qvp","name":"a.qvp","format":"package"},{"path":"/b.qvp","name":"b.qvp","format":"package"}])"));
    open();
    showBrowser();
    ASSERT_EQ(browser()->cards().size(), 2u);
    click(browser()->cards()[0], "cardRemove");
    ASSERT_EQ(browser()->cards().size(), 1u);
    EXPECT_EQ(label(browser()->cards()[0], "cardName"), "b.qvp");
    EXPECT_EQ(recent.listRecent().size(), 1u);
    EXPECT_TRUE(doc.editor.state().showProjectBrowser);

    click(browser(), "browserClear");
    EXPECT_TRUE(browser()->cards().empty());
    click(browser(), "browserRefresh");
    ASSERT_NE(browser()->emptyState(), nullptr);
    EXPECT_TRUE(browser()->cards().empty());
    EXPECT_EQ(label(browser()->emptyState(), "browserEmptyTitle"), "No recent projects yet.");
    // File endings are set as code, never shown as raw backticks.
    EXPECT_EQ(shownText(browser()->emptyState(), "browserEmptyText"),
              "Save a .qvp project package to see thumbnail previews here.");
    EXPECT_EQ(shownText(browser(), "browserSubtitle"), "Browse recent .qvp packages and legacy .json projects.");
    EXPECT_FALSE(label(browser(), "browserSubtitle").contains('`'));
    EXPECT_TRUE(recent.listRecent().empty());

    // Each showing reads the list afresh.
    doc.editor.setShowProjectBrowser(false);
    // The list is replaced in the store while the browser is closed, so "c.qvp" can show up only
    // if the next showing reads the store.
    setRecent(Json::parse(R"([{"path":"/c.qvp","name":"c.qvp","format":"package"}])"));
    showBrowser();
    ASSERT_EQ(browser()->cards().size(), 1u);
    EXPECT_EQ(label(browser()->cards()[0], "cardName"), "c.qvp");
}

TEST_F(ProjectBrowserTest, OpeningARecentProjectAndAMovedOne) {
    const std::string walk = writeProject("walk.qvp", "walker");
    const std::string moved = dir.filePath("gone.qvp").toStdString();
    Json list = Json::array();
    list.push_back(Json{{"path", moved}, {"name", "gone.qvp"}, {"format", "package"}});
    list.push_back(Json{{"path", walk}, {"name", "walk.qvp"}, {"format", "package"}});
    setRecent(list);
    open();
    showBrowser();

    // Moved away: a picker at the old place; cancelled, the read error is shown and the browser stays.
    click(browser()->cards()[0], "cardOpen");
    // No answer is queued, which the dialog double takes as cancelled. It logs what was asked, so
    // the entry shows that the picker opened at the missing file's path.
    EXPECT_EQ(dialogs.asked, (std::vector<std::string>{"open:" + moved}));
    ASSERT_EQ(dialogs.alerts.size(), 1u);
    EXPECT_EQ(dialogs.alerts[0],
              "Failed to open project: Failed to read project file '" + moved + "': No such file or directory");
    EXPECT_TRUE(doc.editor.state().showProjectBrowser);
    EXPECT_TRUE(doc.skeleton.state().bones.empty());

    // Moved away, and found again in the picker.
    dialogs.answers.push_back(walk);
    click(browser()->cards()[0], "cardOpen");
    ASSERT_EQ(doc.skeleton.state().bones.size(), 1u);
    EXPECT_EQ(doc.skeleton.state().bones[0].name, "walker");
    EXPECT_FALSE(doc.editor.state().showProjectBrowser);
    EXPECT_EQ(recent.listRecent()[0]["path"], walk) << "the opened project leads the list";

    // A card's thumbnail opens too; with unsaved changes, the user is asked first.
    BonePatch rename;
    rename.name = "changed";
    // The rename is an unsaved change and also a marker: "changed" after a click means the
    // document was kept, "walker" that the file was read again.
    doc.skeleton.updateBone(doc.skeleton.state().bones[0].id, rename);
    showBrowser();
    dialogs.saveChoices.push_back(SaveChoice::Cancel);
    click(browser()->cards()[0], "cardThumbnail");
    EXPECT_EQ(doc.skeleton.state().bones[0].name, "changed") << "cancelled: nothing dropped";
    EXPECT_TRUE(doc.editor.state().showProjectBrowser);
    dialogs.saveChoices.push_back(SaveChoice::DontSave);
    click(browser()->cards()[0], "cardThumbnail");
    EXPECT_EQ(doc.skeleton.state().bones[0].name, "walker");
    EXPECT_FALSE(doc.editor.state().showProjectBrowser);
}

TEST_F(ProjectBrowserTest, NewProjectAndImport) {
    const std::string broken = dir.filePath("broken.qvp").toStdString();
    QFile f(QString::fromStdString(broken));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a zip");
    f.close();
    open();

    // Import cancelled: the browser closes, the document stays.
    Bone b;
    b.name = "kept";
    doc.skeleton.addBone(b);
    // Marks the added bone as saved, so neither the import nor New Project asks about unsaved work
    // first.
    window->flows().markSaved();
    showBrowser();
    click(browser(), "browserOpenFile");
    EXPECT_FALSE(doc.editor.state().showProjectBrowser);
    ASSERT_EQ(doc.skeleton.state().bones.size(), 1u);

    // Import of a broken file: its message alone, and the browser stays.
    showBrowser();
    dialogs.answers.push_back(broken);
    click(browser(), "browserOpenFile");
    ASSERT_EQ(dialogs.alerts.size(), 1u);
    EXPECT_EQ(dialogs.alerts[0], "\"broken.qvp\" is not a Quorvant project: it holds plain text");
    EXPECT_TRUE(doc.editor.state().showProjectBrowser);

    click(browser(), "browserNew");
    EXPECT_TRUE(doc.skeleton.state().bones.empty());
    EXPECT_FALSE(doc.editor.state().showProjectBrowser);
}

TEST_F(ProjectBrowserTest, ClosedWhileItsQuestionIsUp) {
    // Events handled while a modal question is up (here: the browser closed, as a project handed
    // over by a second launch does) delete the browser before its action returns.
    const std::string walk = writeProject("walk.qvp", "walker");
    Json list = Json::array();
    list.push_back(Json{{"path", walk}, {"name", "walk.qvp"}, {"format", "package"}});
    setRecent(list);
    open();
    // Runs while a picker or question is up. Closing the browser schedules its deletion, which
    // would otherwise wait for the event loop; sending the DeferredDelete events here carries it
    // out at once, while the browser's click handler is still on the call stack.
    dialogs.whileAsking = [&] {
        doc.editor.setShowProjectBrowser(false);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    // The file picker of "Import / Open File", cancelled.
    showBrowser();
    // QPointer becomes null when its object is deleted, so it can tell after the click whether the
    // browser is gone; a plain pointer would dangle.
    QPointer<ProjectBrowser> shown = browser();
    click(shown, "browserOpenFile");
    EXPECT_TRUE(shown.isNull());
    // The question about unsaved work of "New Project", cancelled.
    Bone b;
    // An unsaved bone makes New Project ask first. With no choice queued the question counts as
    // cancelled, so the bone must survive.
    doc.skeleton.addBone(b);
    showBrowser();
    shown = browser();
    click(shown, "browserNew");
    EXPECT_TRUE(shown.isNull());
    EXPECT_EQ(doc.skeleton.state().bones.size(), 1u);
    ASSERT_EQ(dialogs.asked.size(), 2u);
    EXPECT_TRUE(dialogs.asked[0].starts_with("open:/")) << "the picker starts in a folder of the user's";
    EXPECT_EQ(dialogs.asked[1], "save-changes:Untitled");
    // The picker of a moved project, answered after the browser went: the project still opens.
    window->flows().markSaved();
    // The path now names a file that was never written, which leads to the picker; the answer
    // queued below gives the real file. Opening it must go on after the picker returns without
    // using the deleted browser, and the bone name at the end shows that it did.
    list[0]["path"] = dir.filePath("moved.qvp").toStdString();
    setRecent(list);
    showBrowser();
    dialogs.answers.push_back(walk);
    click(browser()->cards()[0], "cardOpen");
    EXPECT_EQ(browser(), nullptr);
    ASSERT_EQ(doc.skeleton.state().bones.size(), 1u);
    EXPECT_EQ(doc.skeleton.state().bones[0].name, "walker");
}

TEST_F(ProjectBrowserTest, TheBackdropTakesThePointer) {
    open();
    doc.editor.setTool("bone");
    showBrowser();
    // Beside the panel, and where the viewport lies under it: with the Bone tool a click there would make a bone.
    const QPoint points[] = {QPoint(8, window->height() / 2),
                             window->viewport()->mapTo(window.get(), window->viewport()->rect().center())};
    for (const QPoint& at : points) {
        QWidget* under = window->childAt(at);
        ASSERT_NE(under, nullptr);
        // The first point is 8 px from the window's left edge, beside the panel, and the second is
        // the viewport's centre, which the panel may cover. So the widget found may be the browser
        // itself or one of its descendants, but nothing of the editor behind it.
        EXPECT_TRUE(under == browser() || browser()->isAncestorOf(under)) << under->objectName().toStdString();
        QTest::mouseClick(under, Qt::LeftButton, {}, under->mapFrom(window.get(), at));
    }
    EXPECT_TRUE(doc.skeleton.state().bones.empty());
    EXPECT_TRUE(doc.editor.state().showProjectBrowser) << "a click on the backdrop does not close the browser";
    QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
    EXPECT_TRUE(doc.editor.state().showProjectBrowser) << "the browser has no key of its own";
    click(browser(), "browserClose");
    EXPECT_FALSE(doc.editor.state().showProjectBrowser);
}

}  // namespace
}  // namespace quorvant
