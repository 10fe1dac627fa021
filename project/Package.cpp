#include "project/Package.h"

#include <QBuffer>
#include <QDateTime>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/Pose.h"
#include "viewport/AttachmentDrawing.h"
#include "viewport/DataUrl.h"
#include "viewport/ImageCache.h"

namespace quorvant {

namespace {

constexpr const char* kInvalidDataUrl = "Invalid data URL in project asset";

long long gMaxEntryBytes = kMaxEntryBytes;
long long gMaxArchiveBytes = kMaxArchiveBytes;

const Json& member(const Json& object, const char* name) {
    static const Json missing;
    if (!object.is_object()) return missing;
    auto it = object.find(name);
    return it == object.end() ? missing : *it;
}

std::optional<std::string> optionalText(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    return std::nullopt;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string dumpIndented(const Json& j) { return j.dump(2, ' ', false, Json::error_handler_t::replace); }

// ---- ZIP writing (libzip, stored entries, fixed entry times) ----

class ZipWriter {
public:
    ZipWriter() {
        zip_error_t error;
        zip_error_init(&error);
        source_ = zip_source_buffer_create(nullptr, 0, 0, &error);
        if (source_) {
            archive_ = zip_open_from_source(source_, ZIP_TRUNCATE, &error);
            if (archive_) zip_source_keep(source_);
        }
        zip_error_fini(&error);
    }
    ~ZipWriter() {
        if (archive_) zip_discard(archive_);
        if (source_) zip_source_free(source_);
    }
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    bool ok() const { return archive_ != nullptr && error_.empty(); }
    const std::string& error() const { return error_; }

    void addDirectory(const std::string& name) {
        if (!ok()) return;
        const zip_int64_t index = zip_dir_add(archive_, name.c_str(), ZIP_FL_ENC_UTF_8);
        finishEntry(index);
    }

    // `data` must stay alive until finish().
    void addFile(const std::string& name, const QByteArray& data) {
        if (!ok()) return;
        zip_source_t* src = zip_source_buffer(archive_, data.constData(), static_cast<zip_uint64_t>(data.size()), 0);
        if (!src) return fail();
        const zip_int64_t index = zip_file_add(archive_, name.c_str(), src, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(src);
            return fail();
        }
        if (zip_set_file_compression(archive_, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) < 0) return fail();
        finishEntry(index);
    }

    std::optional<QByteArray> finish() {
        if (!ok()) return std::nullopt;
        if (zip_close(archive_) < 0) {
            fail();
            return std::nullopt;
        }
        archive_ = nullptr;
        if (zip_source_open(source_) < 0) return std::nullopt;
        zip_source_seek(source_, 0, SEEK_END);
        const zip_int64_t size = zip_source_tell(source_);
        zip_source_seek(source_, 0, SEEK_SET);
        QByteArray out;
        out.resize(static_cast<qsizetype>(std::max<zip_int64_t>(size, 0)));
        const zip_int64_t read = zip_source_read(source_, out.data(), static_cast<zip_uint64_t>(out.size()));
        zip_source_close(source_);
        if (read != size) return std::nullopt;
        return out;
    }

private:
    void finishEntry(zip_int64_t index) {
        if (index < 0) return fail();
        // Fixed entry times keep packages of the same document byte-identical (1980-01-01 00:00).
        if (zip_file_set_dostime(archive_, static_cast<zip_uint64_t>(index), 0, (0 << 9) | (1 << 5) | 1, 0) < 0)
            return fail();
    }
    void fail() {
        if (error_.empty()) error_ = archive_ ? zip_strerror(archive_) : "Could not create archive";
    }

    zip_source_t* source_ = nullptr;
    zip_t* archive_ = nullptr;
    std::string error_;
};

// ---- ZIP reading ----

class ZipReader {
public:
    explicit ZipReader(const QByteArray& bytes) {
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* src =
            zip_source_buffer_create(bytes.constData(), static_cast<zip_uint64_t>(bytes.size()), 0, &error);
        if (src) {
            archive_ = zip_open_from_source(src, ZIP_RDONLY, &error);
            if (!archive_) zip_source_free(src);
        }
        if (!archive_) error_ = zip_error_strerror(&error);
        zip_error_fini(&error);
    }
    ~ZipReader() {
        if (archive_) zip_discard(archive_);
    }
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    bool ok() const { return archive_ != nullptr; }
    const std::string& error() const { return error_; }
    bool has(const std::string& name) const { return ok() && zip_name_locate(archive_, name.c_str(), 0) >= 0; }

    // Nothing when the entry does not exist; an error when it cannot be read or is too large.
    Result<std::optional<QByteArray>> read(const std::string& name) {
        const zip_int64_t index = zip_name_locate(archive_, name.c_str(), 0);
        if (index < 0) return std::optional<QByteArray>();
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &st) < 0 || !(st.valid & ZIP_STAT_SIZE))
            return Error{"Could not read project archive entry " + name + ": " + zip_strerror(archive_)};
        if (st.size > static_cast<zip_uint64_t>(gMaxEntryBytes) ||
            inflated_ + static_cast<long long>(st.size) > gMaxArchiveBytes)
            return Error{"Project archive entry is too large: " + name};
        std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0),
                                                               &zip_fclose);
        if (!file) return Error{"Could not read project archive entry " + name + ": " + zip_strerror(archive_)};
        QByteArray out;
        out.resize(static_cast<qsizetype>(st.size));
        zip_uint64_t done = 0;
        while (done < st.size) {
            const zip_int64_t n = zip_fread(file.get(), out.data() + done, st.size - done);
            if (n < 0) return Error{"Could not read project archive entry " + name + ": " + zip_file_strerror(file.get())};
            if (n == 0) break;
            done += static_cast<zip_uint64_t>(n);
        }
        char extra;
        if (done != st.size || zip_fread(file.get(), &extra, 1) != 0)
            return Error{"Project archive entry is damaged: " + name};
        inflated_ += static_cast<long long>(st.size);
        return std::optional<QByteArray>(std::move(out));
    }

private:
    zip_t* archive_ = nullptr;
    std::string error_;
    long long inflated_ = 0;
};

Result<Json> parseJson(const QByteArray& bytes, const std::string& what) {
    Json j = Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (j.is_discarded()) return Error{"Could not parse " + what + ": invalid JSON"};
    return j;
}

// ---- thumbnail ----

struct Bounds {
    double minX = std::numeric_limits<double>::infinity(), minY = minX;
    double maxX = -std::numeric_limits<double>::infinity(), maxY = maxX;
    void add(double x, double y) {
        minX = std::min(minX, x);
        minY = std::min(minY, y);
        maxX = std::max(maxX, x);
        maxY = std::max(maxY, y);
    }
    bool usable() const {
        return std::isfinite(minX) && std::isfinite(minY) && std::isfinite(maxX) && std::isfinite(maxY) &&
               maxX - minX > 0 && maxY - minY > 0;
    }
};

void addAttachmentCorners(Bounds& bounds, const Attachment& a, const Bone& bone) {
    const double theta = (bone._wrot + a.rotation) * std::numbers::pi / 180;
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    const double hw = a.width * std::fabs(a.scaleX * bone.scaleX) * 0.5 / 2;
    const double hh = a.height * std::fabs(a.scaleY * bone.scaleY) * 0.5 / 2;
    const double cx = bone._wx + a.x * c - a.y * s;
    const double cy = bone._wy + a.x * s + a.y * c;
    for (double sx : {-1.0, 1.0}) {
        for (double sy : {-1.0, 1.0}) {
            const double dx = sx * hw;
            const double dy = sy * hh;
            bounds.add(cx + dx * c - dy * s, cy + dx * s + dy * c);
        }
    }
}

template <class Record>
std::vector<Record> recordsOf(const Json& array, Record (*read)(const Json&)) {
    std::vector<Record> out;
    if (!array.is_array()) return out;
    for (const Json& item : array) {
        if (item.is_object()) out.push_back(read(item));
    }
    return out;
}

}  // namespace

namespace testing {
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

std::string isoTimestampNow() {
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
}

bool isLegacyJsonName(const std::string& fileName) {
    const std::string l = lower(fileName);
    return l.size() >= 5 && l.compare(l.size() - 5, 5, ".json") == 0;
}

std::string cleanAssetBaseName(const std::string& name) {
    // Trim spaces, turn runs of anything but ASCII letters, digits, ".", "_" and "-" into one "-",
    // collapse "-" runs, drop "-" at both ends.
    const auto first = name.find_first_not_of(' ');
    const auto last = name.find_last_not_of(' ');
    const std::string trimmed = first == std::string::npos ? "" : name.substr(first, last - first + 1);
    std::string out;
    for (unsigned char c : trimmed) {
        const bool allowed = std::isalnum(c) != 0 && c < 0x80;
        const char ch = (allowed || c == '.' || c == '_' || c == '-') ? static_cast<char>(c) : '-';
        if (ch == '-' && !out.empty() && out.back() == '-') continue;
        out += ch;
    }
    while (!out.empty() && out.front() == '-') out.erase(out.begin());
    while (!out.empty() && out.back() == '-') out.pop_back();
    return out.empty() ? "asset" : out;
}

Result<QByteArray> renderThumbnail(const Json& document) {
    QImage surface(kThumbnailSize, kThumbnailSize, QImage::Format_ARGB32_Premultiplied);
    if (surface.isNull()) return Error{"Could not get thumbnail canvas context"};

    std::vector<Bone> bones = recordsOf(member(document, "bones"), &boneFromJson);
    const std::vector<Slot> slots = recordsOf(member(document, "slots"), &slotFromJson);
    std::vector<Attachment> attachments;
    ImageCache& cache = ImageCache::instance();
    // Every image is decoded before drawing; one that cannot be decoded stays out of the picture.
    for (Attachment& a : recordsOf(member(document, "attachments"), &attachmentFromJson)) {
        if (!a.imageData.isNull() && !a.imageData.str().empty() && cache.loadNow(a.imageData)) {
            attachments.push_back(std::move(a));
        }
    }
    std::optional<QImage> background;
    if (const Blob bg = jsonread::blob(member(document, "backgroundImage")); !bg.isNull() && !bg.str().empty()) {
        background = cache.loadNow(bg);
    }

    updateWorldTransforms(bones);
    Bounds bounds;
    for (const Slot& slot : slots) {
        if (!slot.attachmentName) continue;
        auto bone = std::find_if(bones.begin(), bones.end(), [&](const Bone& b) { return b.id == slot.boneId; });
        auto a = std::find_if(attachments.begin(), attachments.end(), [&](const Attachment& x) {
            return x.slotId == slot.id && x.name == *slot.attachmentName;
        });
        if (bone != bones.end() && a != attachments.end()) addAttachmentCorners(bounds, *a, *bone);
    }
    if (!bounds.usable()) bounds = Bounds{-100, -100, 100, 100};
    const double w = std::max(1.0, bounds.maxX - bounds.minX);
    const double h = std::max(1.0, bounds.maxY - bounds.minY);
    const double f = std::min(kThumbnailSize * 0.82 / w, kThumbnailSize * 0.82 / h);
    const double cx = (bounds.minX + bounds.maxX) / 2;
    const double cy = (bounds.minY + bounds.maxY) / 2;
    const double half = kThumbnailSize / 2.0;

    surface.fill(Qt::transparent);
    {
        QPainter painter(&surface);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        if (background && !background->isNull()) {
            const double k = std::max(double(kThumbnailSize) / background->width(), double(kThumbnailSize) / background->height());
            const double dw = background->width() * k;
            const double dh = background->height() * k;
            painter.drawImage(QRectF((kThumbnailSize - dw) / 2, (kThumbnailSize - dh) / 2, dw, dh), *background);
        } else {
            QLinearGradient gradient(0, 0, kThumbnailSize, kThumbnailSize);
            gradient.setColorAt(0, QColor("#121221"));
            gradient.setColorAt(1, QColor("#1b1b30"));
            painter.fillRect(surface.rect(), gradient);
        }
        const WorldToScreen toScreen = [&](double x, double y) {
            return QPointF(half + (x - cx) * f, half + (y - cy) * f);
        };
        drawSlots(painter, slots, attachments, bones, toScreen, f);
    }

    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!surface.save(&buffer, "PNG") || png.isEmpty()) return Error{"Failed to encode project thumbnail"};
    return png;
}

Result<WrittenPackage> writePackage(const Json& document) {
    Json manifest = Json::object();
    manifest["app"] = "Quorvant";
    manifest["version"] = member(document, "version");
    manifest["format"] = "project-archive";
    manifest["archiveVersion"] = "2.0";
    manifest["projectFile"] = "project.json";
    manifest["assetsDir"] = "assets";
    manifest["thumbnailFile"] = "thumbnails/preview.png";
    manifest["createdAt"] = isoTimestampNow();

    std::vector<std::pair<std::string, QByteArray>> assets;  // in order of first use
    std::unordered_map<std::string, std::string> entryByUrl;
    int counter = 0;
    std::optional<std::string> failure;
    // The entry that stores a data URL: the first use makes it, later uses share it.
    auto assetFor = [&](const std::string& url, const std::string& base) -> std::optional<std::string> {
        if (auto it = entryByUrl.find(url); it != entryByUrl.end()) return it->second;
        auto decoded = decodeDataUrl(url);
        if (!decoded) {
            failure = kInvalidDataUrl;
            return std::nullopt;
        }
        char number[8];
        std::snprintf(number, sizeof number, "%04d", ++counter);
        std::string name = std::string("assets/") + number + "-" + cleanAssetBaseName(base) + "." + decoded->extension;
        assets.emplace_back(name, std::move(decoded->bytes));
        entryByUrl.emplace(url, name);
        return name;
    };

    Json project = document;
    if (Json& list = project["attachments"]; list.is_array()) {
        for (Json& a : list) {
            const Json& data = member(a, "imageData");
            if (!data.is_string() || data.get_ref<const std::string&>().empty()) continue;
            const std::string slotId = member(a, "slotId").is_null() ? "undefined" : member(a, "slotId").dump();
            const std::string name = member(a, "name").is_string() && !member(a, "name").get<std::string>().empty()
                                         ? member(a, "name").get<std::string>()
                                         : "attachment";
            auto entry = assetFor(data.get<std::string>(), slotId + "-" + name);
            if (!entry) return Error{*failure};
            Json rewritten = Json::object();
            for (auto& [key, value] : a.items()) {
                if (key == "imageData") rewritten["assetPath"] = *entry;
                else rewritten[key] = std::move(value);
            }
            a = std::move(rewritten);
        }
    }
    std::optional<std::string> backgroundEntry, audioEntry;
    if (const Json& bg = member(document, "backgroundImage"); bg.is_string() && !bg.get<std::string>().empty()) {
        backgroundEntry = assetFor(bg.get<std::string>(), "background");
        if (!backgroundEntry) return Error{*failure};
        project["backgroundImage"] = nullptr;
    }
    if (const Json& audio = member(document, "audioData"); audio.is_string() && !audio.get<std::string>().empty()) {
        const Json& audioName = member(document, "audioName");
        audioEntry = assetFor(audio.get<std::string>(),
                              audioName.is_string() && !audioName.get<std::string>().empty() ? audioName.get<std::string>()
                                                                                               : "audio-track");
        if (!audioEntry) return Error{*failure};
        project["audioData"] = nullptr;
    }
    if (backgroundEntry) project["backgroundAssetPath"] = *backgroundEntry;
    if (audioEntry) project["audioAssetPath"] = *audioEntry;

    auto thumbnail = renderThumbnail(document);
    if (!thumbnail) return Error{thumbnail.error()};

    const QByteArray manifestBytes = QByteArray::fromStdString(dumpIndented(manifest));
    const QByteArray projectBytes = QByteArray::fromStdString(dumpIndented(project));
    ZipWriter zip;
    if (!assets.empty()) zip.addDirectory("assets/");
    for (const auto& [name, bytes] : assets) zip.addFile(name, bytes);
    zip.addFile("manifest.json", manifestBytes);
    zip.addFile("project.json", projectBytes);
    zip.addDirectory("thumbnails/");
    zip.addFile("thumbnails/preview.png", *thumbnail);
    auto archive = zip.finish();
    if (!archive) return Error{"Could not write project archive: " + (zip.error().empty() ? "unknown error" : zip.error())};
    return WrittenPackage{std::move(*archive), std::move(*thumbnail)};
}

Result<Json> readDocument(const QByteArray& bytes, const std::string& fileName) {
    if (isLegacyJsonName(fileName)) return parseJson(bytes, "project file");

    ZipReader zip(bytes);
    if (!zip.ok()) return Error{"Could not open project archive: " + zip.error()};
    std::string projectFile = "project.json";
    auto manifestBytes = zip.read("manifest.json");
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
    if (!document.is_object()) return Error{"Could not parse " + projectFile + ": not a JSON object"};

    // An asset shared by several records is read and encoded once.
    std::unordered_map<std::string, std::string> urlByEntry;
    auto inlineAsset = [&](const std::string& path, const std::string& missing) -> Result<std::string> {
        if (auto it = urlByEntry.find(path); it != urlByEntry.end()) return it->second;
        auto entry = zip.read(path);
        if (!entry) return Error{entry.error()};
        if (!*entry) return Error{missing + path};
        std::string url = encodeDataUrl(**entry, mediaTypeForFileName(path));
        urlByEntry.emplace(path, url);
        return url;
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
    document.erase("backgroundAssetPath");
    document.erase("audioAssetPath");
    return document;
}

Result<ProjectSummary> openedSummary(const QByteArray& bytes, const std::string& fileName, const std::string& path) {
    ProjectSummary summary;
    summary.path = path;
    summary.name = baseName(path);
    if (isLegacyJsonName(fileName)) {
        auto document = parseJson(bytes, "project file");
        if (!document) return Error{document.error()};
        summary.format = "legacy-json";
        summary.projectVersion = optionalText(member(*document, "version")).value_or("1.0");
        return summary;
    }
    ZipReader zip(bytes);
    if (!zip.ok()) return Error{"Could not open project archive: " + zip.error()};
    auto manifestBytes = zip.read("manifest.json");
    if (!manifestBytes) return Error{manifestBytes.error()};
    if (!*manifestBytes) return Error{"Project archive is missing manifest.json"};
    auto manifest = parseJson(**manifestBytes, "manifest.json");
    if (!manifest) return Error{manifest.error()};
    summary.format = "package";
    summary.projectVersion = optionalText(member(*manifest, "version"));
    summary.archiveVersion = optionalText(member(*manifest, "archiveVersion"));
    summary.updatedAt = optionalText(member(*manifest, "createdAt"));
    if (auto thumbnailFile = optionalText(member(*manifest, "thumbnailFile"))) {
        auto thumbnail = zip.read(*thumbnailFile);
        if (!thumbnail) return Error{thumbnail.error()};
        if (*thumbnail) summary.thumbnailDataUrl = encodeDataUrl(**thumbnail, mediaTypeForFileName(*thumbnailFile));
    }
    return summary;
}

Result<ProjectSummary> savedSummary(const Json& document, const std::string& path,
                                    const std::optional<QByteArray>& thumbnailPng) {
    ProjectSummary summary;
    summary.path = path;
    summary.name = baseName(path);
    summary.projectVersion = optionalText(member(document, "version"));
    summary.updatedAt = isoTimestampNow();
    if (isLegacyJsonName(path)) {
        summary.format = "legacy-json";
        return summary;
    }
    summary.format = "package";
    summary.archiveVersion = "2.0";
    QByteArray png;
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
