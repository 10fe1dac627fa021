// The native dialogs of the desktop editor: Qt file dialogs and message boxes, in the editor's theme.
#pragma once

#include <QPointer>
#include <QWidget>

#include "project/Dialogs.h"

namespace quorvant {

class QtDialogs : public Dialogs {
public:
    // `parent`: the window the dialogs belong to (centred over it, modal to it).
    explicit QtDialogs(QWidget* parent = nullptr) : parent_(parent) {}

    std::optional<std::string> openFile(const std::vector<FileFilter>& filters,
                                        const std::optional<std::string>& defaultPath) override;
    std::optional<std::string> saveFile(const std::string& defaultPath, const std::vector<FileFilter>& filters) override;
    bool confirmReplace(const std::string& path) override;
    SaveChoice askSaveChanges(const std::string& name) override;
    // Shown without waiting for it to be closed: nothing the editor does waits on an alert.
    void alert(const std::string& message, const std::string& detail = {}) override;

private:
    QPointer<QWidget> parent_;
};

}  // namespace quorvant
