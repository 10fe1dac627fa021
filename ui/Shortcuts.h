// The window-wide keyboard handler: one table of rules tried in order, the first match ends the
// handling. Key presses aimed at a text field never reach it.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/Document.h"

namespace quorvant {

struct KeyPress {
    std::string key;  // lower case: "z", "delete", "backspace", " ", "escape", "arrowright", "arrowleft", ...
    bool commandOrControl = false;
    bool shift = false;
};

// The file actions the keyboard starts; each reports its own failure.
struct FileActions {
    std::function<void(bool saveAs)> save;
    std::function<void()> open;
    std::function<void()> newProject;
};

struct ShortcutResult {
    bool matched = false;          // a rule matched (even if its condition then did nothing)
    bool suppressDefault = false;  // the platform's own action for the key is to be skipped
};

ShortcutResult handleShortcut(Document& doc, const FileActions& files, const KeyPress& key);
// Whether the rule of the table that takes this key (whatever its condition then decides) suppresses
// the platform's own action for it; nothing when no rule takes it.
std::optional<bool> shortcutSuppressesDefault(const KeyPress& key);

}  // namespace quorvant
