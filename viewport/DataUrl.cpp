/*
 * Splits data URLs into a media type and bytes, builds them again, and maps between media types
 * and file extensions. Decoding takes its extension from the same lookup that callers can use
 * directly. Malformed URLs give no result, while an unknown type or extension falls back to a
 * generic value. The functions share only constant tables, so they can be called in any order.
 */
#include "viewport/DataUrl.h"

#include <QUrl>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace quorvant {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    // The unsigned char parameter matters: std::tolower is undefined for negative values other
    // than EOF, which bytes above 127 can be where char is signed.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Keys must be lower case, because lookups lower only the text they are given.
constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kExtensionByType{{
    {"image/jpeg", "jpg"},
    {"image/png", "png"},
    {"image/webp", "webp"},
    {"image/gif", "gif"},
    {"image/svg+xml", "svg"},
    {"audio/mpeg", "mp3"},
    {"audio/wav", "wav"},
    {"audio/ogg", "ogg"},
    {"audio/mp4", "m4a"},
    {"audio/aac", "aac"},
    {"audio/webm", "webm"},
}};

// Both jpg and jpeg lead to image/jpeg, which maps back to jpg, so a jpeg name does not keep its
// spelling through a round trip.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTypeByExtension{{
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"webp", "image/webp"},
    {"gif", "image/gif"},
    {"svg", "image/svg+xml"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"ogg", "audio/ogg"},
    {"m4a", "audio/mp4"},
    {"aac", "audio/aac"},
    {"webm", "audio/webm"},
}};

}  // namespace

std::optional<DecodedDataUrl> decodeDataUrl(std::string_view text) {
    constexpr std::string_view prefix = "data:";
    if (text.substr(0, prefix.size()) != prefix) return std::nullopt;
    // The first comma ends the header; later ones belong to the payload.
    const std::size_t comma = text.find(',', prefix.size());
    if (comma == std::string_view::npos) return std::nullopt;
    std::string_view header = text.substr(prefix.size(), comma - prefix.size());
    bool base64 = false;
    constexpr std::string_view marker = ";base64";
    // The marker counts only at the header's end: "image/png;base64" leaves "image/png", while
    // "text/plain;charset=utf-8" keeps its semicolon and is refused below.
    if (header.size() >= marker.size() && header.substr(header.size() - marker.size()) == marker) {
        base64 = true;
        header.remove_suffix(marker.size());
    }
    // The media type is one or more characters other than ";" and ",".
    if (header.empty() || header.find(';') != std::string_view::npos) return std::nullopt;

    const std::string_view payload = text.substr(comma + 1);
    DecodedDataUrl out;
    out.mimeType = std::string(header);
    out.extension = extensionForMediaType(header);
    // Borrows the payload's memory without copying, so it must not be used after the caller's text
    // is gone.
    const QByteArray raw = QByteArray::fromRawData(payload.data(), static_cast<qsizetype>(payload.size()));
    if (base64) {
        // Without the abort flag, Qt would skip invalid characters and return altered bytes
        // instead of failing.
        auto decoded = QByteArray::fromBase64Encoding(raw, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) return std::nullopt;
        out.bytes = std::move(decoded.decoded);
    } else {
        out.bytes = QByteArray::fromPercentEncoding(raw);
    }
    return out;
}

std::string encodeDataUrl(const QByteArray& bytes, std::string_view mimeType) {
    const QByteArray b64 = bytes.toBase64();
    std::string out;
    // Reserves room for "data:" (5) and ";base64," (8) with the type and payload, so the appends
    // need no reallocation.
    out.reserve(5 + mimeType.size() + 8 + static_cast<std::size_t>(b64.size()));
    out += "data:";
    out += mimeType;
    out += ";base64,";
    out.append(b64.constData(), static_cast<std::size_t>(b64.size()));
    return out;
}

std::string extensionForMediaType(std::string_view mimeType) {
    const std::string type = lower(mimeType);
    for (const auto& [t, ext] : kExtensionByType) {
        if (t == type) return std::string(ext);
    }
    return "bin";
}

std::string mediaTypeForFileName(std::string_view fileName) {
    const std::size_t dot = fileName.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    // A name ending in a dot gives an empty extension, which matches no entry and gets the
    // fallback.
    const std::string ext = lower(fileName.substr(dot + 1));
    for (const auto& [e, type] : kTypeByExtension) {
        if (e == ext) return std::string(type);
    }
    return "application/octet-stream";
}

std::string baseName(std::string_view path) {
    const std::size_t slash = path.find_last_of("/\\");
    if (slash == std::string_view::npos) return std::string(path);
    const std::string_view last = path.substr(slash + 1);
    // A path ending in a separator, such as "art/", comes back whole, so a non-empty path never
    // gives an empty name.
    return last.empty() ? std::string(path) : std::string(last);
}

std::string stem(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == name.size()) return std::string(name);
    // A slash after the last dot puts that dot in a folder's name: "v1.2/hero" stays whole, while
    // "v1.2/hero.png" becomes "v1.2/hero".
    if (name.substr(dot + 1).find('/') != std::string_view::npos) return std::string(name);
    return std::string(name.substr(0, dot));
}

}  // namespace quorvant
