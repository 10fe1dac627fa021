/*
 * Decides whether an export may write to a path, and whether that means one file or a folder of
 * files. checkExportTarget only looks at the disk and answers with an ExportTarget or an error in
 * words; makeTargetFolders later makes the missing folder it recorded, and removeMadeFolders
 * undoes that when the export fails. Extensions and wording come from the format table, except for
 * Picture, which has no entry there. Files are compared by identity rather than by spelling, so a
 * link to a kept file counts as that file.
 */
#include "export/ExportTarget.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

#include <algorithm>

#include "export/Formats.h"

namespace quorvant {

namespace {

// Both pointers are borrowed from string literals or the static format table, so they stay valid
// and are never freed.
struct KindWords {
    const char* noun;     // "a video"
    const char* written;  // "as .webm, .mp4 or .gif"
};

// Picture must be answered before the lookup: exportFormat falls back on the table's first entry,
// which would describe a picture as a sprite sheet.
KindWords wordsFor(ExportKind kind) {
    if (kind == ExportKind::Picture) return {"a picture", "as a .png file"};
    const ExportFormat& format = exportFormat(kind);
    return {format.targetNoun, format.writtenAs};
}

bool writesFolders(ExportKind kind) {
    return kind != ExportKind::Picture && exportFormat(kind).takesOnCommandLine(kOptionFolder);
}

// The exports that write `extension`: "the Lottie export's", "the sprite sheet, PNG sequence and
// DragonBones exports'"; empty when none does.
std::string exportsWriting(const QString& extension) {
    // Expects the extension in lower case and without its dot, as checkExportTarget passes it. The
    // names come out in table order.
    std::vector<std::string> names;
    for (const ExportFormat& format : exportFormats()) {
        const auto& own = format.extensions;
        if (std::find(own.begin(), own.end(), extension.toStdString()) != own.end()) names.push_back(format.shortName);
    }
    if (names.empty()) return "";
    // The possessive leaves out its noun so that it can follow "is", as in ".zip is a ZIP archive
    // (the sprite sheet, PNG sequence and DragonBones exports')".
    return "the " + listedWords(names, " and ") + (names.size() == 1 ? " export's" : " exports'");
}

// What an extension that this kind does not write belongs to.
std::string otherUse(const QString& extension) {
    static const struct {
        const char* what;
        std::vector<const char*> extensions;
    } uses[] = {
        {"a Quorvant project", {"qvp"}},
        {"a JSON file", {"json"}},
        {"a ZIP archive", {"zip"}},
        {"a video", {"webm", "mp4", "gif"}},
        {"an image", {"png", "jpg", "jpeg", "webp", "bmp", "tif", "tiff", "svg"}},
        {"layered artwork", {"psd", "ora"}},
        {"a sound file", {"wav", "mp3", "ogg", "oga", "flac", "m4a", "aac", "opus"}},
        {"a video format Quorvant does not write", {"mov", "avi", "mkv", "m4v", "wmv", "flv", "mpg", "mpeg"}},
    };
    const std::string writers = exportsWriting(extension);
    for (const auto& use : uses) {
        for (const char* e : use.extensions) {
            if (extension == QLatin1String(e))
                return "." + extension.toStdString() + " is " + use.what + (writers.empty() ? "" : " (" + writers + ")");
        }
    }
    // Reached when a format writes an extension that the table above does not list, so a new
    // format gets usable words without an entry here.
    if (!writers.empty()) return "." + extension.toStdString() + " is " + writers;
    return "no export writes ." + extension.toStdString() + " files";
}

// The path with links, "." and ".." resolved as far as it exists, the rest as given.
QString resolved(const QString& path) {
    const QFileInfo info(path);
    // canonicalFilePath is empty for a path that does not exist, so only an existing one can be
    // answered directly.
    if (info.exists()) return info.canonicalFilePath();
    QString at = QDir::cleanPath(info.absoluteFilePath());
    QStringList rest;
    // Climbs to the nearest existing folder, keeping the names passed on the way in top-down
    // order. With /a/link pointing to /b, "/a/link/new/x.png" leaves "new" and "x.png" and becomes
    // "/b/new/x.png".
    while (!QFileInfo::exists(at)) {
        const QFileInfo piece(at);
        // The root is its own parent; without this the climb would not end when even the root is
        // not found.
        if (piece.path() == at) break;
        rest.prepend(piece.fileName());
        at = piece.path();
    }
    QString base = QFileInfo(at).canonicalFilePath();
    if (base.isEmpty()) base = at;
    for (const QString& name : rest) base = QDir(base).filePath(name);
    return base;
}

// One file under two names: the same device and inode when both exist (links, and the other case of a
// name on a disk that ignores it), else the same resolved path.
bool sameFile(const QString& a, const QString& b) {
    struct stat sa = {}, sb = {};
    // stat follows links, so a link equals what it points to. If either call fails, as for a
    // target still to be written, there is no inode to compare and the resolved paths decide.
    if (::stat(a.toLocal8Bit().constData(), &sa) == 0 && ::stat(b.toLocal8Bit().constData(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return resolved(a) == resolved(b);
}

// The files `relative` names in `folder`: itself, or with a "*" in its name every file there that
// matches it.
QStringList filesNamed(const QString& folder, const QString& relative) {
    const QString path = QDir(folder).filePath(relative);
    const QFileInfo info(path);
    // A plain name is returned whether or not the file exists, so callers must test that
    // themselves. Only the last part of the path is treated as a pattern.
    if (!info.fileName().contains('*')) return {path};
    QStringList found;
    const QDir in(info.path());
    // Files alone would leave out hidden files and special ones such as devices.
    for (const QString& name : in.entryList({info.fileName()}, QDir::Files | QDir::Hidden | QDir::System))
        found << in.filePath(name);
    return found;
}

// The folders below `folder` that `relative` lies in ("walk", "walk/frames" for "walk/frames/x.png").
QStringList foldersOf(const QString& folder, const QString& relative) {
    QStringList found;
    const QStringList pieces = relative.split('/', Qt::SkipEmptyParts);
    QString at = folder;
    // The last piece is the file itself and is left out; a name without a folder gives an empty
    // list.
    for (qsizetype i = 0; i + 1 < pieces.size(); ++i) found << (at = QDir(at).filePath(pieces[i]));
    return found;
}

std::string quoted(const QString& path) { return "\u201c" + path.toStdString() + "\u201d"; }

std::string withHint(std::string message, const std::string& hint) {
    if (!hint.empty()) message += ": " + hint;
    return message;
}

}  // namespace

std::vector<std::string> exportExtensions(ExportKind kind) {
    if (kind == ExportKind::Picture) return {"png"};
    return exportFormat(kind).extensions;
}

// The checks run in order and the first failure is the answer: kept files, then the form of the
// name, existing files, and the parent folder. Kept files are tested whatever `overwrite` says.
Result<ExportTarget> checkExportTarget(ExportKind kind, const std::string& path, const ExportTargetRules& rules) {
    const QString given = QString::fromStdString(path);
    const QFileInfo info(given);
    const KindWords words = wordsFor(kind);
    const bool folders = rules.foldersAllowed && writesFolders(kind);
    const std::string written = std::string(words.written) + (folders ? " or into a folder" : "");
    const std::string cannot = std::string("Cannot write ") + words.noun + " to " + quoted(given) + ": ";

    const QString extension = info.suffix().toLower();
    // A trailing slash marks a folder that need not exist yet; an existing folder counts without
    // one.
    const bool namesFolder = given.endsWith('/') || info.isDir();
    ExportTarget target;
    // For a PNG sequence with folders allowed, "out/walk" is a folder and "out/walk.zip" a file,
    // unless a folder named "walk.zip" is already there.
    target.folder = folders && (namesFolder || extension.isEmpty());

    // A folder export writes over a kept file only where one of its files (or a folder it makes) is it.
    for (const KeptFile& kept : rules.keep) {
        const QString project = QString::fromStdString(kept.path);
        if (kept.path.empty()) continue;
        if (sameFile(given, project)) return Error{cannot + "it is " + kept.what};
        if (!target.folder) continue;
        for (const std::string& name : rules.folderFiles) {
            const QString relative = QString::fromStdString(name);
            // The folders matter as well as the files: a kept file named "walk" stands where an
            // export to "walk/frames/frame_*.png" needs a folder.
            const QStringList touched = filesNamed(given, relative) + foldersOf(given, relative);
            if (std::any_of(touched.begin(), touched.end(), [&](const QString& f) { return sameFile(f, project); }))
                return Error{cannot + "it would write over " + kept.what + ", " + quoted(project)};
        }
    }

    if (!target.folder) {
        if (namesFolder) return Error{cannot + "it names a folder; " + words.noun + " is written " + written};
        // With bareNames a name such as /dev/stdout passes here, and the extension test below lets
        // an empty extension through too.
        if (extension.isEmpty() && !rules.bareNames)
            return Error{cannot + "the name has no extension; " + words.noun + " is written " + written};
        const std::vector<std::string> own = exportExtensions(kind);
        // The extension was lower-cased above, so "OUT.MP4" is accepted for a video.
        if (!extension.isEmpty() && std::find(own.begin(), own.end(), extension.toStdString()) == own.end())
            return Error{cannot + otherUse(extension) + "; " + words.noun + " is written " + written};
        if (kind == ExportKind::Video) target.videoFormat = videoFormatForPath(path, false);
    }

    if (!rules.overwrite) {
        if (!target.folder && info.exists()) return Error{withHint(quoted(given) + " already exists", rules.overwriteHint)};
        // For a file target this runs over an empty list. The conditional makes a copy, which the
        // loop keeps alive.
        for (const std::string& name : target.folder ? rules.folderFiles : std::vector<std::string>{}) {
            for (const QString& inside : filesNamed(given, QString::fromStdString(name))) {
                // Names without a "*" come back from filesNamed even when absent, hence the test.
                if (QFileInfo::exists(inside)) return Error{withHint(quoted(inside) + " already exists", rules.overwriteHint)};
            }
        }
    }

    // The folder the file (or the export's folder) goes into.
    const QString parent = QFileInfo(QDir::cleanPath(info.absoluteFilePath())).path();
    // cleanPath drops a trailing slash, so the parent of "out/walk/" is "out" and not "out/walk"
    // itself. A missing "walk" is therefore not reported here, only a missing "out".
    if (!QFileInfo::exists(parent)) {
        if (!rules.createFolders)
            return Error{withHint("The folder " + quoted(parent) + " does not exist", rules.createFoldersHint)};
        target.missingFolder = parent.toStdString();
    }
    return target;
}

Result<std::vector<std::string>> makeTargetFolders(const ExportTarget& target) {
    std::vector<std::string> made;
    if (target.missingFolder.empty()) return made;
    const QString folder = QString::fromStdString(target.missingFolder);
    // The list must be made before mkpath, after which new folders look like old ones. If only /a
    // exists, a target folder /a/b/c gives "/a/b/c", then "/a/b".
    for (QString at = folder; !QFileInfo::exists(at);) {
        made.push_back(at.toStdString());
        const QString parent = QFileInfo(at).path();
        if (parent == at) break;
        at = parent;
    }
    if (!QDir().mkpath(folder)) {
        // mkpath may have made some of the parents before it failed. Listed folders that were
        // never made are simply not there to remove.
        removeMadeFolders(made);
        return Error{"Could not make the folder " + quoted(folder)};
    }
    return made;
}

void removeMadeFolders(const std::vector<std::string>& made) {
    // rmdir takes only empty folders, so the deepest-first order is needed for a parent to be
    // empty in its turn. Its answer is ignored: a folder that has gained other files stays, and so
    // do its parents.
    for (const std::string& folder : made) QDir().rmdir(QString::fromStdString(folder));
}

std::vector<std::string> pngSequenceFolderFiles(const std::vector<std::string>& clipFolders) {
    // One empty prefix stands for the top of the folder, so both cases share the loop. A clip
    // folder "walk" gives "walk/frames/frame_*.png" and "walk/png-sequence.json".
    const std::vector<std::string> prefixes = clipFolders.empty() ? std::vector<std::string>{""} : clipFolders;
    std::vector<std::string> files;
    for (const std::string& prefix : prefixes) {
        const std::string at = prefix.empty() ? "" : prefix + "/";
        files.push_back(at + "frames/frame_*.png");
        files.push_back(at + "png-sequence.json");
    }
    return files;
}

std::vector<std::string> dragonBonesFolderFiles(const std::string& name) {
    return {name + "_ske.json", name + "_tex.json", name + "_tex.png"};
}

}  // namespace quorvant
