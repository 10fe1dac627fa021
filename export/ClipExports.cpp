#include "export/ClipExports.h"

#include <QDir>
#include <QFileInfo>
#include <QTextBoundaryFinder>

#include "core/QuotedName.h"
#include "core/UniqueNames.h"
#include "export/PngSequence.h"
#include "export/SpriteSheet.h"
#include "project/ProjectDocument.h"
#include "render/DataUrl.h"

namespace quorvant {

namespace {

std::string safeFolderName(const std::string& name) {
    // One spelling of each character (composed): "café" typed two ways is one folder on some disks.
    const QString given = QString::fromStdString(name).normalized(QString::NormalizationForm_C);
    QString out;
    for (const QChar c : given) {
        const bool unsafe = c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' ||
                            c == '|' || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format;
        out += unsafe ? QChar('_') : c;
    }
    out = out.trimmed();
    while (out.startsWith('.')) out[0] = '_';  // never "..", never hidden
    if (out.isEmpty()) out = "clip";
    return out.toStdString();
}

// The frames an export of `in` renders, within `range` when given.
int framesOf(const ExportInputs& in, const std::optional<FrameRange>& range) {
    const auto r = exportRange(static_cast<int>(exportFrameCount(in)), range);  // within the limits, checked first
    return r ? r->last - r->first + 1 : 0;
}

// Progress over several clips: each clip's frames counted after those of the clips before it.
class CombinedProgress {
public:
    // Keeps a reference to the caller's callback, and the functions from forClip point back to
    // this object, so both must outlive the clip exports that use them.
    CombinedProgress(const ExportProgress& progress, int total) : progress_(progress), total_(total) {}
    ExportProgress forClip() {
        // Copied so that the callback keeps its own offset even after clipDone moves base_ on.
        const int base = base_;
        // The clip's own total is ignored in favour of the combined one: after a clip of 10
        // frames, frame 5 of a 20-frame clip reports 15 of 30. Without a callback the answer is
        // true; otherwise the caller's answer is passed back to the exporter.
        return [this, base](int done, int) { return !progress_ || progress_(base + done, total_); };
    }
    // Call this after a clip is finished and before forClip for the next one, with the same count
    // that went into the total.
    void clipDone(int frames) { base_ += frames; }

private:
    const ExportProgress& progress_;
    int total_;
    int base_ = 0;
};

int totalFrames(const std::vector<ClipExport>& clips, const std::optional<FrameRange>& range) {
    int total = 0;
    for (const ClipExport& c : clips) total += framesOf(c.inputs, range);
    return total;
}

std::string clipError(const ClipExport& clip, const std::string& error) {
    if (error == kExportCancelled) return error;
    return "clip " + quotedName(clip.name) + ": " + error;
}

// The entries of an archive made in memory, read back whole.
struct ArchiveEntry {
    std::string name;
    std::string data;
    bool directory = false;
};

Result<std::vector<ArchiveEntry>> entriesOf(const QByteArray& bytes) {
    const ZipReader archive(bytes);
    if (!archive.ok()) return Error{"Could not read back a clip's archive: " + archive.error()};
    std::vector<ArchiveEntry> entries;
    for (zip_int64_t i = 0; i < archive.entryCount(); ++i) {
        const auto entry = archive.entry(static_cast<zip_uint64_t>(i));
        if (!entry || entry->name.empty()) continue;
        ArchiveEntry e;
        e.name = entry->name;
        e.directory = e.name.ends_with('/');
        if (!e.directory) {
            ZipReader::Read read = archive.read(*entry);
            if (!read) return Error{"Could not read back " + e.name};
            e.data = std::move(read.bytes);
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

}  // namespace

std::string cutToBytes(std::string_view name, std::size_t bytes) {
    if (name.size() <= bytes) return std::string(name);
    const QString text = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
    std::string out;
    for (qsizetype start = 0, end = characters.toNextBoundary(); end > start; start = end, end = characters.toNextBoundary()) {
        const QByteArray character = QStringView(text).sliced(start, end - start).toUtf8();
        if (out.size() + static_cast<std::size_t>(character.size()) > bytes) break;
        out.append(character.constData(), static_cast<std::size_t>(character.size()));
    }
    if (!out.empty()) return out;
    // One character longer than the limit (a letter under hundreds of marks): cut between code points.
    const QByteArray utf8 = text.toUtf8();
    std::size_t size = std::min(bytes, static_cast<std::size_t>(utf8.size()));
    while (size > 0 && (static_cast<unsigned char>(utf8[static_cast<qsizetype>(size)]) & 0xC0) == 0x80) --size;
    return std::string(utf8.constData(), size);
}

std::vector<std::string> clipFolderNames(const std::vector<std::string>& clipNames) {
    // Compared without case: a folder named "Walk" and one named "walk" are one folder on some disks.
    // Cut to what a file system takes for a name, in bytes: 200 characters of CJK or emoji are more.
    UniqueNames names(
        [](std::string_view name) {
            return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())).toCaseFolded().toStdString();
        },
        kMaxFileNameBytes, cutToBytes);
    std::vector<std::string> folders;
    folders.reserve(clipNames.size());
    for (const std::string& name : clipNames) folders.push_back(names.take(safeFolderName(name)));
    return folders;
}

namespace {

// Clip `i` of the document with the size and background settings of `like`.
ClipExport clipExport(const Document& doc, const ExportInputs& like, std::size_t i, std::string folder) {
    ExportInputs in = exportInputsFrom(doc, static_cast<int>(i));
    in.frameWidth = like.frameWidth;
    in.frameHeight = like.frameHeight;
    in.includeBackground = like.includeBackground;
    return ClipExport{doc.animation.state().clips[i].name, std::move(folder), std::move(in)};
}

}  // namespace

std::vector<ClipExport> allClipExports(const Document& doc, const ExportInputs& like) {
    const AnimationState& an = doc.animation.state();
    const std::vector<std::string> folders = clipFolderNames(an.clipNames());
    std::vector<ClipExport> out;
    out.reserve(an.clips.size());
    for (std::size_t i = 0; i < an.clips.size(); ++i) out.push_back(clipExport(doc, like, i, folders[i]));
    return out;
}

std::vector<ClipExport> runtimeExportClips(const Document& doc, const ExportInputs& like, std::optional<int> clip) {
    const std::size_t count = doc.animation.state().clips.size();
    if (!clip || *clip < 0 || static_cast<std::size_t>(*clip) >= count) return allClipExports(doc, like);
    // One clip alone: the others are neither copied nor named.
    const auto i = static_cast<std::size_t>(*clip);
    return {clipExport(doc, like, i, clipFolderNames({doc.animation.state().clips[i].name}).front())};
}

Status checkClipsExport(const std::vector<ClipExport>& clips) {
    if (clips.size() == 1) return checkFrameExport(clips.front().inputs);
    long long total = 0;
    for (const ClipExport& clip : clips) {
        if (Status rate = checkExportRate(clip.inputs.fps, clip.name); !rate) return rate;
        total += exportFrameCount(clip.inputs);
    }
    return checkExportFrames(total, clips.size());
}

std::string runtimeExportName(const Document& doc) {
    // Room for the endings of the DragonBones files named after it ("_ske.json" the longest).
    constexpr std::size_t kLongestEnding = std::string_view("_ske.json").size();
    return cutToBytes(safeFolderName(stem(defaultFileName(doc.editor.state().currentProjectPath))),
                      kMaxFileNameBytes - kLongestEnding);
}

// With a range, the clips that have frames in it: a short clip has none in a range past its end. Fails
// when no clip has any.
static Result<std::vector<const ClipExport*>> clipsInRange(const std::vector<ClipExport>& clips,
                                                           const std::optional<FrameRange>& range) {
    std::vector<const ClipExport*> out;
    for (const ClipExport& c : clips) {
        if (framesOf(c.inputs, range) > 0) out.push_back(&c);
    }
    if (out.empty()) return Error{"No clip has frames in that range"};
    return out;
}

namespace {

Status writeClipsArchive(const std::vector<ClipExport>& all, ClipExportKind kind, ArchiveSink& sink,
                         const ExportProgress& progress, const std::optional<FrameRange>& range) {
    if (Status fits = checkClipsExport(all); !fits) return fits;
    auto chosen = clipsInRange(all, range);
    if (!chosen) return Error{chosen.error()};
    std::vector<ClipExport> clips;
    for (const ClipExport* c : *chosen) clips.push_back(*c);
    CombinedProgress combined(progress, totalFrames(clips, range));
    // Each clip's archive is made whole, then its entries go under the clip's folder in the one archive.
    std::vector<std::vector<ArchiveEntry>> parts;
    for (const ClipExport& clip : clips) {
        auto bytes = kind == ClipExportKind::SpriteSheet ? exportSpriteSheet(clip.inputs, combined.forClip(), range)
                                                         : exportPngSequence(clip.inputs, combined.forClip(), range);
        if (!bytes) return Error{clipError(clip, bytes.error())};
        auto entries = entriesOf(*bytes);
        if (!entries) return Error{entries.error()};
        parts.push_back(std::move(*entries));
        combined.clipDone(framesOf(clip.inputs, range));
    }
    ZipWriter zip(sink);
    for (std::size_t i = 0; i < clips.size(); ++i) {
        zip.addDirectory(clips[i].folder + "/");
        for (const ArchiveEntry& e : parts[i]) {
            if (e.directory) zip.addDirectory(clips[i].folder + "/" + e.name);
            else zip.addFile(clips[i].folder + "/" + e.name, e.data);
        }
    }
    if (!zip.finish()) return Error{"Could not write the archive: " + zip.error()};
    return ok();
}

Status writeClipsToFolder(const std::vector<ClipExport>& all, const std::string& folder, const ExportProgress& progress,
                          const std::optional<FrameRange>& range) {
    if (Status fits = checkClipsExport(all); !fits) return fits;
    auto chosen = clipsInRange(all, range);
    if (!chosen) return Error{chosen.error()};
    std::vector<ClipExport> clips;
    for (const ClipExport* c : *chosen) clips.push_back(*c);
    CombinedProgress combined(progress, totalFrames(clips, range));
    const QDir root(QString::fromStdString(folder));
    const bool rootExisted = root.exists();
    std::vector<QString> made;  // clip folders this export made, to go again on failure
    Status status = ok();
    for (const ClipExport& clip : clips) {
        const QString path = root.filePath(QString::fromStdString(clip.folder));
        const bool existed = QFileInfo::exists(path);
        status = exportPngSequenceToFolder(clip.inputs, path.toStdString(), combined.forClip(), range);
        if (!status) {
            status = Error{clipError(clip, status.error())};
            break;
        }
        if (!existed) made.push_back(path);
        combined.clipDone(framesOf(clip.inputs, range));
    }
    if (!status) {
        for (const QString& path : made) QDir(path).removeRecursively();
        if (!rootExisted) QDir().rmdir(root.absolutePath());
    }
    return status;
}

}  // namespace

Status exportClipsArchive(const std::vector<ClipExport>& all, ClipExportKind kind, ArchiveSink& sink,
                          const ExportProgress& progress, const std::optional<FrameRange>& range) {
    return guardedExport([&] { return writeClipsArchive(all, kind, sink, progress, range); });
}

Status exportClipsToFolder(const std::vector<ClipExport>& all, const std::string& folder, const ExportProgress& progress,
                           const std::optional<FrameRange>& range) {
    return guardedExport([&] { return writeClipsToFolder(all, folder, progress, range); });
}

}  // namespace quorvant
