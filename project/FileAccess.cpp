/*
 * Reads and writes files by path through the host's project-file commands, and runs the dialogs
 * that choose those paths. A dialog answer's folder goes into the settings, where startFolder
 * finds it when no project is open. Saving asks for a target only when it has to, then writes and
 * hands back the path written. A cancelled dialog travels as an empty optional inside a successful
 * Result, so callers must tell it apart from an Error.
 */
#include "project/FileAccess.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QString>

#include "host/ProjectFileCommands.h"
#include "project/Settings.h"
#include "render/DataUrl.h"

namespace quorvant {

Result<QByteArray> FileAccess::readLocalFile(const std::string& path) { return host::readProjectFile(path); }

// The media type comes from the file name alone, not from the contents, and the bytes go into the
// Blob without being encoded here.
Result<PickedFile> FileAccess::readLocalFileAsDataUrl(const std::string& path) {
    auto bytes = readLocalFile(path);
    if (!bytes) return Error{bytes.error()};
    PickedFile file;
    file.name = baseName(path);
    file.path = path;
    file.media = mediaFromBytes(mediaTypeForFileName(file.name), bytes->toStdString());
    return file;
}

namespace {

// Both keys name values kept between runs: changing one forgets the folder users already have
// there.
constexpr const char* kLastFolderKey = "quorvant:last-folder";
constexpr const char* kLastExportFolderKey = "quorvant:last-export-folder";

// Works on the path's text, so the file need not exist: "/home/a/song.qvp" gives "/home/a".
std::string folderOf(const std::string& path) {
    const QFileInfo info(QString::fromStdString(path));
    return info.absolutePath().toStdString();
}

}  // namespace

std::string FileAccess::startFolder(StartPlace place) const {
    // Calling an empty std::function throws, so the source is tested before it is asked.
    if (projectPath_) {
        if (const auto project = projectPath_(); project && !project->empty()) return folderOf(*project);
    }
    const QString last = QSettings(kSettingsOrganization, kSettingsApplication).value(kLastFolderKey).toString();
    // A remembered folder may have been deleted or unmounted since, so it counts only while it is
    // a directory.
    if (!last.isEmpty() && QFileInfo(last).isDir()) return last.toStdString();
    const auto standard = place == StartPlace::Pictures ? QStandardPaths::PicturesLocation : QStandardPaths::DocumentsLocation;
    QString folder = QStandardPaths::writableLocation(standard);
    // Qt may give no standard folder, or one not created yet; the home folder stands in for it.
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = QDir::homePath();
    return folder.toStdString();
}

void FileAccess::rememberFolderOf(const std::string& chosenPath) {
    QSettings(kSettingsOrganization, kSettingsApplication).setValue(kLastFolderKey, QString::fromStdString(folderOf(chosenPath)));
}

// Kept apart from the folder of the dialogs, so neither overwrites the other; nothing is returned
// when the folder is gone.
std::optional<std::string> FileAccess::lastExportFolder() const {
    const QString last = QSettings(kSettingsOrganization, kSettingsApplication).value(kLastExportFolderKey).toString();
    if (last.isEmpty() || !QFileInfo(last).isDir()) return std::nullopt;
    return last.toStdString();
}

void FileAccess::rememberExportFolderOf(const std::string& writtenPath) {
    QSettings(kSettingsOrganization, kSettingsApplication)
        .setValue(kLastExportFolderKey, QString::fromStdString(folderOf(writtenPath)));
}

std::optional<std::string> FileAccess::pickFile(const std::vector<FileFilter>& filters, StartPlace place) {
    auto path = dialogs_.openFile(filters, startFolder(place));
    // Cancelling leaves the remembered folder as it was.
    if (path) rememberFolderOf(*path);
    return path;
}

Result<std::optional<PickedFile>> FileAccess::pickAsDataUrl(const std::vector<FileFilter>& filters, StartPlace place) {
    const auto path = pickFile(filters, place);
    // Cancelling is no error: the Result succeeds and holds an empty optional.
    if (!path) return std::optional<PickedFile>();
    auto file = readLocalFileAsDataUrl(*path);
    if (!file) return Error{file.error()};
    return std::optional<PickedFile>(std::move(*file));
}

Result<std::optional<PickedFile>> FileAccess::pickImage(const std::vector<FileFilter>& filters) {
    return pickAsDataUrl(filters, StartPlace::Pictures);
}

Result<std::optional<PickedFile>> FileAccess::pickAudio(const std::vector<FileFilter>& filters) {
    return pickAsDataUrl(filters, StartPlace::Documents);
}

Result<std::optional<std::string>> FileAccess::saveFile(const std::string& fileName, const QByteArray& bytes,
                                                        const std::vector<FileFilter>& filters,
                                                        const std::optional<std::string>& path, bool forceDialog,
                                                        const std::string& extension) {
    std::optional<std::string> target = path;
    // A forced dialog still gets the known path, so it starts there (Save As); without a path
    // there is no choice but to ask.
    if (!path || forceDialog) {
        target = askForTarget(fileName, filters, path, extension);
        if (!target) return std::optional<std::string>();
    }
    auto written = writeFileAtPath(*target, bytes);
    if (!written) return Error{written.error()};
    return std::optional<std::string>(*written);
}

Result<std::optional<std::string>> FileAccess::saveFile(const std::string& fileName, const host::FileWriter& contents,
                                                        std::optional<std::uint64_t> sizeHint,
                                                        const std::vector<FileFilter>& filters,
                                                        const std::optional<std::string>& path, bool forceDialog,
                                                        const std::string& extension) {
    // The target is settled before `contents` is used, so a cancelled dialog costs no writing.
    std::optional<std::string> target = path;
    if (!path || forceDialog) {
        target = askForTarget(fileName, filters, path, extension);
        if (!target) return std::optional<std::string>();
    }
    auto written = writeFileAtPath(*target, contents, sizeHint);
    if (!written) return Error{written.error()};
    return std::optional<std::string>(*written);
}

std::optional<std::string> FileAccess::askForTarget(const std::string& fileName, const std::vector<FileFilter>& filters,
                                                    const std::optional<std::string>& path, const std::string& extension,
                                                    TypedExtension typed) {
    // A bare name starts in the start folder, not in the working directory.
    std::string start = path.value_or(fileName);
    // With "/home/a/Documents" as the start folder, "song.qvp" becomes
    // "/home/a/Documents/song.qvp"; an absolute path is left as it is.
    if (!QFileInfo(QString::fromStdString(start)).isAbsolute())
        start = (QDir(QString::fromStdString(startFolder(StartPlace::Documents))).filePath(QString::fromStdString(start)))
                    .toStdString();
    auto target = dialogs_.saveFile(start, filters);
    if (!target) return std::nullopt;
    // The folder is remembered as soon as it is chosen, even if replacing a file is refused below.
    rememberFolderOf(*target);
    const QString chosen = QString::fromStdString(*target);
    // Case does not matter: "Song.QVP" already has the extension "qvp". "x.json" does not, but
    // with Kept its own suffix is enough to leave it unchanged.
    const bool named = chosen.endsWith("." + QString::fromStdString(extension), Qt::CaseInsensitive) ||
                       (typed == TypedExtension::Kept && !QFileInfo(chosen).suffix().isEmpty());
    if (!extension.empty() && !named) {
        // The dialog confirmed replacing the name it was given, not the one made here.
        *target += "." + extension;
        // A refusal here looks like a cancelled dialog to the caller, so nothing is written.
        if (QFileInfo::exists(QString::fromStdString(*target)) && !dialogs_.confirmReplace(*target)) return std::nullopt;
    }
    return target;
}

Result<std::string> FileAccess::writeFileAtPath(const std::string& path, const QByteArray& bytes) {
    auto written = host::writeProjectFile(path, bytes);
    if (!written) return Error{written.error()};
    // The path comes back unchanged, so saveFile can report which file was written.
    return path;
}

Result<std::string> FileAccess::writeFileAtPath(const std::string& path, const host::FileWriter& contents,
                                                std::optional<std::uint64_t> sizeHint) {
    auto written = host::writeProjectFile(path, contents, sizeHint);
    if (!written) return Error{written.error()};
    return path;
}

}  // namespace quorvant
