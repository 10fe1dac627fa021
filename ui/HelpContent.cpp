/*
 * Holds the text of the user guide and turns its small inline markup into HTML. The sections and
 * the icon legend are tables built at the first call and handed out by reference, with items still
 * in markup. A caller passes each item to helpItemHtml for the HTML and to helpItemChips for the
 * icon names that HTML refers to. Both read the item through the one pattern in tokens(), so a
 * chip that appears as an image in the HTML is also in the list of names. helpAnchor works apart
 * from these and makes an identifier from a section title.
 */
#include "ui/HelpContent.h"

#include <QRegularExpression>

namespace quorvant {

// The order here is the order on screen: the help dialog makes one contents button and one card
// per section and pairs them by index. Within a section, a comma ends an item, while adjacent
// string literals with no comma between them join into one item. Long items are split over several
// lines in that way, so a comma lost at a line end silently merges two items, and one added in the
// middle cuts an item in two, perhaps inside a pair of markers.
const std::vector<HelpSection>& helpSections() {
    // Built once, at the first call, and kept until the program exits. Item text is written as the
    // reader should see it: characters such as < and > stay bare, because helpItemHtml escapes
    // them. An entity such as &gt; typed here would therefore show up literally as those four
    // characters.
    static const std::vector<HelpSection> sections = {
        {"Quick Start",
         "book-open",
         {"Create a new project from **File > New Project** [[file-plus]], then place bones with the Bone tool [[bone]].",
          "Build the default rig in **Setup** mode first; Setup becomes the base pose.",
          "Give each bone its picture in the **Slots** panel: the plus button [[plus]] adds the bone's slot, the slot's image "
          "button [[upload]] picks the picture (see Images, Slots and Backgrounds).",
          "When the rig is right, switch to **Animate** mode and add keys on the timeline.",
          "Save as a `.qvp` file so bones, slots, groups, IK, keys, audio, images and background settings stay in one package."}},
        {"Projects and Files",
         "book-open",
         {"**File > New Project** [[file-plus]] resets the editor to a clean untitled project.",
          "**Save** or **Save As** [[save]] writes a `.qvp` package; legacy `.json` projects still open and are converted to "
          "`.qvp` when saved.",
          "A `.qvp` package stores a manifest, the project data, a generated thumbnail preview and the image and audio assets.",
          "The **Project Browser** (desktop) reopens recent `.qvp` packages with thumbnail previews.",
          "**Open** [[folder-open]] loads an existing project.",
          "**Export Video** [[video]] renders a video: WebM, MP4, a looping GIF or a transparent WebM, at a size you choose, "
          "through the camera or framed as the PNG sequence, with the clip's preview audio.",
          "**Export Sprite Sheet** [[grid-2x2]] generates a sprite sheet archive for game workflows.",
          "**Export PNG Sequence** writes one PNG per frame into a ZIP archive.",
          "**File > Export > Lottie…** and **DragonBones…** write the skeleton itself, bones, images and keys with their easing, "
          "for apps and game engines to play at any size: every clip, one after another in Lottie, each a named animation in "
          "DragonBones."}},
        {"Canvas Navigation",
         "mouse-pointer",
         {"Dragging an empty area pans when no bone is selected.", "Dragging with the right button also pans.",
          "Scrolling or a touchpad gesture zooms.", "Click selects a bone; **Shift+click** adds to the selection.",
          "**Arrow Left** and **Arrow Right** move the current frame by one."}},
        {"Tools and Bone Editing",
         "mouse-pointer",
         {"**Pose** [[mouse-pointer]] picks and poses bones on the canvas.",
          "**Bone** [[bone]] draws bones in **Setup** mode: press where the bone starts and drag to its tip. A press near a "
          "bone's tip starts a child there, a press on a bone a child on its origin, and a press on empty space a child of "
          "the selected bone (a root when nothing is selected; **Escape** clears the selection). A click makes a bone of "
          "length 50; **Shift** keeps the angle to 15° steps; **Escape** during the drag makes nothing.",
          "**Move** [[move]], **Rotate** [[rotate-cw]] and **Scale** [[maximize-2]] edit the selected bones in that transform "
          "mode.",
          "**Mirror H** [[arrow-left-right]] and **Mirror V** [[arrow-up-down]] flip the selected bones.",
          "**Delete** or **Backspace** removes the selected bones."}},
        {"Bone Properties",
         "diamond",
         {"The **Properties** panel edits name, position, length, rotation, scale and parent.",
          "In **Animate** mode, changing numeric values also records the transform into the current key.",
          "The **Parent** list re-parents while keeping the world placement.",
          "Below the bone's fields, the **Image** section edits the offset, rotation and scale of the image the bone "
          "shows. These are never keyed: in **Animate** mode its header says **setup**, as every frame shows the image "
          "placed so."}},
        {"Rig and Relationships",
         "axis-3d",
         {"Select a child bone, then right-click a target bone [[link]] to make it the new parent.",
          "Parent-child lines are drawn on the canvas.",
          "Moving a parent moves its children; in **Animate** mode the affected descendants can also receive keys.",
          "The **Bones** panel's **Tree** shows every bone under its parent; the chevron beside a bone folds and opens the "
          "bones below it. In **Setup** mode, drag a bone onto another to make that one its parent, or onto the empty space "
          "below the bones to make it a root: it stays where it is on the canvas, and one **Undo** puts it back. A bone never "
          "goes under one of its own children, and in **Animate** mode parents do not change (the status line says why).",
          "Click a bone in the tree to select it; **Shift+click** or **Ctrl+click** adds or removes one.",
          "The status bar hints remind of the parenting and navigation actions."}},
        {"Inverse Kinematics",
         "axis-3d",
         {"Enable **IK** [[link]] in the Properties panel, or press **C** with a valid chain selected.",
          "IK works on single-child chains, two bones and longer.",
          "Dragging the end bone of an active chain makes the parent bones solve toward the new target.",
          "IK suits feet, hands and other chains where moving the end point is faster than rotating each joint."}},
        {"Bone Groups",
         "book-open",
         {"Create groups in the Bones panel with the **+ Group** button [[folder-tree]]; the panel's **Groups** tab shows the "
          "bones under their groups.",
          "Drag one or more selected bones into a group, or back into **Ungrouped**.", "Double-click a group name to rename it.",
          "In the **Groups** tab, a bone dropped onto another takes its place in the bone list, which is the order the "
          "**Draw Order** list follows across bones.",
          "A collapsed group opens by itself when one of its bones is selected."}},
        {"Animation and Timeline",
         "diamond",
         {"**Key** [[diamond]] keys the selected bones.", "**Clear** [[x]] removes the keys of the selected bones.",
          "**Loop** [[diamond]] makes the motion play back to its start: after the clip's last key, every bone with two or more "
          "keys gets its earlier keys again in reverse (keys at 0, 10 and 20 gain copies at 30 and 40). **Duration** stays as it "
          "was: raise it to the new last key so that the timeline and the video hold the whole loop.",
          "**1st Key** [[diamond]] copies the selected bone's first key to the current frame.",
          "**Onion** [[eye]] in Animate mode previews the nearest previous and next moving poses on the canvas.",
          "**Frame Keys** selects every key on the current frame; **Delete** or **Backspace** then removes them.",
          "Click a key to select it; **Shift+click** builds a multi-selection.",
          "Dragging selected keys moves them together to a new frame.", "Double-clicking or deleting a hovered key removes it.",
          "The easing list sets how the selected keys move to the next key: **Linear**, the eases, **Stepped** (the pose holds, "
          "then jumps) or **Custom** (a curve shaped with handles).",
          "**Graph** (or **G**) shows the selected bones' value curves in the timeline's place: drag a key to move it in time "
          "and value, select a key and drag its square handles to bend the curve; the channel buttons show and hide curves, "
          "**Normalize** draws each at the same height, scrolling zooms and dragging empty space pans."}},
        {"Clips",
         "play",
         {"A character can have several animations, its clips (idle, walk, run, \u2026): each has its own keys, **Duration**, "
          "**FPS** and audio, while the bones, slots and pictures are shared.",
          "The **Clip** list in the timeline bar chooses the clip that the timeline and the canvas show and edit; **Page Down** "
          "and **Page Up** show the next and previous clip.",
          "The plus button [[plus]] adds an empty clip, the copy button [[copy]] duplicates the shown one (its keys, timing and "
          "audio), **Rename** renames it in place and the bin [[trash-2]] deletes it (the last clip cannot go).",
          "Showing another clip is no undo step: **Undo** and **Redo** bring back the clip each step was made in."}},
        {"Playback, Audio, and Timing",
         "diamond",
         {"**Play** [[play]], **Pause** [[pause]], **Stop** [[square]], **Previous Key** [[chevron-left]] and **Next Key** "
          "[[chevron-right]] in the timeline toolbar preview the animation.",
          "Import audio into the timeline [[music]] for sync reference, then set its start frame and volume.",
          "The onion skin shows only the parts of the rig that move.",
          "**FPS** sets the playback speed, **Duration** the timeline length.", "**Space** toggles play and pause."}},
        {"Images, Slots and Backgrounds",
         "image",
         {"Select a bone; in the **Slots** panel the plus button [[plus]] gives it a slot (one per bone) and the slot's image "
          "button [[upload]] picks a picture (PNG, JPEG, WebP, GIF or SVG), which the bone then shows.",
          "Every picture of a slot gets a button under it: click one to show that picture instead (a mouth or a hand with "
          "several shapes).",
          "**Properties** shows the picture's **Offset X**, **Offset Y**, **Rotation** and **Scale**; the offset also moves the "
          "point it turns about. **Canvas Drag** there, or **D**, drags the selected bone's picture on the canvas.",
          "The **Draw Order** list under the slots shows every slot, the one drawn in front at the top: drag a slot onto "
          "another to draw it in that one's place (one undo step). A bone's slots move together past another bone's.",
          "**Background** [[image]] loads a picture behind the rig for tracing or reference; **Remove BG** [[circle-x]] clears "
          "it."}},
        {"AI / MCP \u2014 Setup",
         "bot",
         {"The **MCP Server** panel (bottom right) shows the bridge's URL; **Check Bridge** checks that it answers.",
          "**Start MCP** runs the local MCP server (the status turns green) and **Stop MCP** stops it; **Copy URL** copies its "
          "address and **MCP Config** shows the settings for an AI client: transport `Streamable HTTP`, no authentication. The "
          "port can change at each launch: copy the URL from the panel.",
          "Claude Code: `claude mcp add --transport http quorvant <paste URL>`. Other clients (Cursor, Continue, Windsurf) take "
          "the same URL.",
          "To check, ask __\"List all bones in the current Quorvant project.\"__: the client calls `quorvant_list_bones` and "
          "answers with the live bones."}},
        {"AI / MCP \u2014 What You Can Do",
         "bot",
         {"An agent reads and edits what you can: bones, keys and clips, skins, groups and IK, slots and pictures, the timeline "
          "and playback, projects and exports. Its edits show at once, and **Edit > Undo Agent Edits** takes them back.",
          "__\"Create a breathing animation for the body bone over 120 frames with easeInOut keys.\"__",
          "__\"Add a slot to the head bone with ~/Downloads/head.png and make it active.\"__",
          "Name bones and ids as the list tools return them."}},
        {"Keyboard Shortcuts",
         "diamond",
         {"Q, B, M, R, and S switch tools for Pose, Bone, Move, Rotate, and Scale.",
          "W switches to Setup mode and E switches to Animate mode.",
          "O toggles onion skin preview while you are in Animate mode.", "K inserts keyframes for the current bone selection.",
          "F copies the first keyframe of the selected bone to the current frame. With nothing selected, it copies the first "
          "keyframe of every bone at once.",
          "C toggles IK for the selected valid chain.",
          "Delete or Backspace deletes selected bones or selected timeline keyframes.",
          "Page Down and Page Up show the next and previous clip (animation) of the character.",
          "A frames the selected bones, or the whole rig, in the view (View > Frame All). Cmd/Ctrl+B shows or hides the bones "
          "to look at the art; View > Show Bone Names shows every bone's name, not only the selected and hovered ones'.",
          "G shows the graph editor (the selected bones' value curves) in the timeline's place, and the keys again.",
          "Cmd/Ctrl+N creates a new project, Cmd/Ctrl+O opens a project, and Cmd/Ctrl+S saves.",
          "Cmd/Ctrl+Z and Cmd/Ctrl+Shift+Z undo and redo.",
          "Cmd/Ctrl+A selects every bone. Cmd/Ctrl+C copies the selected bones' pose (every bone's with nothing selected) and "
          "Cmd/Ctrl+V pastes it: in Animate mode as keys at the current frame, in any clip; in Setup mode into the setup pose. "
          "Bones deleted since the copy are skipped, as the status line says.",
          "Cmd/Ctrl+H mirrors the pose: bones named as left/right pairs (arm_l and arm_r, LeftLeg and RightLeg, …) swap their "
          "poses, mirrored, and the others turn the other way, so the figure becomes its mirror image. Cmd/Ctrl+Shift+H mirrors "
          "it upside down. Both are in the Edit menu, with Copy Pose and Paste Pose."}},
    };
    // The reference stays valid for the rest of the run and the vector never changes, so a caller
    // can keep it, or indices into it, without copying the text.
    return sections;
}

// Entries fill the legend's grid row by row in this order, so inserting one shifts all that
// follow: the 25 entries take 13 rows in two columns and 9 rows in three, the last row holding a
// single tile. The list is written by hand and not gathered from the chips in the sections, so a
// new chip in an item brings no legend entry with it. Pause closes the list with its own icon, as
// the Play / Pause entry shows just the play icon.
const std::vector<HelpLegendEntry>& helpLegend() {
    // clang-format off
    static const std::vector<HelpLegendEntry> legend = {
        {"New Project", "file-plus"},   {"Open", "folder-open"},        {"Save", "save"},
        {"Export Video", "video"},      {"Sprite Sheet", "grid-2x2"},   {"Pose", "mouse-pointer"},
        {"Bone", "bone"},               {"Move", "move"},               {"Rotate", "rotate-cw"},
        {"Scale", "maximize-2"},        {"Mirror H", "arrow-left-right"}, {"Mirror V", "arrow-up-down"},
        {"Key / Loop", "diamond"},      {"Play / Pause", "play"},       {"Stop", "square"},
        {"Prev Key", "chevron-left"},   {"Next Key", "chevron-right"},  {"Audio", "music"},
        {"Background", "image"},        {"Remove BG", "circle-x"},      {"MCP Server", "bot"},
        {"Parent / IK", "link"},        {"Groups", "folder-tree"},      {"Shortcuts", "keyboard"},
        {"Pause", "pause"},
    };
    // clang-format on
    return legend;
}

// The result depends on the title alone, so rewording a title changes its anchor, and two titles
// that differ only in case or punctuation get the same one. The dialog uses the anchor as the
// object name of the section's card, so whatever looks a card up by that name has to follow a
// changed title.
QString helpAnchor(const QString& title) {
    // The plus sign makes a whole run one match. In "Playback, Audio, and Timing" the comma and
    // the space after it form a single run, which gives "playback-audio-and-timing"; without the
    // plus there would be two hyphens after "playback". Letters outside a to z, accented ones
    // included, count as separators too.
    static const QRegularExpression others(QStringLiteral("[^a-z0-9]+"));
    // Lower case has to come first, because the pattern treats capitals as separators: "Clips"
    // would otherwise end up as "-lips". A run at the start or end of a title is not trimmed and
    // leaves a hyphen there. The replacement works on the lowered copy, so the caller's title is
    // untouched.
    return QStringLiteral("help-section-") + title.toLower().replace(others, QStringLiteral("-"));
}

namespace {

// The group that matched tells what kind of token was found: 1 a chip, 2 a bold-marked word, 3 a
// code span, 4 a quotation. helpItemHtml and helpItemChips depend on these numbers, so a new kind
// of token belongs at the end of the pattern, with a branch of its own in helpItemHtml. The
// expression is kept in a static so that it is not built again for each item.
const QRegularExpression& tokens() {
    // Chips, normal-colour words, code spans and quotations, in that order of precedence.
    static const QRegularExpression re(QStringLiteral(R"(\[\[([a-z0-9-]+)\]\]|\*\*(.+?)\*\*|`(.+?)`|__(.+?)__)"));
    // The four alternatives open with different characters, so whichever marker comes first in the
    // text wins, and what lies inside it is not searched again: backticks within a bold pair stay
    // visible. The lazy .+? stops at the nearest closing marker, so "**Save** or **Save As**"
    // gives two tokens and not one long one. Each token needs at least one character inside, and a
    // marker that is never closed matches nothing and remains plain text, as does a chip name with
    // a capital or a space.
    return re;
}

}  // namespace

// Walks the tokens from left to right, copying the escaped plain text in front of each and then
// the token's own HTML. For "**Open** [[folder-open]] loads" the first token covers 0 to 8 and
// becomes a span, the space at 8 is copied, the chip covers 9 to 24 and becomes an image, and "
// loads" is the rest. The result is a fragment with no colour or font of its own for the plain
// text; the widget that shows it supplies those.
QString helpItemHtml(const QString& markup) {
    QString html;
    // Index of the first character not yet written to the output. Everything before it has been
    // dealt with, either as plain text or as a token.
    qsizetype at = 0;
    auto it = tokens().globalMatch(markup);
    while (it.hasNext()) {
        const auto m = it.next();
        // The text between the previous token and this one; its length is 0, and nothing is added,
        // when two tokens touch or the item opens with one. Escaping is done piece by piece,
        // because escaping the finished string would also destroy the tags added below.
        html += markup.mid(at, m.capturedStart() - at).toHtmlEscaped();
        // A group that took no part in the match has length 0, and one that did holds at least one
        // character, so the length is enough to tell which alternative matched.
        if (m.capturedLength(1)) {
            // The address must be the same "chip:" plus name under which the dialog registers the
            // picture in the text document; if they differ, the image is not found. The name goes
            // in unescaped because the pattern admits nothing but lower case letters, digits and
            // hyphens.
            html += QStringLiteral("<img src=\"chip:%1\" style=\"vertical-align: middle\">").arg(m.captured(1));
        } else if (m.capturedLength(2)) {
            // The captured text leaves the asterisks out and is escaped like plain text, so "File
            // > New Project" reaches the document as "File &gt; New Project". The colour is
            // written into the tag and does not follow the theme's constants.
            html += QStringLiteral("<span style=\"color: #e2e8f0\">%1</span>").arg(m.captured(2).toHtmlEscaped());
        } else if (m.capturedLength(3)) {
            // The hard spaces on either side widen the coloured fill beyond the text, as Qt's rich
            // text gives inline spans no padding. Escaping matters most here: the guide's command
            // line contains "<paste URL>", which would be read as an unknown tag and vanish from
            // the text.
            html += QStringLiteral("<span style=\"background-color: #13131a; color: #06b6d4; font-family: 'JetBrains Mono'; "
                                   "font-size: 13px\">&nbsp;%1&nbsp;</span>")
                        .arg(m.captured(3).toHtmlEscaped());
        } else {
            // Group 4 is the sole possibility left, since a match always sets one of the four
            // groups. Quotation marks typed between the underscores are part of the text and are
            // shown.
            html += QStringLiteral("<i style=\"color: #e2e8f0\">%1</i>").arg(m.captured(4).toHtmlEscaped());
        }
        // The end of the whole match, closing marker included, so the markers themselves never
        // reach the output.
        at = m.capturedEnd();
    }
    // What follows the last token. An item without markup passes through here whole, as the index
    // is still 0; an item that ends in a token adds nothing.
    html += markup.mid(at).toHtmlEscaped();
    return html;
}

// Names come in reading order and a repeated icon is listed again each time. That does no harm to
// the dialog, where registering a picture a second time under the same name just replaces the
// first.
QStringList helpItemChips(const QString& markup) {
    QStringList chips;
    auto it = tokens().globalMatch(markup);
    while (it.hasNext()) {
        const auto m = it.next();
        // Tokens of the other kinds are matched and passed over rather than left out of the
        // pattern. A [[name]] inside a code span or a bold pair is thus consumed with it and not
        // listed, in line with helpItemHtml, which shows it there as text.
        if (m.capturedLength(1)) chips << m.captured(1);
    }
    return chips;
}

}  // namespace quorvant
