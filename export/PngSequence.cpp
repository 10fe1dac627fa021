#include "export/PngSequence.h"

#include <QDir>
#include <QFile>

#include "core/Json.h"
#include "host/ProjectFileCommands.h"
#include "project/ZipArchive.h"
#include "viewport/ImageCache.h"
#include "viewport/PoolPainting.h"

namespace quorvant {

namespace {

struct Sequence {
    std::vector<std::pair<std::string, QByteArray>> frames;  // entry name, PNG
    QByteArray json;
};

std::string entryName(int n) {
    char name[40];
    std::snprintf(name, sizeof name, "frames/frame_%04d.png", n);
    return name;
}

Result<Sequence> renderSequence(const ExportInputs& in, const ExportProgress& progress,
                                const std::optional<FrameRange>& wanted) {
    const int total = exportFrameCount(in);
    const auto range = exportRange(total, wanted);
    if (!range) return Error{"No frames to export in that range"};
    const int frames = range->last - range->first + 1;
    const int w = in.frameWidth, h = in.frameHeight;

    const bool withBackground = in.includeBackground && !in.backgroundImage.isEmpty();
    if (preloadImages(in)) return Error{"Failed to preload image for PNG sequence export"};
    if (withBackground && !ImageCache::instance().loadNow(in.backgroundImage))
        return Error{"Failed to preload image for PNG sequence export"};
    if (QImage(w, h, QImage::Format_ARGB32_Premultiplied).isNull()) return Error{"Could not get PNG sequence canvas context"};
    std::optional<QImage> background;
    if (withBackground) {
        background = ImageCache::instance().find(in.backgroundImage);
        if (!background) return Error{"Failed to load background image"};
    }
    // With the background the camera's view is kept as it is; without, the animation is fitted.
    const FrameMapping mapping = in.includeBackground ? cameraMapping(in, w, h) : fitToFrame(in, total, w, h);

    Sequence out;
    out.frames.resize(static_cast<std::size_t>(frames));
    std::atomic<int> done{0};
    std::atomic<int> failedFrame{-1};
    const bool finished = forEachFrameInParallel<QImage>(
        *range, [&] { return QImage(w, h, QImage::Format_ARGB32_Premultiplied); },
        [&](QImage& surface, int n) {
            surface.fill(Qt::transparent);
            const std::vector<Bone> posed = samplePose(in.bones, in.keyframes, n);
            paintOnPoolThread([&] {
                QPainter painter(&surface);
                painter.setRenderHint(QPainter::Antialiasing);
                painter.setRenderHint(QPainter::SmoothPixmapTransform);
                if (background) drawCovering(painter, *background, w, h);
                drawAttachments(painter, in, posed, mapping);
            });
            auto png = encodePng(surface);
            if (!png) {
                failedFrame = n;
                return false;
            }
            out.frames[static_cast<std::size_t>(n - range->first)] = {entryName(n), std::move(*png)};
            return !progress || progress(++done, frames);
        });
    if (failedFrame >= 0) return Error{"Failed to encode PNG sequence frame " + std::to_string(failedFrame.load())};
    if (!finished) return Error{kExportCancelled};

    const int durationMs = static_cast<int>(std::lround(1000.0 / std::max(1, in.fps)));
    Json json = Json::object();
    json["app"] = "Quorvant";
    json["version"] = "1.0";
    json["fps"] = in.fps;
    json["frameCount"] = frames;
    json["frameSize"] = Json{{"w", w}, {"h", h}};
    Json list = Json::array();
    for (int n = range->first; n <= range->last; ++n) list.push_back(Json{{"index", n}, {"file", entryName(n)}, {"duration", durationMs}});
    json["frames"] = std::move(list);
    out.json = QByteArray::fromStdString(json.dump(2));
    return out;
}

std::string_view view(const QByteArray& b) { return std::string_view(b.constData(), static_cast<std::size_t>(b.size())); }

}  // namespace

Result<QByteArray> exportPngSequence(const ExportInputs& in, const ExportProgress& progress,
                                     const std::optional<FrameRange>& range) {
    auto sequence = renderSequence(in, progress, range);
    if (!sequence) return Error{sequence.error()};
    qsizetype expected = sequence->json.size() + 4096;
    for (const auto& [name, png] : sequence->frames) expected += png.size() + 2 * static_cast<qsizetype>(name.size()) + 128;
    BufferSink sink(expected);
    ZipWriter zip(sink);
    zip.addDirectory("frames/");
    if (!zip.ok()) return Error{"Could not create frames folder in PNG sequence archive"};
    for (const auto& [name, png] : sequence->frames) zip.addFile(name, view(png));
    zip.addFile("png-sequence.json", view(sequence->json));
    if (!zip.finish()) return Error{"Could not write PNG sequence archive: " + zip.error()};
    return sink.take();
}

Status exportPngSequenceToFolder(const ExportInputs& in, const std::string& folder, const ExportProgress& progress,
                                 const std::optional<FrameRange>& range) {
    auto sequence = renderSequence(in, progress, range);
    if (!sequence) return Error{sequence.error()};
    const QDir root(QString::fromStdString(folder));
    const bool framesExisted = root.exists("frames");
    if (!root.mkpath("frames")) return Error{"Could not create frames folder in " + folder};
    std::vector<QString> written;
    const auto undo = [&] {
        for (const QString& path : written) QFile::remove(path);
        if (!framesExisted) root.rmdir("frames");
    };
    std::vector<std::pair<std::string, const QByteArray*>> entries;
    for (const auto& [name, png] : sequence->frames) entries.emplace_back(name, &png);
    entries.emplace_back("png-sequence.json", &sequence->json);
    for (const auto& [name, bytes] : entries) {
        const QString path = root.filePath(QString::fromStdString(name));
        if (auto done = host::writeFileDurably(path.toStdString(), *bytes); !done) {
            undo();
            return Error{"Could not write " + path.toStdString() + ": " + done.error()};
        }
        written.push_back(path);
        const int count = static_cast<int>(sequence->frames.size());
        if (progress && !progress(count, count)) {  // asked again between files: a stop is heard here too
            undo();
            return Error{kExportCancelled};
        }
    }
    return ok();
}

}  // namespace quorvant
