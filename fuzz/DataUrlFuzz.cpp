// Data URL texts as files and agents hand them in: decoding, the media type check and the media
// made from them must agree with one another, and media made from a text write it back unchanged.
#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "core/Json.h"
#include "render/DataUrl.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    const auto mediaType = quorvant::dataUrlMediaType(text);
    const auto decoded = quorvant::decodeDataUrl(text);
    // The medium holds bytes only when its text is exactly what encoding them gives; either way a
    // save writes the text as it came.
    const quorvant::Blob medium = quorvant::mediaFromDataUrl(text);
    QUORVANT_FUZZ_CHECK(medium.str() == text);
    if (!decoded) return 0;

    QUORVANT_FUZZ_CHECK(mediaType && *mediaType == decoded->mimeType);
    const auto viaText = quorvant::mediaBytes(quorvant::Blob(text));
    QUORVANT_FUZZ_CHECK(viaText && viaText->bytes == decoded->bytes && viaText->mimeType == decoded->mimeType);
    const auto viaMedium = quorvant::mediaBytes(medium);
    QUORVANT_FUZZ_CHECK(viaMedium && viaMedium->bytes == decoded->bytes && viaMedium->mimeType == decoded->mimeType);

    // Encoding the bytes again under the same type decodes to the same bytes.
    const auto again = quorvant::decodeDataUrl(quorvant::encodeDataUrl(decoded->bytes, decoded->mimeType));
    QUORVANT_FUZZ_CHECK(again && again->bytes == decoded->bytes && again->mimeType == decoded->mimeType);
    return 0;
}
