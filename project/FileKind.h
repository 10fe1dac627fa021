// What a file that does not open as a project is, told from its first bytes, so that the error can
// say "its first bytes are those of a WAV sound file" instead of a ZIP reader's "Not a zip archive".
#pragma once

#include <string>
#include <string_view>

namespace quorvant {

enum class FileKind {
    Empty,
    Zip,       // begins with a ZIP entry or end record ("PK\3\4", "PK\5\6", "PK\7\8")
    JsonText,  // text whose first character (after blanks) opens an object or a list
    Text,      // other text: UTF-8 without control characters
    Known,     // another format with a well-known signature (a picture, a sound, a document, …)
    Unknown    // bytes of no kind recognised
};

struct FileKindGuess {
    FileKind kind = FileKind::Unknown;
    std::string name;  // for Known: "a WAV sound file", "a PNG image", …
};

FileKindGuess guessFileKind(std::string_view bytes);

// Up to the first `count` bytes in hex: "4D 5A 90 00".
std::string leadingBytesHex(std::string_view bytes, std::size_t count = 8);

// Why bytes that do not open as a ZIP archive are no project package: ""song.qvp" is not a Quorvant
// project: its first bytes are those of a WAV sound file", or, for a ZIP archive cut short, ""walk.qvp"
// is a damaged Quorvant project: …".
std::string notAProjectPackage(std::string_view bytes, const std::string& fileName);
// Why bytes that do not parse as JSON are no legacy project file, when they are plainly something
// else (a package, a picture, …); empty when they are text (the parser's message says more then).
std::string notALegacyProject(std::string_view bytes, const std::string& fileName);

}  // namespace quorvant
