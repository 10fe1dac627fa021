/*
 * Rewrites arbitrary bytes as text fit to show, walking the input one UTF-8 character at a time.
 * Each step decodes at the current byte, then either copies the character or appends an escape for
 * it. Both public functions share this loop and differ only in the surrounding quotes and in
 * whether backslash and quote are escaped.
 */
#include "core/QuotedName.h"

#include <cstdint>
#include <cstdio>

namespace quorvant {

namespace {

// The character that starts at `text[at]` and its length in bytes, or nothing (length 0) when the
// bytes there are not well-formed UTF-8 (overlong forms and surrogates included).
struct Decoded {
    char32_t character = 0;
    std::size_t length = 0;
};

// `at` must be below text.size(), as the lead byte is read unchecked. For the bytes C3 A9 the lead
// gives c = 3, the next byte makes it (3 << 6) | 0x29 = 0xE9, and the length is 2.
Decoded decodeAt(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return {lead, 1};
    std::size_t length = 0;
    char32_t c = 0;
    // Smallest character that needs this many bytes. C0 80 decodes to 0, below 0x80, and so is
    // refused as overlong.
    char32_t least = 0;
    if ((lead & 0xE0) == 0xC0) length = 2, c = lead & 0x1F, least = 0x80;
    else if ((lead & 0xF0) == 0xE0) length = 3, c = lead & 0x0F, least = 0x800;
    else if ((lead & 0xF8) == 0xF0) length = 4, c = lead & 0x07, least = 0x10000;
    else return {};
    // Must precede the loop, which would otherwise read past the end when the text stops in the
    // middle of a character.
    if (at + length > text.size()) return {};
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return {};
        c = (c << 6) | (byte(at + i) & 0x3F);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {};
    return {c, length};
}

bool reordersText(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
           c == 0x2028 || c == 0x2029;
}

// Appends `text` with the escapes of quotedName; `\` and `"` too when `quoteMarks`.
void appendEscaped(std::string& out, std::string_view text, bool quoteMarks) {
    out.reserve(out.size() + text.size());
    char escape[12];
    for (std::size_t at = 0; at < text.size();) {
        const Decoded d = decodeAt(text, at);
        // Length 0 has to be tested first, since `character` is then 0 and means nothing. Only one
        // byte is consumed, so decoding resumes right behind it: E2 41 becomes \xe2 followed by A.
        if (d.length == 0 || d.character < 0x20 || d.character == 0x7F) {
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(text[at]));
            out += escape;
            ++at;
            continue;
        }
        if ((d.character >= 0x80 && d.character <= 0x9F) || reordersText(d.character)) {
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(d.character));
            out += escape;
        } else if (quoteMarks && (d.character == '\\' || d.character == '"')) {
            out += '\\';
            out += static_cast<char>(d.character);
        } else {
            out.append(text.substr(at, d.length));
        }
        at += d.length;
    }
}

}  // namespace

std::string quotedName(std::string_view name) {
    std::string out = "\"";
    appendEscaped(out, name, true);
    out += '"';
    return out;
}

// Text already escaped passes through unchanged, because backslashes are left alone and the
// escapes themselves are plain ASCII.
std::string terminalSafe(std::string_view message) {
    std::string out;
    appendEscaped(out, message, false);
    return out;
}

}  // namespace quorvant
