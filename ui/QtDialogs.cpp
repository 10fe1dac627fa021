#include "ui/QtDialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QStringList>

namespace quorvant {

namespace {

QString filterText(const std::vector<FileFilter>& filters) {
    QStringList parts;
    for (const FileFilter& f : filters) {
        QStringList patterns;
        for (const std::string& ext : f.extensions) patterns << "*." + QString::fromStdString(ext);
        parts << QString::fromStdString(f.name) + " (" + patterns.join(' ') + ")";
    }
    return parts.join(";;");
}

}  // namespace

std::optional<std::string> QtDialogs::openFile(const std::vector<FileFilter>& filters,
                                               const std::optional<std::string>& defaultPath) {
    const QString path = QFileDialog::getOpenFileName(parent_, QString(),
                                                      defaultPath ? QString::fromStdString(*defaultPath) : QString(),
                                                      filterText(filters));
    if (path.isEmpty()) return std::nullopt;
    return path.toStdString();
}

std::optional<std::string> QtDialogs::saveFile(const std::string& defaultPath, const std::vector<FileFilter>& filters) {
    const QString path =
        QFileDialog::getSaveFileName(parent_, QString(), QString::fromStdString(defaultPath), filterText(filters));
    if (path.isEmpty()) return std::nullopt;
    return path.toStdString();
}

void QtDialogs::alert(const std::string& message) {
    QMessageBox::warning(parent_, QStringLiteral("Quorvant"), QString::fromStdString(message));
}

}  // namespace quorvant
