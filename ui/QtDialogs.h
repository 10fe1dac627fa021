// The native dialogs of the desktop editor: Qt file dialogs and message boxes.
#pragma once

#include <QWidget>

#include "project/Dialogs.h"

namespace quorvant {

class QtDialogs : public Dialogs {
public:
    explicit QtDialogs(QWidget* parent = nullptr) : parent_(parent) {}

    std::optional<std::string> openFile(const std::vector<FileFilter>& filters,
                                        const std::optional<std::string>& defaultPath) override;
    std::optional<std::string> saveFile(const std::string& defaultPath, const std::vector<FileFilter>& filters) override;
    void alert(const std::string& message) override;

private:
    QWidget* parent_;
};

}  // namespace quorvant
