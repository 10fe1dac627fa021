#include "project/FileAccess.h"

#include <QFileInfo>
#include <QString>

#include <system_error>

#include "host/ProjectFileCommands.h"
#include "viewport/DataUrl.h"

namespace quorvant {

namespace {
host::FileWriter bytesWriter(const QByteArray& bytes) {
    return [&bytes](int fd) -> Status {
        if (const int err = host::writeAt(fd, bytes.constData(), static_cast<std::size_t>(bytes.size()), 0))
            return Error{std::generic_category().message(err)};
        return ok();
    };
}
}  // namespace

Result<QByteArray> FileAccess::readLocalFile(const std::string& path) { return host::readProjectFile(path); }

Result<PickedFile> FileAccess::readLocalFileAsDataUrl(const std::string& path) {
    auto bytes = readLocalFile(path);
    if (!bytes) return Error{bytes.error()};
    PickedFile file;
    file.name = baseName(path);
    file.path = path;
    file.media = mediaFromBytes(mediaTypeForFileName(file.name), bytes->toStdString());
    return file;
}

Result<std::optional<PickedFile>> FileAccess::pickAsDataUrl(const std::vector<FileFilter>& filters) {
    const auto path = dialogs_.openFile(filters, std::nullopt);
    if (!path) return std::optional<PickedFile>();
    auto file = readLocalFileAsDataUrl(*path);
    if (!file) return Error{file.error()};
    return std::optional<PickedFile>(std::move(*file));
}

Result<std::optional<PickedFile>> FileAccess::pickImage(const std::vector<FileFilter>& filters) {
    return pickAsDataUrl(filters);
}

Result<std::optional<PickedFile>> FileAccess::pickAudio(const std::vector<FileFilter>& filters) {
    return pickAsDataUrl(filters);
}

Result<std::optional<std::string>> FileAccess::saveFile(const std::string& fileName, const QByteArray& bytes,
                                                        const std::vector<FileFilter>& filters,
                                                        const std::optional<std::string>& path, bool forceDialog,
                                                        const std::string& extension) {
    return saveFile(fileName, bytesWriter(bytes), filters, path, forceDialog, extension);
}

Result<std::optional<std::string>> FileAccess::saveFile(const std::string& fileName, const host::FileWriter& contents,
                                                        const std::vector<FileFilter>& filters,
                                                        const std::optional<std::string>& path, bool forceDialog,
                                                        const std::string& extension) {
    std::optional<std::string> target = path;
    if (!path || forceDialog) {
        target = dialogs_.saveFile(path.value_or(fileName), filters);
        if (!target) return std::optional<std::string>();
        if (!extension.empty() && !QString::fromStdString(*target).endsWith("." + QString::fromStdString(extension),
                                                                             Qt::CaseInsensitive)) {
            // The dialog confirmed replacing the name it was given, not the one made here.
            *target += "." + extension;
            if (QFileInfo::exists(QString::fromStdString(*target)) && !dialogs_.confirmReplace(*target))
                return std::optional<std::string>();
        }
    }
    auto written = writeFileAtPath(*target, contents);
    if (!written) return Error{written.error()};
    return std::optional<std::string>(*written);
}

Result<std::string> FileAccess::writeFileAtPath(const std::string& path, const QByteArray& bytes) {
    return writeFileAtPath(path, bytesWriter(bytes));
}

Result<std::string> FileAccess::writeFileAtPath(const std::string& path, const host::FileWriter& contents) {
    auto written = host::writeProjectFile(path, contents);
    if (!written) return Error{written.error()};
    return path;
}

}  // namespace quorvant
