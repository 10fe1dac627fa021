#include "project/Package.h"

#include <QDateTime>
#include <QFileInfo>
#include <QtDebug>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/QuotedName.h"
#include "host/ProjectFileCommands.h"
#include "project/FileKind.h"
#include "project/Thumbnail.h"
#include "project/ZipArchive.h"
#include "render/DataUrl.h"
#include "render/ImageCache.h"

namespace quorvant {

namespace {

using jsonread::member;

// "Invalid data URL in project asset: attachment "arm" of slot 3".
std::string invalidDataUrl(const std::string& owner) { return "Invalid data URL in project asset: " + owner; }

// Variables instead of the constants themselves, so that setInflateLimits can replace the first
// two while running; the thumbnail limit has no setter here.
long long gMaxEntryBytes = kMaxEntryBytes;
long long gMaxArchiveBytes = kMaxArchiveBytes;
long long gMaxThumbnailBytes = kMaxThumbnailBytes;

// Images and sounds come compressed in their own formats: an asset entry that inflates past 16 MiB
// from a 32nd of that or less is no real medium (a ZIP bomb), and saving it would write it out whole.
constexpr long long kMaxInflatingAsset = 16LL << 20;
constexpr zip_uint64_t kMaxAssetInflation = 32;

// The manifest is a few lines of JSON.
constexpr long long kMaxManifestBytes = 1 << 20;

constexpr const char* kArchiveTooLarge =
    "Project archive is too large: its assets inflate to more than the 2 GiB a project may hold";

// A value of another type, such as the number 2 where a version text is expected, counts as absent
// and not as an error.
std::optional<std::string> optionalText(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    return std::nullopt;
}

// The parameter is unsigned char because tolower is undefined for negative values, which a plain
// char holds for non-ASCII bytes on many platforms.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Invalid UTF-8 is written as the replacement character. With the default handler dump would
// throw, and one bad name would stop the whole save.
std::string dumpIndented(const Json& j) { return j.dump(2, ' ', false, Json::error_handler_t::replace); }

// ---- ZIP reading ----

// A package's archive read within the limits of a project: each entry's, and all entries' together.
class PackageReader {
public:
    explicit PackageReader(const QByteArray& bytes) : zip_(bytes) {}

    bool ok() const { return zip_.ok(); }
    std::pair<std::vector<std::string>, zip_int64_t> entryNames(std::size_t count) const { return zip_.entryNames(count); }
    bool has(const std::string& name) const { return zip_.has(name); }

    // The size an entry says it inflates to (checked again as it is read) and the bytes it takes in the
    // archive; nothing when it does not exist.
    struct EntrySize {
        zip_uint64_t inflated = 0;
        zip_uint64_t stored = 0;
    };
    Result<std::optional<EntrySize>> declaredSize(const std::string& name) {
        const auto entry = find(name);
        if (!entry) return Error{entry.error()};
        if (!*entry) return std::optional<EntrySize>();
        return std::optional<EntrySize>(EntrySize{(*entry)->inflated, (*entry)->stored});
    }
    long long inflated() const { return inflated_; }

    // Nothing when the entry does not exist; an error when it cannot be read or is larger than
    // `maxBytes` (by default the limit of any entry). The size is checked before anything is inflated.
    Result<std::optional<std::string>> read(const std::string& name, long long maxBytes = -1) {
        const auto entry = find(name);
        if (!entry) return Error{entry.error()};
        if (!*entry) return std::optional<std::string>();
        if (maxBytes < 0 || maxBytes > gMaxEntryBytes) maxBytes = gMaxEntryBytes;
        const zip_uint64_t size = (*entry)->inflated;
        if (size > static_cast<zip_uint64_t>(maxBytes) || inflated_ + static_cast<long long>(size) > gMaxArchiveBytes)
            return Error{"Project archive entry is too large: " + terminalSafe(name)};
        ZipReader::Read read = zip_.read(**entry);
        if (read.failure == ZipReader::ReadFailure::Unreadable) return Error{unreadable(name, read.reason)};
        if (!read) return Error{"Project archive entry is damaged: " + terminalSafe(name)};
        inflated_ += static_cast<long long>(size);
        return std::optional<std::string>(std::move(read.bytes));
    }

private:
    static std::string unreadable(const std::string& name, const std::string& reason) {
        return "Could not read project archive entry " + terminalSafe(name) + ": " + reason;
    }
    Result<std::optional<ZipReader::Entry>> find(const std::string& name) const {
        const auto index = zip_.find(name);
        if (!index) return std::optional<ZipReader::Entry>();
        auto entry = zip_.entry(*index);
        if (!entry) return Error{unreadable(name, entry.error())};
        return std::optional<ZipReader::Entry>(std::move(*entry));
    }

    ZipReader zip_;
    long long inflated_ = 0;
};

Result<Json> parseJson(std::string_view bytes, const std::string& what) {
    auto parsed = parseJsonText(bytes);
    if (!parsed) return Error{"Could not parse " + terminalSafe(what) + ": " + parsed.error()};
    return std::move(*parsed);
}

// A legacy project file's document; bytes that are plainly no JSON (a package, a picture) say so.
Result<Json> parseLegacyProject(std::string_view bytes, const std::string& fileName) {
    auto parsed = parseJson(bytes, "project file");
    if (parsed) return parsed;
    if (std::string kind = notALegacyProject(bytes, fileName); !kind.empty()) return Error{std::move(kind)};
    return parsed;
}

// A ZIP archive that opened but holds neither a manifest nor a project: no package at all.
std::string notAPackageArchive(const PackageReader& zip, const std::string& fileName) {
    const auto [names, all] = zip.entryNames(5);
    std::string held;
    for (const std::string& n : names) held += (held.empty() ? "" : ", ") + n;
    if (all > static_cast<zip_int64_t>(names.size()))
        held += " and " + std::to_string(all - static_cast<zip_int64_t>(names.size())) + " more";
    return "\"" + fileName + "\" is not a Quorvant project: it is a ZIP archive without manifest.json or project.json (" +
           (held.empty() ? std::string("it is empty") : "it holds " + held) + ")";
}

}  // namespace

namespace testing {
// A negative number restores that limit's default, so a test can undo its change with -1 for both.
void setInflateLimits(long long entryBytes, long long archiveBytes) {
    gMaxEntryBytes = entryBytes < 0 ? kMaxEntryBytes : entryBytes;
    gMaxArchiveBytes = archiveBytes < 0 ? kMaxArchiveBytes : archiveBytes;
}
}  // namespace testing

Json ProjectSummary::toJson() const {
    Json j = Json::object();
    j["path"] = path;
    j["name"] = name;
    j["format"] = format;
    j["projectVersion"] = JsonBuilder::toJson(projectVersion);
    j["archiveVersion"] = JsonBuilder::toJson(archiveVersion);
    j["thumbnailDataUrl"] = JsonBuilder::toJson(thumbnailDataUrl);
    j["updatedAt"] = JsonBuilder::toJson(updatedAt);
    return j;
}

std::string isoTimestampNow() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString(); }

namespace {

// When the file was last written, as the file system has it (the time a project browser shows for a
// file, the same however often it is opened); the fallback when the file cannot be asked.
std::optional<std::string> fileTimestamp(const std::string& path, std::optional<std::string> fallback) {
    const QFileInfo info(QString::fromStdString(path));
    // A missing file gives an invalid time, which leads to the fallback below, as does a file
    // whose time cannot be told.
    const QDateTime modified = info.exists() ? info.lastModified().toUTC() : QDateTime();
    if (!modified.isValid()) return fallback;
    return modified.toString(Qt::ISODateWithMs).toStdString();
}

}  // namespace

// Decides by name alone, ignoring case: "WALK.JSON" is plain JSON whatever it contains. The length
// test comes first because size() - 5 would wrap around for a shorter name.
bool isLegacyJsonName(const std::string& fileName) {
    const std::string l = lower(fileName);
    return l.size() >= 5 && l.compare(l.size() - 5, 5, ".json") == 0;
}

// For example, " Left  Arm (2) " is trimmed, becomes "Left-Arm-2-" and ends as "Left-Arm-2".
// Different names can give the same result, so the caller adds a number to keep entries apart.
std::string cleanAssetBaseName(const std::string& name) {
    // Trim spaces, turn runs of anything but ASCII letters, digits, ".", "_" and "-" into one "-",
    // collapse "-" runs, drop "-" at both ends.
    const auto first = name.find_first_not_of(' ');
    const auto last = name.find_last_not_of(' ');
    const std::string trimmed = first == std::string::npos ? "" : name.substr(first, last - first + 1);
    std::string out;
    for (unsigned char c : trimmed) {
        // isalnum depends on the locale and might accept bytes above 0x7F; the second test keeps
        // the parts of multi-byte characters out.
        const bool allowed = std::isalnum(c) != 0 && c < 0x80;
        const char ch = (allowed || c == '.' || c == '_' || c == '-') ? static_cast<char>(c) : '-';
        if (ch == '-' && !out.empty() && out.back() == '-') continue;
        out += ch;
    }
    while (!out.empty() && out.front() == '-') out.erase(out.begin());
    while (!out.empty() && out.back() == '-') out.pop_back();
    // A ZIP entry name is at most 65,535 bytes, and long names help nobody: the record keeps its name.
    if (out.size() > kMaxAssetBaseNameLength) {
        // The text is plain ASCII by now, so cutting at a byte cannot split a character. The cut
        // may leave a "-" at the end, which is why the ends are trimmed once more.
        out.resize(kMaxAssetBaseNameLength);
        while (!out.empty() && out.back() == '-') out.pop_back();
    }
    return out.empty() ? "asset" : out;
}

// Anything but the prefix followed by the index of a stored blob gives null, which callers take to
// mean that the field holds ordinary text. The pointer goes into the vector, so a later add() may
// invalidate it.
const Blob* MediaRefs::find(const std::string& field) const {
    const std::string_view prefix = kMediaRefPrefix;
    if (field.size() <= prefix.size() || field.compare(0, prefix.size(), prefix) != 0) return nullptr;
    const auto index = jsonread::integerKey(std::string_view(field).substr(prefix.size()));
    if (!index || *index < 0 || static_cast<std::size_t>(*index) >= blobs.size()) return nullptr;
    return &blobs[static_cast<std::size_t>(*index)];
}

// The reference is the prefix plus the blob's position, starting at 0. References stay valid as
// long as blobs are neither removed nor reordered.
std::string MediaRefs::add(Blob media) {
    blobs.push_back(std::move(media));
    return std::string(kMediaRefPrefix) + std::to_string(blobs.size() - 1);
}

namespace {

// One asset entry of a package being written.
struct PackageAsset {
    std::string name;
    std::string owner;        // the first record that uses it, for messages
    // This view borrows memory from the caller's media. The prepared package keeps using it, so
    // those media must live until the last archive has been written.
    std::string_view bytes;   // the medium's own bytes, when it holds them
    const std::string* text;  // otherwise its data URL, decoded into `decoded`
    QByteArray decoded;
    // Text media have no bytes until preparePackage has decoded them; before that this returns an
    // empty view for them.
    std::string_view data() const {
        return text ? std::string_view(decoded.constData(), static_cast<std::size_t>(decoded.size())) : bytes;
    }
};

std::string_view viewOf(const QByteArray& b) { return std::string_view(b.constData(), static_cast<std::size_t>(b.size())); }

// The manifest of a package written now.
Json packageManifest(const Json& document) {
    Json manifest = Json::object();
    manifest["app"] = "Quorvant";
    manifest["version"] = member(document, "version");
    manifest["format"] = "project-archive";
    manifest["archiveVersion"] = "2.0";
    manifest["projectFile"] = "project.json";
    manifest["assetsDir"] = "assets";
    manifest["thumbnailFile"] = "thumbnails/preview.png";
    manifest["createdAt"] = isoTimestampNow();
    return manifest;
}

// A media field's text as the package writes it when it is no asset: a reference to empty media as
// what it stands for, anything else as it is.
Json plainField(const Json& value, const MediaRefs* refs) {
    if (const Blob* ref = refs && value.is_string() ? refs->find(value.get_ref<const std::string&>()) : nullptr)
        return ref->isNull() ? Json(nullptr) : Json(ref->str());
    return value;
}

// The asset entries of a package being prepared, in order of first use: each distinct medium once,
// however many records share it. Media can be tens of megabytes: held bytes are stored as they are,
// never copied; media given as text are decoded once all entry names are known (decodeAssetTexts).
class PackageAssets {
public:
    struct Medium {
        std::string_view type;     // with held bytes; empty for a text
        std::string_view content;  // the bytes, or the whole data URL text
        bool operator==(const Medium&) const = default;
    };
    using Found = std::pair<Medium, const std::string*>;  // the medium, and its text when it is one

    PackageAssets(std::vector<PackageAsset>& assets, const MediaRefs* refs) : assets_(assets), refs_(refs) {}

    const MediaRefs* refs() const { return refs_; }

    // The media field's medium: a referenced one, or its own text; nothing for absent or empty media.
    std::optional<Found> mediumOf(const Json& v) const {
        if (!v.is_string()) return std::nullopt;
        const std::string& field = v.get_ref<const std::string&>();
        if (const Blob* blob = refs_ ? refs_->find(field) : nullptr) {
            if (blob->isEmpty()) return std::nullopt;
            if (const std::string* bytes = blob->bytes()) return Found{Medium{blob->mediaType(), *bytes}, nullptr};
            return Found{Medium{{}, blob->str()}, &blob->str()};
        }
        if (field.empty()) return std::nullopt;
        return Found{Medium{{}, field}, &field};
    }

    // The entry that stores a medium: the first use makes it, later uses share it. Nothing when its text
    // is no data URL.
    std::optional<std::string> entryFor(const Found& medium, const std::string& base, const std::string& owner) {
        if (auto it = entryByMedium_.find(medium.first); it != entryByMedium_.end()) return it->second;
        std::string_view type = medium.first.type;
        if (medium.second) {
            const auto textType = dataUrlMediaType(*medium.second);
            if (!textType) return std::nullopt;
            type = *textType;
        }
        char number[16];
        std::snprintf(number, sizeof number, "%04d", static_cast<int>(assets_.size()) + 1);
        std::string name = std::string("assets/") + number + "-" + cleanAssetBaseName(base) + "." + extensionForMediaType(type);
        assets_.push_back(
            PackageAsset{name, owner, medium.second ? std::string_view() : medium.first.content, medium.second, {}});
        entryByMedium_.emplace(medium.first, name);
        return name;
    }

private:
    struct MediumHash {
        std::size_t operator()(const Medium& m) const {
            return LargeTextHash{}(m.content) ^ (std::hash<std::string_view>{}(m.type) << 1);
        }
    };
    std::vector<PackageAsset>& assets_;
    const MediaRefs* refs_;
    std::unordered_map<Medium, std::string, MediumHash> entryByMedium_;
};

// The name an audio track's asset takes after: its file name, or "audio-track".
std::string audioBaseName(const Json& record) {
    const Json& audioName = member(record, "audioName");
    return audioName.is_string() && !audioName.get_ref<const std::string&>().empty() ? audioName.get<std::string>()
                                                                                     : "audio-track";
}

// The attachments, each image an asset named in `assetPath`.
Result<Json> packagedAttachments(const Json& document, PackageAssets& media) {
    Json attachments = Json::array();
    const Json& list = member(document, "attachments");
    if (!list.is_array()) return attachments;
    const MediaRefs* refs = media.refs();
    for (const Json& a : list) {
        const auto data = media.mediumOf(member(a, "imageData"));
        if (!data) {
            const Blob* empty = refs && member(a, "imageData").is_string()
                                    ? refs->find(member(a, "imageData").get_ref<const std::string&>())
                                    : nullptr;
            if (empty) {
                // A reference to empty media is written as what it stands for.
                Json plain = a;
                plain["imageData"] = empty->isNull() ? Json(nullptr) : Json(empty->str());
                attachments.push_back(std::move(plain));
            } else {
                attachments.push_back(a);
            }
            continue;
        }
        const Json& slotId = member(a, "slotId");
        const Json& nameJson = member(a, "name");
        const std::string name = nameJson.is_string() && !nameJson.get_ref<const std::string&>().empty()
                                     ? nameJson.get<std::string>()
                                     : "attachment";
        const std::string slotText = slotId.is_string() ? slotId.get<std::string>()
                                     : slotId.is_null() ? "undefined"
                                                        : slotId.dump();
        // Named in messages: cut, so a name of megabytes makes no message of megabytes.
        const auto cut = [](const std::string& text) { return text.size() > 60 ? text.substr(0, 60) + "..." : text; };
        const std::string owner = "attachment " + Json(cut(name)).dump(-1, ' ', false, Json::error_handler_t::replace) +
                                  " of slot " + cut(slotText);
        auto entry = media.entryFor(*data, slotText + "-" + name, owner);
        if (!entry) return Error{invalidDataUrl(owner)};
        Json rewritten = Json::object();
        for (const auto& [key, value] : a.items()) {
            if (key == "imageData") rewritten["assetPath"] = *entry;
            else rewritten[key] = value;
        }
        attachments.push_back(std::move(rewritten));
    }
    return attachments;
}

// The assets of the document's own background image and audio track (the first clip's).
struct DocumentMedia {
    std::optional<std::string> background;
    std::optional<std::string> audio;
};
Result<DocumentMedia> packagedDocumentMedia(const Json& document, PackageAssets& media) {
    DocumentMedia entries;
    if (const auto bg = media.mediumOf(member(document, "backgroundImage"))) {
        entries.background = media.entryFor(*bg, "background", "the background image");
        if (!entries.background) return Error{invalidDataUrl("the background image")};
    }
    if (const auto audio = media.mediumOf(member(document, "audioData"))) {
        entries.audio = media.entryFor(*audio, audioBaseName(document), "the audio track");
        if (!entries.audio) return Error{invalidDataUrl("the audio track")};
    }
    return entries;
}

// The clips, the other clips' audio tracks assets like the first clip's, after it.
Result<Json> packagedClips(const Json& clipList, PackageAssets& media) {
    Json clips = Json::array();
    if (!clipList.is_array()) return clips;
    for (const Json& clip : clipList) {
        Json rewritten = Json::object();
        const auto audio = media.mediumOf(member(clip, "audioData"));
        std::optional<std::string> entry;
        if (audio) {
            const Json& clipName = member(clip, "name");
            const std::string owner = "the audio track of clip " +
                                      (clipName.is_string() ? Json(clipName).dump(-1, ' ', false, Json::error_handler_t::replace)
                                                            : std::string("?"));
            entry = media.entryFor(*audio, audioBaseName(clip), owner);
            if (!entry) return Error{invalidDataUrl(owner)};
        }
        if (!clip.is_object()) {
            clips.push_back(clip);
            continue;
        }
        for (const auto& [key, value] : clip.items()) {
            if (key == "audioData" && entry) rewritten[key] = nullptr;
            else rewritten[key] = plainField(value, media.refs());
        }
        if (entry) rewritten["audioAssetPath"] = *entry;
        clips.push_back(std::move(rewritten));
    }
    return clips;
}

// project.json: the document with its media as the asset paths above, in the document's order.
Json packagedProject(const Json& document, Json attachments, Json clips, const DocumentMedia& entries, const MediaRefs* refs) {
    Json project = Json::object();
    const bool clipList = member(document, "clips").is_array();
    for (const auto& [key, value] : document.items()) {
        if (key == "attachments") project[key] = std::move(attachments);
        else if (key == "clips" && clipList) project[key] = std::move(clips);
        else if ((key == "backgroundImage" && entries.background) || (key == "audioData" && entries.audio))
            project[key] = nullptr;
        else project[key] = plainField(value, refs);  // empty media, as it stands
    }
    if (entries.background) project["backgroundAssetPath"] = *entries.background;
    if (entries.audio) project["audioAssetPath"] = *entries.audio;
    return project;
}

// Decodes the assets given as data URL text, in parallel; the first that is no data URL is refused.
Status decodeAssetTexts(std::vector<PackageAsset>& assets) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> invalid{false};
    std::vector<char> failed(assets.size(), 0);  // one slot per asset: each is written by one thread
    auto decodeAssets = [&] {
        for (std::size_t i = next++; i < assets.size() && !invalid; i = next++) {
            if (!assets[i].text) continue;
            auto decoded = decodeDataUrl(*assets[i].text);
            if (decoded) {
                assets[i].decoded = std::move(decoded->bytes);
            } else {
                failed[i] = 1;
                invalid = true;
            }
        }
    };
    std::size_t toDecode = 0;
    for (const PackageAsset& a : assets) toDecode += a.text ? 1 : 0;
    std::vector<std::thread> workers;
    const unsigned helpers = std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()) - 1, toDecode);
    for (unsigned i = 0; i < helpers; ++i) workers.emplace_back(decodeAssets);
    decodeAssets();
    for (std::thread& t : workers) t.join();
    if (invalid) {
        for (std::size_t i = 0; i < assets.size(); ++i) {
            if (failed[i]) return Error{invalidDataUrl(assets[i].owner)};
        }
    }
    return ok();
}

}  // namespace

struct PreparedPackage::Entries {
    std::vector<PackageAsset> assets;
    QByteArray manifest;
    QByteArray project;
    QByteArray thumbnailPng;

    // Each entry costs its bytes plus a local header and a central-directory record.
    qsizetype archiveSize() const {
        qsizetype size = manifest.size() + project.size() + thumbnailPng.size() + 4096;
        for (const PackageAsset& a : assets) size += static_cast<qsizetype>(a.data().size() + 2 * a.name.size() + 128);
        return size;
    }
    // The entries in their order; false (with the reason in `zip`) when the archive cannot be made.
    bool write(ZipWriter& zip) const {
        if (!assets.empty()) zip.addDirectory("assets/");
        for (const PackageAsset& a : assets) zip.addFile(a.name, a.data());
        zip.addFile("manifest.json", viewOf(manifest));
        zip.addFile("project.json", viewOf(project));
        zip.addDirectory("thumbnails/");
        zip.addFile("thumbnails/preview.png", viewOf(thumbnailPng));
        return zip.finish();
    }
};

PreparedPackage::PreparedPackage() : entries_(std::make_unique<Entries>()) {}
// Defined here and not in the header because destroying the unique_ptr needs the complete Entries
// type.
PreparedPackage::~PreparedPackage() = default;

const QByteArray& PreparedPackage::thumbnailPng() const { return entries_->thumbnailPng; }

// Builds the archive anew on each call from the stored entries and leaves them unchanged, so it
// can be repeated or combined with writeTo.
Result<QByteArray> PreparedPackage::bytes() const {
    BufferSink sink(entries_->archiveSize());
    ZipWriter zip(sink);
    if (!entries_->write(zip)) return Error{"Could not write project archive: " + zip.error()};
    return sink.take();
}

// Writes through the descriptor instead of building the archive in memory first. Its error lacks
// the opening words that bytes() adds, so the caller has to supply the context.
Result<std::uint64_t> PreparedPackage::writeTo(int fd) const {
    FileSink sink(fd);
    ZipWriter zip(sink);
    if (!entries_->write(zip)) return Error{zip.error()};
    return static_cast<std::uint64_t>(sink.bytesWritten());
}

std::uint64_t PreparedPackage::sizeHint() const { return static_cast<std::uint64_t>(entries_->archiveSize()); }

// Does both steps in one call, so the borrowed media need to live just until it returns.
Result<WrittenPackage> writePackage(const Json& document, std::optional<QByteArray> thumbnailPng, const MediaRefs* refs) {
    auto prepared = preparePackage(document, std::move(thumbnailPng), refs);
    if (!prepared) return Error{prepared.error()};
    auto bytes = (*prepared)->bytes();
    if (!bytes) return Error{bytes.error()};
    return WrittenPackage{std::move(*bytes), (*prepared)->thumbnailPng()};
}

Result<std::unique_ptr<PreparedPackage>> preparePackage(const Json& document, std::optional<QByteArray> thumbnailPng,
                                                        const MediaRefs* refs) {
    auto prepared = std::unique_ptr<PreparedPackage>(new PreparedPackage);
    std::vector<PackageAsset>& assets = prepared->entries_->assets;
    const Json manifest = packageManifest(document);
    // The assets in order of first use: the attachments' images, the background and audio track, the
    // other clips' audio tracks.
    PackageAssets media(assets, refs);
    auto attachments = packagedAttachments(document, media);
    if (!attachments) return Error{attachments.error()};
    const auto documentMedia = packagedDocumentMedia(document, media);
    if (!documentMedia) return Error{documentMedia.error()};
    auto clips = packagedClips(member(document, "clips"), media);
    if (!clips) return Error{clips.error()};
    const Json project = packagedProject(document, std::move(*attachments), std::move(*clips), *documentMedia, refs);
    if (const Status decoded = decodeAssetTexts(assets); !decoded) return Error{decoded.error()};

    if (!thumbnailPng) {
        auto rendered = renderThumbnail(document);
        if (!rendered) return Error{rendered.error()};
        thumbnailPng = std::move(*rendered);
    }

    prepared->entries_->manifest = QByteArray::fromStdString(dumpIndented(manifest));
    prepared->entries_->project = QByteArray::fromStdString(dumpIndented(project));
    prepared->entries_->thumbnailPng = std::move(*thumbnailPng);
    return prepared;
}

Result<Json> readDocument(const QByteArray& bytes, const std::string& fileName, MediaRefs* refs) {
    const std::string_view all(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    if (isLegacyJsonName(fileName)) return parseLegacyProject(all, fileName);

    // An empty file opens as an empty ZIP archive: it is told apart first.
    if (bytes.isEmpty()) return Error{notAProjectPackage(all, fileName)};
    PackageReader zip(bytes);
    if (!zip.ok()) return Error{notAProjectPackage(all, fileName)};
    if (!zip.has("manifest.json") && !zip.has("project.json")) return Error{notAPackageArchive(zip, fileName)};
    std::string projectFile = "project.json";
    auto manifestBytes = zip.read("manifest.json", kMaxManifestBytes);
    if (!manifestBytes) return Error{manifestBytes.error()};
    if (*manifestBytes) {
        auto manifest = parseJson(**manifestBytes, "manifest.json");
        if (!manifest) return Error{manifest.error()};
        if (auto file = optionalText(member(*manifest, "projectFile"))) projectFile = *file;
    }
    auto projectBytes = zip.read(projectFile);
    if (!projectBytes) return Error{projectBytes.error()};
    if (!*projectBytes) return Error{"Project archive is missing project.json"};
    auto parsed = parseJson(**projectBytes, projectFile);
    if (!parsed) return Error{parsed.error()};
    Json document = std::move(*parsed);
    if (!document.is_object()) return Error{"Could not parse " + terminalSafe(projectFile) + ": not a JSON object"};

    // Each asset entry is read once however many records share it. With `refs` it becomes a medium
    // held as its bytes and the records refer to it; without, the records get its data URL text (copied
    // only for the uses after the first, and moved into the last one).
    std::unordered_map<std::string, int> usesLeft;
    auto countUse = [&](const Json& v) {
        if (v.is_string()) usesLeft[v.get<std::string>()] += 1;
    };
    if (const Json& list = member(document, "attachments"); list.is_array()) {
        for (const Json& a : list) countUse(member(a, "assetPath"));
    }
    countUse(member(document, "backgroundAssetPath"));
    countUse(member(document, "audioAssetPath"));
    if (const Json& list = member(document, "clips"); list.is_array()) {
        for (const Json& clip : list) countUse(member(clip, "audioAssetPath"));
    }
    // All the assets together must fit the archive's limit: checked on the sizes the entries declare,
    // before any of them is inflated (each is checked again as it is read).
    long long assetBytes = 0;
    for (const auto& [path, uses] : usesLeft) {
        auto size = zip.declaredSize(path);
        if (!size) return Error{size.error()};
        if (!*size) continue;  // missing: reported when it is needed
        const auto [inflated, stored] = **size;
        if (inflated > static_cast<zip_uint64_t>(gMaxEntryBytes))
            return Error{"Project archive entry is too large: " + terminalSafe(path)};
        if (inflated > static_cast<zip_uint64_t>(kMaxInflatingAsset) && inflated / kMaxAssetInflation > stored)
            return Error{"Project archive asset " + terminalSafe(path) + " is refused: it inflates to " +
                         std::to_string(inflated >> 20) + " MiB from " + std::to_string(stored >> 10) + " KiB, more than " +
                         std::to_string(kMaxAssetInflation) +
                         " times its size in the archive (saved again, it would take all of that)"};
        assetBytes += static_cast<long long>(inflated);
        if (zip.inflated() + assetBytes > gMaxArchiveBytes) return Error{kArchiveTooLarge};
    }
    std::unordered_map<std::string, std::string> fieldByEntry;
    auto inlineAsset = [&](const std::string& path, const std::string& missing) -> Result<std::string> {
        auto it = fieldByEntry.find(path);
        if (it == fieldByEntry.end()) {
            auto entry = zip.read(path);
            if (!entry) return Error{entry.error()};
            if (!*entry) return Error{missing + terminalSafe(path)};
            const std::string type = mediaTypeForFileName(path);
            std::string field = refs ? refs->add(mediaFromBytes(type, std::move(**entry))) : encodeDataUrl(**entry, type);
            it = fieldByEntry.emplace(path, std::move(field)).first;
        }
        if (--usesLeft[path] > 0) return it->second;
        return std::move(it->second);
    };

    if (Json& list = document["attachments"]; list.is_array()) {
        for (Json& a : list) {
            auto path = optionalText(member(a, "assetPath"));
            if (!path) continue;
            auto url = inlineAsset(*path, "Project archive is missing attachment asset: ");
            if (!url) return Error{url.error()};
            Json rewritten = Json::object();
            for (auto& [key, value] : a.items()) {
                if (key == "assetPath") rewritten["imageData"] = std::move(*url);
                else rewritten[key] = std::move(value);
            }
            a = std::move(rewritten);
        }
    }
    if (auto path = optionalText(member(document, "backgroundAssetPath"))) {
        auto url = inlineAsset(*path, "Project archive is missing background asset: ");
        if (!url) return Error{url.error()};
        document["backgroundImage"] = std::move(*url);
    }
    if (auto path = optionalText(member(document, "audioAssetPath"))) {
        auto url = inlineAsset(*path, "Project archive is missing audio asset: ");
        if (!url) return Error{url.error()};
        document["audioData"] = std::move(*url);
    }
    if (Json& list = document["clips"]; list.is_array()) {
        for (Json& clip : list) {
            auto path = optionalText(member(clip, "audioAssetPath"));
            if (!path) continue;
            auto url = inlineAsset(*path, "Project archive is missing audio asset: ");
            if (!url) return Error{url.error()};
            clip["audioData"] = std::move(*url);
            clip.erase("audioAssetPath");
        }
    } else if (list.is_null()) {
        document.erase("clips");  // made by the lookup above; the file has no clips
    }
    document.erase("backgroundAssetPath");
    document.erase("audioAssetPath");
    return document;
}

Result<ProjectSummary> openedSummary(const QByteArray& bytes, const std::string& fileName, const std::string& path) {
    ProjectSummary summary;
    summary.path = path;
    summary.name = baseName(path);
    const std::string_view all(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    if (isLegacyJsonName(fileName)) {
        auto document = parseLegacyProject(all, fileName);
        if (!document) return Error{document.error()};
        summary.format = "legacy-json";
        summary.projectVersion = optionalText(member(*document, "version")).value_or("1.0");
        summary.updatedAt = fileTimestamp(path, std::nullopt);
        return summary;
    }
    // An empty file opens as an empty ZIP archive: it is told apart first.
    if (bytes.isEmpty()) return Error{notAProjectPackage(all, fileName)};
    PackageReader zip(bytes);
    if (!zip.ok()) return Error{notAProjectPackage(all, fileName)};
    if (!zip.has("manifest.json") && !zip.has("project.json")) return Error{notAPackageArchive(zip, fileName)};
    auto manifestBytes = zip.read("manifest.json", kMaxManifestBytes);
    if (!manifestBytes) return Error{manifestBytes.error()};
    if (!*manifestBytes) return Error{"Project archive is missing manifest.json"};
    auto manifest = parseJson(**manifestBytes, "manifest.json");
    if (!manifest) return Error{manifest.error()};
    summary.format = "package";
    summary.projectVersion = optionalText(member(*manifest, "version"));
    summary.archiveVersion = optionalText(member(*manifest, "archiveVersion"));
    summary.updatedAt = fileTimestamp(path, optionalText(member(*manifest, "createdAt")));
    if (auto thumbnailFile = optionalText(member(*manifest, "thumbnailFile"))) {
        // The thumbnail is only a picture of the project: a damaged one is treated as missing.
        auto thumbnail = zip.read(*thumbnailFile, gMaxThumbnailBytes);
        if (!thumbnail) qWarning("Project thumbnail skipped: %s", thumbnail.error().c_str());
        else if (*thumbnail) summary.thumbnailDataUrl = encodeDataUrl(**thumbnail, mediaTypeForFileName(*thumbnailFile));
    }
    return summary;
}

// Built from the document in memory, so the saved file is not read back. Call it after writing,
// because the time is taken from the file; if that fails, the current time is used.
Result<ProjectSummary> savedSummary(const Json& document, const std::string& path,
                                    const std::optional<QByteArray>& thumbnailPng) {
    ProjectSummary summary;
    summary.path = path;
    summary.name = baseName(path);
    summary.projectVersion = optionalText(member(document, "version"));
    summary.updatedAt = fileTimestamp(path, isoTimestampNow());
    // Plain JSON holds no thumbnail, so it returns before one would be rendered.
    if (isLegacyJsonName(path)) {
        summary.format = "legacy-json";
        return summary;
    }
    summary.format = "package";
    // Has to equal the archiveVersion that preparePackage writes, or the summary would change when
    // the project is opened again.
    summary.archiveVersion = "2.0";
    QByteArray png;
    // Passing the thumbnail already stored in the package avoids a second rendering, which could
    // also fail after the save itself has succeeded.
    if (thumbnailPng) {
        png = *thumbnailPng;
    } else {
        auto rendered = renderThumbnail(document);
        if (!rendered) return Error{rendered.error()};
        png = std::move(*rendered);
    }
    summary.thumbnailDataUrl = encodeDataUrl(png, "image/png");
    return summary;
}

}  // namespace quorvant
