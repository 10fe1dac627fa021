// The user guide's fixed content: its sections of short items, the icon legend, the section
// anchors, and the small markup the items are written in.
#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace quorvant {

struct HelpSection {
    QString title;
    QString icon;       // a lucide icon name
    QStringList items;  // in the markup below
};

struct HelpLegendEntry {
    QString label;
    QString icon;
};

const std::vector<HelpSection>& helpSections();
// The 24 icons of the editor's controls, then "Pause".
const std::vector<HelpLegendEntry>& helpLegend();

// "help-section-" and the title in lower case, every run of characters other than a-z and 0-9 made
// one hyphen: "AI / MCP — Setup" gives "help-section-ai-mcp-setup".
QString helpAnchor(const QString& title);

// An item as HTML. Markup: [[icon]] an icon chip (an image named "chip:icon"), **text** words in the
// normal text colour, `text` a code span, __text__ an italic quotation; the rest is plain text.
QString helpItemHtml(const QString& markup);
// The icon names of the chips an item uses.
QStringList helpItemChips(const QString& markup);

}  // namespace quorvant
