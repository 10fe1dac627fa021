// Data URLs, the in-memory form of every image and audio track ("data:" + media type + ";base64," +
// base64 text), and the media-type tables that go with file names and extensions.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <string>
#include <string_view>

#include "core/Json.h"

namespace quorvant {

struct DecodedDataUrl {
    std::string mimeType;
    QByteArray bytes;
    std::string extension;  // from the media type; "bin" for an unknown type
};

// Nothing when the text is not a data URL. A payload without ";base64" is percent-decoded.
std::optional<DecodedDataUrl> decodeDataUrl(const std::string& text);
// The media type of a data URL, checking its form up to the payload; nothing when it is no data URL.
std::optional<std::string_view> dataUrlMediaType(const std::string& text);
std::string encodeDataUrl(const QByteArray& bytes, std::string_view mimeType);
std::string encodeDataUrl(std::string_view bytes, std::string_view mimeType);

// Media as the editor holds them (see Blob): decoded bytes with their media type, the data URL text
// made only when asked for.
Blob mediaFromBytes(std::string mediaType, std::string bytes);
// The medium of a data URL text: held as its bytes when its text comes back exactly so from them,
// otherwise as the text itself (which is then written back unchanged).
Blob mediaFromDataUrl(std::string text);
// The medium's bytes and type: the bytes it holds (not copied: valid while `media` lives), or decoded
// from its text; nothing when the text is no data URL.
std::optional<DecodedDataUrl> mediaBytes(const Blob& media);

// "image/png" → "png"; any other type → "bin" (types compared in lower case).
std::string extensionForMediaType(std::string_view mimeType);
// "Photo.JPG" → "image/jpeg"; any other extension → "application/octet-stream".
std::string mediaTypeForFileName(std::string_view fileName);

// Last component after every "/" and "\" (the whole path when that component is empty).
std::string baseName(std::string_view path);
// The name without its last extension (a final "." followed by characters other than "." and "/").
std::string stem(std::string_view name);

}  // namespace quorvant
