// Package bytes as they might come from a damaged or hostile file: the reader, the summary of the
// recent-projects list, and putting what was read into a document must fail cleanly or succeed.
#include <QByteArray>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "core/Document.h"
#include "project/Package.h"
#include "project/ProjectDocument.h"

namespace {

void ignoreQtMessages(QtMsgType, const QMessageLogContext&, const QString&) {}

void setUpOnce() {
    // Damaged thumbnails are reported through qWarning; at thousands of runs a second that is noise.
    qInstallMessageHandler(&ignoreQtMessages);
    // Inputs are at most 64 kB, so an entry inflating beyond 32 MB (an archive beyond 64 MB) is a bomb;
    // lower limits refuse it by the same path as the real ones, without gigabytes of memory per run.
    quorvant::testing::setInflateLimits(32LL << 20, 64LL << 20);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = (setUpOnce(), true);
    (void)ready;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    quorvant::MediaRefs refs;
    auto document = quorvant::readDocument(bytes, "fuzz.qvp", &refs);
    if (document) {
        quorvant::Document doc;
        quorvant::load(doc, std::move(*document), std::nullopt, &refs);
        // Writing it out again reads every medium back through the references.
        quorvant::MediaRefs saved;
        (void)quorvant::serialize(doc, &saved);
    }
    (void)quorvant::openedSummary(bytes, "fuzz.qvp", "/fuzz.qvp");
    return 0;
}
