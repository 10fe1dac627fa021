#include "render/DataUrl.h"

#include <QUrl>

extern "C" {
#include <libavutil/base64.h>
}

#include <algorithm>
#include <array>
#include <cctype>
#include <iterator>
#include <limits>
#include <type_traits>
#include <utility>

namespace quorvant {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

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

// FFmpeg's decoder is several times faster than Qt's on the tens of megabytes a project's media
// can hold; Qt's takes over for payloads beyond what FFmpeg's int sizes can address. `Bytes` is
// QByteArray or std::string. `text` must end where a NUL follows it, as the tail of a std::string does.
template <class Bytes>
std::optional<Bytes> decodeBase64Compact(std::string_view text) {
    if (text.size() < static_cast<std::size_t>(std::numeric_limits<int>::max() / 2)) {
        Bytes out;
        out.resize(AV_BASE64_DECODE_SIZE(text.size()));
        const int n = av_base64_decode(reinterpret_cast<uint8_t*>(out.data()), text.data(), static_cast<int>(out.size()));
        // The decoder stops at the first character outside the alphabet; a payload that does not
        // decode to its full length held such a character.
        std::size_t length = text.size();
        for (int i = 0; i < 2 && length > 0 && text[length - 1] == '='; ++i) --length;
        if (n < 0 || length % 4 == 1) return std::nullopt;
        const std::size_t expected = length / 4 * 3 + (length % 4 ? length % 4 - 1 : 0);
        if (static_cast<std::size_t>(n) != expected) return std::nullopt;
        out.resize(n);
        return out;
    }
    const QByteArray raw = QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size()));
    auto decoded = QByteArray::fromBase64Encoding(raw, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    if constexpr (std::is_same_v<Bytes, QByteArray>) return std::move(decoded.decoded);
    else return decoded.decoded.toStdString();
}

bool isAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Base64 as data URLs carry it: line breaks and blanks inside the payload (hand-edited and older files
// wrap it) are not part of the coding and are skipped, as URL readers do.
template <class Bytes>
std::optional<Bytes> decodeBase64(std::string_view text) {
    if (auto decoded = decodeBase64Compact<Bytes>(text)) return decoded;
    if (std::find_if(text.begin(), text.end(), isAsciiSpace) == text.end()) return std::nullopt;
    std::string compact;
    compact.reserve(text.size());
    std::copy_if(text.begin(), text.end(), std::back_inserter(compact), [](char c) { return !isAsciiSpace(c); });
    return decodeBase64Compact<Bytes>(compact);
}

}  // namespace

namespace {
struct DataUrlParts {
    std::string_view mediaType;
    bool base64;
    std::string_view payload;  // ends where the text ends
};

std::optional<DataUrlParts> splitDataUrl(const std::string& text) {
    constexpr std::string_view prefix = "data:";
    const std::string_view view(text);
    if (view.substr(0, prefix.size()) != prefix) return std::nullopt;
    const std::size_t comma = view.find(',', prefix.size());
    if (comma == std::string_view::npos) return std::nullopt;
    std::string_view header = view.substr(prefix.size(), comma - prefix.size());
    bool base64 = false;
    constexpr std::string_view marker = ";base64";
    if (header.size() >= marker.size() && header.substr(header.size() - marker.size()) == marker) {
        base64 = true;
        header.remove_suffix(marker.size());
    }
    // The media type is one or more characters other than ";" and ",".
    if (header.empty() || header.find(';') != std::string_view::npos) return std::nullopt;
    return DataUrlParts{header, base64, view.substr(comma + 1)};
}
}  // namespace

std::optional<std::string_view> dataUrlMediaType(const std::string& text) {
    auto parts = splitDataUrl(text);
    if (!parts) return std::nullopt;
    return parts->mediaType;
}

std::optional<DecodedDataUrl> decodeDataUrl(const std::string& text) {
    const auto parts = splitDataUrl(text);
    if (!parts) return std::nullopt;
    const std::string_view header = parts->mediaType;
    const bool base64 = parts->base64;
    const std::string_view payload = parts->payload;  // ends at text's NUL
    DecodedDataUrl out;
    out.mimeType = std::string(header);
    out.extension = extensionForMediaType(header);
    const QByteArray raw = QByteArray::fromRawData(payload.data(), static_cast<qsizetype>(payload.size()));
    if (base64) {
        auto decoded = decodeBase64<QByteArray>(payload);
        if (!decoded) return std::nullopt;
        out.bytes = std::move(*decoded);
    } else {
        out.bytes = QByteArray::fromPercentEncoding(raw);
    }
    return out;
}

std::string encodeDataUrl(const QByteArray& bytes, std::string_view mimeType) {
    return encodeDataUrl(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), mimeType);
}

std::string encodeDataUrl(std::string_view bytes, std::string_view mimeType) {
    std::string out = "data:";
    out += mimeType;
    out += ";base64,";
    const std::size_t head = out.size();
    const auto size = bytes.size();
    if (size < static_cast<std::size_t>(std::numeric_limits<int>::max() / 2)) {
        // Encoded straight into the text, which av_base64_encode ends with a NUL we then drop.
        out.resize(head + AV_BASE64_SIZE(size));
        av_base64_encode(out.data() + head, static_cast<int>(out.size() - head), reinterpret_cast<const uint8_t*>(bytes.data()),
                         static_cast<int>(size));
        out.resize(out.size() - 1);
    } else {
        const QByteArray b64 = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(size)).toBase64();
        out.append(b64.constData(), static_cast<std::size_t>(b64.size()));
    }
    return out;
}

namespace {

std::string encodeMedia(std::string_view mediaType, std::string_view bytes) { return encodeDataUrl(bytes, mediaType); }

// True when encoding `bytes` again gives `payload` exactly: the standard alphabet with "=" fill, no
// blanks, and no stray bits in the last character (any decoder ignores them; the encoder writes 0).
bool isCanonicalBase64(std::string_view payload, std::size_t decodedSize) {
    if (payload.size() != (decodedSize + 2) / 3 * 4) return false;
    if (payload.empty()) return true;
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::size_t fill = decodedSize % 3 == 0 ? 0 : 3 - decodedSize % 3;
    // Every character: blanks in place of the "=" fill give the same length but not the same text.
    const std::size_t body = payload.size() - fill;
    for (std::size_t i = body; i < payload.size(); ++i) {
        if (payload[i] != '=') return false;
    }
    for (std::size_t i = 0; i < body; ++i) {
        if (alphabet.find(payload[i]) == std::string_view::npos) return false;
    }
    const auto value = alphabet.find(payload[body - 1]);
    const unsigned strayMask = fill == 2 ? 0x0f : fill == 1 ? 0x03 : 0;
    return (value & strayMask) == 0;
}

}  // namespace

Blob mediaFromBytes(std::string mediaType, std::string bytes) {
    return Blob::fromBytes(std::move(mediaType), std::move(bytes), &encodeMedia);
}

Blob mediaFromDataUrl(std::string text) {
    const auto parts = splitDataUrl(text);
    if (!parts || !parts->base64) return Blob(std::move(text));
    auto decoded = decodeBase64<std::string>(parts->payload);
    if (!decoded) return Blob(std::move(text));  // written back as it came, and refused where bytes are needed
    std::string mediaType(parts->mediaType);
    // Text that would not come back the same from the bytes (line-wrapped base64, say) is kept too.
    if (!isCanonicalBase64(parts->payload, decoded->size()))
        return Blob::fromBytes(std::move(mediaType), std::move(*decoded), &encodeMedia, std::move(text));
    return Blob::fromBytes(std::move(mediaType), std::move(*decoded), &encodeMedia);
}

std::optional<DecodedDataUrl> mediaBytes(const Blob& media) {
    if (const std::string* bytes = media.bytes()) {
        DecodedDataUrl out;
        out.mimeType = media.mediaType();
        out.bytes = QByteArray::fromRawData(bytes->data(), static_cast<qsizetype>(bytes->size()));
        out.extension = extensionForMediaType(out.mimeType);
        return out;
    }
    if (media.isNull()) return std::nullopt;
    return decodeDataUrl(media.str());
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
    return last.empty() ? std::string(path) : std::string(last);
}

std::string stem(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == name.size()) return std::string(name);
    if (name.substr(dot + 1).find('/') != std::string_view::npos) return std::string(name);
    return std::string(name.substr(0, dot));
}

}  // namespace quorvant
