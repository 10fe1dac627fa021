/*
 * Sorts bytes by signature, or by whether they read as text, and words the reason why a file did
 * not open. guessFileKind goes from the definite to the vague: empty, ZIP, the signature table,
 * text, unknown. The two functions that build messages both start from its guess but word it
 * differently, because a ZIP archive is expected of a package and wrong for a JSON project.
 * Neither checks that the file really failed to open; that is for the caller to know first.
 */
#include "project/FileKind.h"

#include <QString>

#include <array>
#include <cstdio>

namespace quorvant {

namespace {

// substr stops at the end of the bytes, so input shorter than the prefix compares unequal and
// needs no length check.
bool startsWith(std::string_view bytes, std::string_view prefix) { return bytes.substr(0, prefix.size()) == prefix; }

bool textLike(std::string_view bytes) {
    // A cut in the middle of a character at the end of the sample is not held against it.
    const std::string_view sample = bytes.substr(0, 512);
    const QString text = QString::fromUtf8(sample.data(), static_cast<qsizetype>(sample.size()));
    // A file holding nothing but a byte order mark arrives here empty and so ends up as Unknown.
    if (text.isEmpty()) return false;
    int replaced = 0;
    for (const QChar c : text) {
        // Qt puts this character where the bytes are not valid UTF-8, so counting it counts
        // decoding errors.
        if (c == QChar::ReplacementCharacter) ++replaced;
        else if (c.unicode() < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
    }
    return replaced <= 1;
}

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

}  // namespace

FileKindGuess guessFileKind(std::string_view bytes) {
    if (bytes.empty()) return {FileKind::Empty, {}};
    if (startsWith(bytes, "PK\x03\x04") || startsWith(bytes, "PK\x05\x06") || startsWith(bytes, "PK\x07\x08"))
        return {FileKind::Zip, "a ZIP archive"};
    struct Signature {
        std::size_t offset;
        std::string_view bytes;
        const char* name;
    };
    // clang-format off
    static constexpr std::array<Signature, 14> signatures{{
        {8, "WAVE", "a WAV sound file"},  // after "RIFF" and the size, checked below
        {8, "WEBP", "a WebP image"},
        {8, "AVI ", "an AVI video"},
        {0, "\x89PNG\r\n\x1a\n", "a PNG image"},
        {0, "\xff\xd8\xff", "a JPEG image"},
        {0, "GIF87a", "a GIF image"},
        {0, "GIF89a", "a GIF image"},
        {0, "%PDF-", "a PDF document"},
        {0, "\x1a\x45\xdf\xa3", "a WebM (or Matroska) video"},
        {4, "ftyp", "an MP4 (or QuickTime) video"},
        {0, "ID3", "an MP3 sound file"},
        {0, "OggS", "an Ogg sound file"},
        {0, "fLaC", "a FLAC sound file"},
        {0, "RIFF", "a RIFF file"},
    }};
    // clang-format on
    for (const Signature& s : signatures) {
        // The rows at offset 8 count only inside a RIFF file: "RIFF", four size bytes, then "WAVE"
        // is a WAV. The first match wins, so the bare "RIFF" row must stay after them, or it would
        // claim every WAV.
        if (s.offset == 8 && !startsWith(bytes, "RIFF")) continue;
        // substr throws when the offset lies past the end, so the size is tested first: a 3-byte
        // file never reaches "ftyp" at offset 4.
        if (bytes.size() >= s.offset && startsWith(bytes.substr(s.offset), s.bytes)) return {FileKind::Known, s.name};
    }
    std::string_view text = bytes;
    // The mark is not among the blanks skipped below, so left in place it would hide the opening
    // brace.
    if (startsWith(text, "\xef\xbb\xbf")) text.remove_prefix(3);
    if (textLike(text)) {
        const auto first = text.find_first_not_of(" \t\r\n");
        // Only the first character decides, nothing is parsed: "[notes] buy milk" counts as JSON
        // text too. Text of blanks alone has no such character and is plain text.
        if (first != std::string_view::npos && (text[first] == '{' || text[first] == '['))
            return {FileKind::JsonText, "JSON text"};
        return {FileKind::Text, "plain text"};
    }
    return {FileKind::Unknown, {}};
}

std::string leadingBytesHex(std::string_view bytes, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size() && i < count; ++i) {
        char hex[4];
        // Without the cast, a signed char such as 0x89 would be widened to a negative int and
        // print as more than two digits.
        std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(bytes[i]));
        if (!out.empty()) out += ' ';
        out += hex;
    }
    return out;
}

std::string notAProjectPackage(std::string_view bytes, const std::string& fileName) {
    const FileKindGuess guess = guessFileKind(bytes);
    const std::string name = quoted(fileName);
    switch (guess.kind) {
    case FileKind::Empty: return name + " is empty (0 bytes): it is not a Quorvant project";
    case FileKind::Zip: {
        // The entry names of a package sit in the archive's local headers: a package cut short shows them.
        const bool ours = bytes.find("manifest.json") != std::string_view::npos ||
                          bytes.find("project.json") != std::string_view::npos;
        const std::string size = std::to_string(bytes.size());
        if (ours)
            return name + " is a damaged Quorvant project: its archive is cut short or broken (" + size +
                   " bytes are there), so nothing in it can be read";
        return name +
               " is damaged or not a Quorvant project: it begins as a ZIP archive, but the archive is cut short or broken (" +
               size + " bytes are there)";
    }
    case FileKind::JsonText:
        return name +
               " is not a Quorvant project package: it holds JSON text (a package is a ZIP archive; a project saved as JSON "
               "opens under a name ending in .json)";
    case FileKind::Text: return name + " is not a Quorvant project: it holds plain text";
    case FileKind::Known: return name + " is not a Quorvant project: its first bytes are those of " + guess.name;
    // Leaves the switch for the last sentence, which shows the bytes themselves because there is
    // no name for them.
    case FileKind::Unknown: break;
    }
    return name + " is not a Quorvant project: its first bytes (" + leadingBytesHex(bytes) +
           ") are not those of a project package";
}

std::string notALegacyProject(std::string_view bytes, const std::string& fileName) {
    const FileKindGuess guess = guessFileKind(bytes);
    const std::string name = quoted(fileName);
    switch (guess.kind) {
    case FileKind::Zip:
        return name +
               " is not a JSON project: it is a ZIP archive (a Quorvant project package opens under a name ending in .qvp)";
    case FileKind::Known: return name + " is not a Quorvant project: its first bytes are those of " + guess.name;
    case FileKind::Unknown:
        return name + " is not a Quorvant project: its first bytes (" + leadingBytesHex(bytes) + ") are not text";
    // These give an empty string, on which parseLegacyProject keeps the JSON parser's own message.
    case FileKind::Empty:
    case FileKind::JsonText:
    case FileKind::Text: break;
    }
    return {};
}

}  // namespace quorvant
