// The project package (".qvp"): a ZIP archive with stored entries holding the manifest, the project
// document with its media moved out into asset files, and a thumbnail; and the legacy JSON project
// file, read only. Also the project summaries kept in the recent-projects list.
#pragma once

#include <QByteArray>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Json.h"
#include "core/Records.h"
#include "core/Result.h"

namespace quorvant {

// No single archive entry, nor all entries read from one archive, may inflate beyond these.
inline constexpr long long kMaxEntryBytes = 1LL << 30;
inline constexpr long long kMaxArchiveBytes = 2LL << 30;
// A package's thumbnail is a small picture: a larger entry is skipped as damaged, never inflated.
inline constexpr long long kMaxThumbnailBytes = 16LL << 20;

namespace testing {
// Lowers the inflate limits (tests of damaged archives); negative values restore the defaults.
void setInflateLimits(long long entryBytes, long long archiveBytes);
}  // namespace testing

struct ProjectSummary {
    std::string path;
    std::string name;
    std::string format;  // "package" or "legacy-json"
    std::optional<std::string> projectVersion;
    std::optional<std::string> archiveVersion;
    std::optional<std::string> thumbnailDataUrl;
    std::optional<std::string> updatedAt;

    Json toJson() const;
};

// Media held by reference instead of inline in a document on its way to or from a file: each media
// field holds kMediaRefPrefix followed by an index into `blobs`. Saving and opening this way copy no
// media and make no data URL text of them.
inline constexpr const char* kMediaRefPrefix = "\x01media:";
struct MediaRefs {
    std::vector<Blob> blobs;
    // The medium a media field refers to; null when the field is no reference.
    const Blob* find(const std::string& field) const;
    // Adds the medium; the answer is the field that refers to it.
    std::string add(Blob media);
};

struct WrittenPackage {
    QByteArray bytes;
    QByteArray thumbnailPng;
};

// A package ready to be written: media checked, entry names given, media given as text decoded, the
// thumbnail drawn. Writing it copies no media; it refers to the media of the document and MediaRefs
// it was prepared from, which must outlive it.
class PreparedPackage {
public:
    ~PreparedPackage();
    // The archive's bytes.
    Result<QByteArray> bytes() const;
    // Writes the archive into `fd` from offset 0, without holding it in memory; the answer is its size,
    // or the reason alone (the system's text when a write failed).
    Result<std::uint64_t> writeTo(int fd) const;
    // About how large the archive will be (a little more, never less).
    std::uint64_t sizeHint() const;
    const QByteArray& thumbnailPng() const;

private:
    struct Entries;
    PreparedPackage();
    friend Result<std::unique_ptr<PreparedPackage>> preparePackage(const Json&, std::optional<QByteArray>, const MediaRefs*);
    std::unique_ptr<Entries> entries_;
};

// The package bytes for a document whose media are inline data URLs, or references into `refs`.
// `thumbnailPng`, when given, is the document's picture already rendered (renderThumbnail); a
// document with references must come with its picture.
Result<WrittenPackage> writePackage(const Json& document, std::optional<QByteArray> thumbnailPng = std::nullopt,
                                    const MediaRefs* refs = nullptr);
// The same, ready to be written or streamed into a file. Fails as writePackage does.
Result<std::unique_ptr<PreparedPackage>> preparePackage(const Json& document,
                                                        std::optional<QByteArray> thumbnailPng = std::nullopt,
                                                        const MediaRefs* refs = nullptr);
// The document from package or legacy JSON bytes (by the file name's ending), its media inline as data
// URLs; with `refs`, a package's media are held as bytes in `refs` and the fields refer to them.
Result<Json> readDocument(const QByteArray& bytes, const std::string& fileName, MediaRefs* refs = nullptr);
Result<ProjectSummary> openedSummary(const QByteArray& bytes, const std::string& fileName, const std::string& path);
// `thumbnailPng`, when given, is the picture already rendered for the package.
Result<ProjectSummary> savedSummary(const Json& document, const std::string& path,
                                    const std::optional<QByteArray>& thumbnailPng = std::nullopt);

// Asset entry name parts: the name with runs of anything but ASCII letters, digits, ".", "_" and "-"
// made one "-", cut to kMaxAssetBaseNameLength characters.
inline constexpr std::size_t kMaxAssetBaseNameLength = 100;
std::string cleanAssetBaseName(const std::string& name);
// "YYYY-MM-DDTHH:MM:SS.mmmZ", now.
std::string isoTimestampNow();
bool isLegacyJsonName(const std::string& fileName);

}  // namespace quorvant
