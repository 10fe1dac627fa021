// Legacy JSON project files: any text opens as a project or is refused, and once opened the project
// saves to a document that opens back to itself (a second save writes the same document).
#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "FuzzCheck.h"
#include "core/Document.h"
#include "project/Package.h"
#include "project/ProjectDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    auto document = quorvant::readDocument(bytes, "fuzz.json", nullptr);
    if (!document) return 0;

    quorvant::Document doc;
    quorvant::load(doc, std::move(*document), std::nullopt);
    const quorvant::Json saved = quorvant::serialize(doc);

    // Repairs and defaults happen on the first load; what was saved then must come back unchanged.
    // Compared as text: that is what a file holds, and it writes NaN and infinities as null alike.
    quorvant::Document reopened;
    quorvant::load(reopened, saved, std::nullopt);
    QUORVANT_FUZZ_CHECK(quorvant::serialize(reopened).dump() == saved.dump());
    return 0;
}
