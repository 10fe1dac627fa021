// Names from files as messages show them: quoted, with the characters that could act on a terminal
// (escape sequences, bidirectional overrides) or cut a message short (NUL) written out as escapes.
#pragma once

#include <string>
#include <string_view>

namespace quorvant {

// `name` in double quotes, each character shown as itself except: `\` and `"` as `\\` and `\"`;
// control characters (U+0000–U+001F, U+007F and U+0080–U+009F) and bytes that are not UTF-8 as
// \xNN (the byte) or \uNNNN; the characters that reorder or break the text around them (bidirectional
// marks, embeddings, overrides and isolates, the line and paragraph separators) as \uNNNN. Distinct
// names give distinct texts, and the text holds no character that a terminal acts on.
std::string quotedName(std::string_view name);

// A whole message with the same escapes but for `\` and `"` (a name quoted in it stays as it is): for
// what the command line prints, where a message may hold text read from a file.
std::string terminalSafe(std::string_view message);

}  // namespace quorvant
