/*
 * Maps one key press to at most one operation by testing rules in a fixed order, the Cmd/Ctrl ones
 * first. handleShortcut carries the operation out on the document or through the file callbacks,
 * while shortcutSuppressesDefault only tells what the matching rule does to the platform's own
 * action and changes nothing. Both spell out the same table, so a rule added, dropped or moved in
 * one has to be changed in the other too.
 */
#include "ui/Shortcuts.h"

#include "ui/EditorActions.h"

#include <algorithm>
#include <iterator>

namespace quorvant {

std::optional<bool> shortcutSuppressesDefault(const KeyPress& press) {
    // The table's first column, in its order: Cmd/Ctrl with Z, Y, S, O, N, B (rules 1-6) and Space
    // suppress the key's own action; every other rule lets it happen as well.
    static const char* const commandKeys[] = {"z", "y", "s", "o", "n", "b"};
    static const char* const plainKeys[] = {"q",         "b",      "m",          "r",         "s",        "w",
                                            "e",         "k",      "f",          "d",         "o",        "delete",
                                            "backspace", "escape", "arrowright", "arrowleft", "pagedown", "pageup"};
    const std::string& k = press.key;
    // Tested before plainKeys because "b", "s" and "o" are in both lists: Cmd+S gives true here, a
    // plain "s" falls through and gives false below.
    if (press.commandOrControl && std::find(std::begin(commandKeys), std::end(commandKeys), k) != std::end(commandKeys))
        return true;
    if (k == " ") return true;
    // Cmd+C belongs to no rule, which matches the !cmd test in handleShortcut, so it yields
    // nothing rather than false.
    if (k == "c") return press.commandOrControl ? std::nullopt : std::optional<bool>(false);
    if (std::find(std::begin(plainKeys), std::end(plainKeys), k) != std::end(plainKeys)) return false;
    return std::nullopt;
}

ShortcutResult handleShortcut(Document& doc, const FileActions& files, const KeyPress& press) {
    const std::string& k = press.key;
    const bool cmd = press.commandOrControl;
    const auto matched = [](bool suppress) { return ShortcutResult{true, suppress}; };

    if (cmd && k == "z") {
        press.shift ? doc.history.redo() : doc.history.undo();
        return matched(true);
    }
    if (cmd && k == "y") {
        doc.history.redo();
        return matched(true);
    }
    if (cmd && k == "s") {
        // An unset callback is skipped, since calling an empty std::function throws; the key still
        // counts as matched and suppressed.
        if (files.save) files.save(press.shift);
        return matched(true);
    }
    if (cmd && k == "o") {
        if (files.open) files.open();
        return matched(true);
    }
    if (cmd && k == "n") {
        if (files.newProject) files.newProject();
        return matched(true);
    }
    if (cmd && k == "b") {
        doc.editor.setShowBoneIndicators(!doc.editor.state().showBoneIndicators);
        return matched(true);
    }
    static const std::pair<const char*, const char*> tools[] = {
        {"q", "pose"}, {"b", "bone"}, {"m", "move"}, {"r", "rotate"}, {"s", "scale"}};
    // This loop does not look at cmd, so it has to stay below the Cmd rules: placed above them,
    // Cmd+S would pick the scale tool instead of saving.
    for (const auto& [key, tool] : tools) {
        if (k == key) {
            doc.editor.setTool(tool);
            return matched(false);
        }
    }
    if (k == "w") {
        switchToSetupMode(doc);
        return matched(false);
    }
    if (k == "e") {
        switchToAnimateMode(doc);
        return matched(false);
    }
    if (k == "k") {
        keySelection(doc);
        return matched(false);
    }
    if (k == "f") {
        copyFirstKeys(doc);
        return matched(false);
    }
    if (k == "d") {
        toggleAttachmentDrag(doc);
        return matched(false);
    }
    if (k == "o") {
        // Outside animate mode nothing is toggled, yet the rule still reports a match.
        if (doc.editor.state().mode == "animate") doc.editor.toggleOnionSkin();
        return matched(false);
    }
    if (k == "c" && !cmd) {
        toggleIkOfSelection(doc);
        return matched(false);
    }
    if (k == "delete" || k == "backspace") {
        deleteSelection(doc);
        return matched(false);
    }
    if (k == " ") {
        togglePlayback(doc);
        return matched(true);
    }
    if (k == "escape") {
        doc.editor.selectBone(std::nullopt);
        return matched(false);
    }
    if (k == "arrowright") {
        stepFrame(doc, 1);
        return matched(false);
    }
    if (k == "arrowleft") {
        stepFrame(doc, -1);
        return matched(false);
    }
    if (k == "pagedown" || k == "pageup") {
        stepClip(doc, k == "pagedown" ? 1 : -1);
        return matched(false);
    }
    return {};
}

}  // namespace quorvant
