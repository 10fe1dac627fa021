#include "export/PngSequence.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <map>
#include <mutex>

#include "core/Json.h"
#include "host/ProjectFileCommands.h"
#include "render/ImageCache.h"

namespace quorvant {

namespace {

std::string entryName(int n) {
    char name[40];
    std::snprintf(name, sizeof name, "frames/frame_%04d.png", n);
    return name;
}

std::string_view view(const QByteArray& b) { return std::string_view(b.constData(), static_cast<std::size_t>(b.size())); }

// What every frame of one export shares, checked before the first frame is drawn.
struct Plan {
    FrameRange range;
    int frames = 0;
    int width = 0, height = 0;
    std::optional<QImage> background;
    FrameMapping mapping;
};

Result<Plan> prepare(const ExportInputs& in, const std::optional<FrameRange>& wanted) {
    if (const Status fits = checkFrameExport(in); !fits) return Error{fits.error()};
    Plan plan;
    const int total = static_cast<int>(exportFrameCount(in));
    const auto range = exportRange(total, wanted);
    if (!range) return Error{"No frames to export in that range"};
    plan.range = *range;
    plan.frames = range->last - range->first + 1;
    plan.width = in.frameWidth;
    plan.height = in.frameHeight;
    const bool withBackground = in.includeBackground && !in.backgroundImage.isEmpty();
    if (preloadImages(in)) return Error{"Failed to preload image for PNG sequence export"};
    if (withBackground && !ImageCache::instance().loadNow(in.backgroundImage))
        return Error{"Failed to preload image for PNG sequence export"};
    if (QImage(plan.width, plan.height, QImage::Format_ARGB32_Premultiplied).isNull())
        return Error{"Could not get PNG sequence canvas context"};
    if (withBackground) {
        plan.background = ImageCache::instance().find(in.backgroundImage);
        if (!plan.background) return Error{"Failed to load background image"};
    }
    // With the background the camera's view is kept as it is; without, the animation is fitted (over
    // all frames, whatever the range, so that parts of a render match).
    plan.mapping = in.includeBackground ? cameraMapping(in, plan.width, plan.height)
                                        : fitToFrame(in, total, plan.width, plan.height);
    return plan;
}

// Draws and encodes every frame of the plan on all cores and hands each PNG to `take` (on the export's
// threads, in any order). `take` answers false, with `takeError` set, when it cannot keep a frame.
Status renderFrames(const ExportInputs& in, const Plan& plan, const ExportProgress& progress,
                    const std::function<bool(int n, QByteArray png)>& take, const std::string& takeError) {
    std::atomic<int> done{0};
    std::atomic<int> failedFrame{-1};
    std::atomic<bool> refused{false};
    Framing framing = framingOf(plan.mapping);
    if (plan.background) framing.background = &*plan.background;
    const bool finished = forEachFrameInParallel<QImage>(
        plan.range, [&] { return QImage(plan.width, plan.height, QImage::Format_ARGB32_Premultiplied); },
        [&](QImage& surface, int n) {
            renderFrame(surface, rigOf(in), n, framing);
            auto png = encodePng(surface);
            if (!png) {
                failedFrame = n;
                return false;
            }
            if (!take(n, std::move(*png))) return !(refused = true);
            return !progress || progress(++done, plan.frames);
        });
    if (failedFrame >= 0) return Error{"Failed to encode PNG sequence frame " + std::to_string(failedFrame.load())};
    if (refused) return Error{takeError};
    if (!finished) return Error{kExportCancelled};
    return ok();
}

Json description(const ExportInputs& in, const Plan& plan) {
    const int durationMs = static_cast<int>(std::lround(1000.0 / std::max(1, in.fps)));
    Json json = Json::object();
    json["app"] = "Quorvant";
    json["version"] = "1.0";
    json["fps"] = in.fps;
    json["frameCount"] = plan.frames;
    json["frameSize"] = Json{{"w", plan.width}, {"h", plan.height}};
    Json list = Json::array();
    for (int n = plan.range.first; n <= plan.range.last; ++n)
        list.push_back(Json{{"index", n}, {"file", entryName(n)}, {"duration", durationMs}});
    json["frames"] = std::move(list);
    return json;
}

// The frames of a part of a render, merged into the description of the parts already in the folder
// when it describes the same render settings (frame rate and size); otherwise this part's alone.
Json merged(const Json& part, const std::optional<Json>& existing) {
    if (!existing || !existing->is_object() || existing->value("fps", Json()) != part["fps"] ||
        existing->value("frameSize", Json()) != part["frameSize"] || !existing->contains("frames") ||
        !(*existing)["frames"].is_array())
        return part;
    std::map<int, Json> byIndex;
    for (const Json& f : (*existing)["frames"]) {
        if (f.is_object() && f.contains("index") && f["index"].is_number_integer()) byIndex[f["index"].get<int>()] = f;
    }
    for (const Json& f : part["frames"]) byIndex[f["index"].get<int>()] = f;
    Json out = part;
    out["frameCount"] = byIndex.size();
    Json list = Json::array();
    for (auto& [index, f] : byIndex) list.push_back(std::move(f));
    out["frames"] = std::move(list);
    return out;
}

Status writePngSequence(const ExportInputs& in, ArchiveSink& sink, const ExportProgress& progress,
                        const std::optional<FrameRange>& range) {
    auto plan = prepare(in, range);
    if (!plan) return Error{plan.error()};
    std::vector<QByteArray> pngs(static_cast<std::size_t>(plan->frames));
    const auto keep = [&](int n, QByteArray png) {
        pngs[static_cast<std::size_t>(n - plan->range.first)] = std::move(png);
        return true;
    };
    if (auto rendered = renderFrames(in, *plan, progress, keep, {}); !rendered) return rendered;
    const QByteArray json = QByteArray::fromStdString(description(in, *plan).dump(2));
    ZipWriter zip(sink);
    zip.addDirectory("frames/");
    if (!zip.ok()) return Error{"Could not create frames folder in PNG sequence archive"};
    std::vector<std::string> names;
    names.reserve(pngs.size());
    for (int n = plan->range.first; n <= plan->range.last; ++n) names.push_back(entryName(n));
    for (std::size_t i = 0; i < pngs.size(); ++i) zip.addFile(names[i], view(pngs[i]));
    zip.addFile("png-sequence.json", view(json));
    if (!zip.finish()) return Error{"Could not write PNG sequence archive: " + zip.error()};
    return ok();
}

// Writes the description of the frames into the folder. Parts of one render may be written into one
// folder by several processes at once: with `part`, the description there is read, merged and written
// back under a lock on the folder.
Status writeDescription(const ExportInputs& in, const Plan& plan, const std::string& folder, const std::string& jsonPath,
                        bool part) {
    Json json = description(in, plan);
    const host::FolderLock lock(folder);
    if (part) {
        std::optional<Json> existing;
        QFile file(QString::fromStdString(jsonPath));
        if (file.open(QIODevice::ReadOnly)) {
            if (auto parsed = parseJsonText(file.readAll().toStdString())) existing = std::move(*parsed);
        }
        json = merged(json, existing);
    }
    const Status written = host::writeFileDurably(jsonPath, QByteArray::fromStdString(json.dump(2)));
    if (!written) return Error{"Could not write " + jsonPath + ": " + written.error()};
    return ok();
}

}  // namespace

Status exportPngSequence(const ExportInputs& in, ArchiveSink& sink, const ExportProgress& progress,
                         const std::optional<FrameRange>& range) {
    return guardedExport([&] { return writePngSequence(in, sink, progress, range); });
}

Result<QByteArray> exportPngSequence(const ExportInputs& in, const ExportProgress& progress,
                                     const std::optional<FrameRange>& range) {
    return guardedExport([&]() -> Result<QByteArray> {
        // Room for the archive up front (a frame of the rig takes about a quarter of its pixels in bytes).
        if (const Status fits = checkFrameExport(in); !fits) return Error{fits.error()};
        const qsizetype frames = range ? std::max(0, range->last - range->first + 1) : exportFrameCount(in);
        BufferSink sink(std::min<qsizetype>(frames * (qsizetype(in.frameWidth) * in.frameHeight / 4 + 256), qsizetype(1) << 28));
        if (auto written = writePngSequence(in, sink, progress, range); !written) return Error{written.error()};
        return sink.take();
    });
}

Status exportPngSequenceToFolder(const ExportInputs& in, const std::string& folder, const ExportProgress& progress,
                                 const std::optional<FrameRange>& range) {
    auto plan = guardedExport([&] { return prepare(in, range); });
    if (!plan) return Error{plan.error()};
    const QString rootPath = QString::fromStdString(folder);
    const QDir root(rootPath);
    // The folders this export makes, deepest first: they go again if it fails.
    std::vector<QString> madeFolders;
    for (QString p = QDir::cleanPath(root.absoluteFilePath("frames")); !QFileInfo::exists(p);) {
        madeFolders.push_back(p);
        const QString parent = QFileInfo(p).path();
        if (parent == p) break;
        p = parent;
    }
    if (!root.mkpath("frames")) return Error{"Could not create the folder " + root.filePath("frames").toStdString()};
    // What killed exports into this folder left: swept once here, not at every frame.
    host::removeStaleTemporariesIn(root.filePath("frames").toStdString());

    // Frames go to their files as soon as they are encoded: memory stays small however long the render.
    std::mutex lock;
    std::vector<QString> created;
    std::string writeError;
    const auto store = [&](int n, QByteArray png) {
        const QString path = root.filePath(QString::fromStdString(entryName(n)));
        const bool existed = QFile::exists(path);
        const Status written = host::writeFileDurably(path.toStdString(), png, host::StaleTemporaries::Left);
        std::lock_guard guard(lock);
        if (!written) {
            if (writeError.empty()) writeError = "Could not write " + path.toStdString() + ": " + written.error();
            return false;
        }
        if (!existed) created.push_back(path);
        return true;
    };
    // An allocation that fails on the way ends it as an error too, so that what it made goes again.
    const Status status = guardedExport([&]() -> Status {
        const Status rendered = renderFrames(in, *plan, progress, store, writeError);
        if (!writeError.empty()) return Error{writeError};
        if (!rendered) return rendered;
        return writeDescription(in, *plan, folder, root.filePath("png-sequence.json").toStdString(), range.has_value());
    });
    if (!status) {
        // Nothing of a failed or stopped export stays: the files it made go, and the folders it made.
        for (const QString& path : created) QFile::remove(path);
        for (const QString& made : madeFolders) QDir().rmdir(made);
    }
    return status;
}

}  // namespace quorvant
