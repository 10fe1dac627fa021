// Every file the editor reads or writes goes through here: reading by path, the open and save
// pickers, and writing (always safely, through the host's project-file commands).
#pragma once

#include <QByteArray>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/Json.h"
#include "core/Result.h"
#include "host/ProjectFileCommands.h"
#include "project/Dialogs.h"

namespace quorvant {

struct PickedFile {
    std::string name;  // base name
    std::optional<std::string> path;
    Blob media;  // the file's bytes, typed by its extension (its data URL when asked for)
};

// Where a dialog starts when there is no open project and no folder used before.
enum class StartPlace { Documents, Pictures };

class FileAccess {
public:
    explicit FileAccess(Dialogs& dialogs) : dialogs_(dialogs) {}

    // The open project's path (dialogs start beside it); none by default.
    void setProjectPathSource(std::function<std::optional<std::string>()> source) { projectPath_ = std::move(source); }
    // The folder a dialog starts in: the open project's, else the folder last chosen in a dialog (kept
    // in the settings), else the user's documents or pictures folder; never the working directory.
    std::string startFolder(StartPlace place) const;
    // Remembers the folder of a path chosen in a dialog.
    void rememberFolderOf(const std::string& chosenPath);
    // The folder the last export from the menu was written into (kept in the settings), when it still
    // exists; the export dialogs start there.
    std::optional<std::string> lastExportFolder() const;
    // Remembers the folder of an export that was written.
    void rememberExportFolderOf(const std::string& writtenPath);
    // The open dialog, starting in startFolder(place); remembers the folder chosen.
    std::optional<std::string> pickFile(const std::vector<FileFilter>& filters, StartPlace place);

    Result<QByteArray> readLocalFile(const std::string& path);
    Result<PickedFile> readLocalFileAsDataUrl(const std::string& path);
    Result<std::optional<PickedFile>> pickImage(const std::vector<FileFilter>& filters);
    Result<std::optional<PickedFile>> pickAudio(const std::vector<FileFilter>& filters);
    // Writes to `path` without asking when it is given and no dialog is forced; otherwise asks, starting
    // at `path` or `fileName`. Nothing when the user cancelled. With `extension` (no dot), a name chosen
    // in the dialog without it gets it added; replacing a file under the name so made is asked first.
    Result<std::optional<std::string>> saveFile(const std::string& fileName, const QByteArray& bytes,
                                                const std::vector<FileFilter>& filters, const std::optional<std::string>& path,
                                                bool forceDialog, const std::string& extension = {});
    // The same with the contents written straight into the file by `contents` (about `sizeHint` bytes).
    Result<std::optional<std::string>> saveFile(const std::string& fileName, const host::FileWriter& contents,
                                                std::optional<std::uint64_t> sizeHint, const std::vector<FileFilter>& filters,
                                                const std::optional<std::string>& path, bool forceDialog,
                                                const std::string& extension = {});
    Result<std::string> writeFileAtPath(const std::string& path, const QByteArray& bytes);
    Result<std::string> writeFileAtPath(const std::string& path, const host::FileWriter& contents,
                                        std::optional<std::uint64_t> sizeHint);

    Dialogs& dialogs() { return dialogs_; }

    // How a name typed in the save dialog is finished.
    enum class TypedExtension {
        Replaced,  // any name not ending with the extension gets it added ("x.json" saves as "x.json.qvp")
        Kept,      // only a name without an extension gets it: the caller checks the one typed (and refuses it in words)
    };
    // The save dialog's answer, starting at `path` or `fileName`, finished with `extension` (no dot) as
    // `typed` says; nothing when cancelled.
    std::optional<std::string> askForTarget(const std::string& fileName, const std::vector<FileFilter>& filters,
                                            const std::optional<std::string>& path, const std::string& extension,
                                            TypedExtension typed = TypedExtension::Replaced);

private:
    Result<std::optional<PickedFile>> pickAsDataUrl(const std::vector<FileFilter>& filters, StartPlace place);

    Dialogs& dialogs_;
    std::function<std::optional<std::string>()> projectPath_;
};

}  // namespace quorvant
