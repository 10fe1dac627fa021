/*
 * Puts the editor's questions to the user as Qt dialogs and hands the answers back as plain C++
 * values. The two file pickers and the two questions block until the user has answered, and
 * closing one without choosing counts as backing out. An alert returns at once and leaves its box
 * to look after itself.
 */
#include "ui/QtDialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>

namespace quorvant {

namespace {

// A filter named "Images" with png and jpg becomes "Images (*.png *.jpg)". Several filters are
// joined by ";;", the separator Qt's file dialogs split on; an empty list gives an empty string.
QString filterText(const std::vector<FileFilter>& filters) {
    QStringList parts;
    for (const FileFilter& f : filters) {
        QStringList patterns;
        for (const std::string& ext : f.extensions) patterns << "*." + QString::fromStdString(ext);
        parts << QString::fromStdString(f.name) + " (" + patterns.join(' ') + ")";
    }
    return parts.join(";;");
}

// Buttons as wide as their text in the editor's font (the style sheet's font is known only once the
// button is polished).
void fitButtons(QMessageBox& box) {
    // Only buttons already in the box are widened, so call this after the last addButton and
    // before exec. Text 40 pixels wide gives a minimum width of 76.
    for (QAbstractButton* button : box.buttons()) {
        button->ensurePolished();
        button->setMinimumWidth(button->fontMetrics().horizontalAdvance(button->text()) + 36);
    }
}

}  // namespace

std::optional<std::string> QtDialogs::openFile(const std::vector<FileFilter>& filters,
                                               const std::optional<std::string>& defaultPath) {
    const QString path = QFileDialog::getOpenFileName(parent_, QStringLiteral("Open"),
                                                      defaultPath ? QString::fromStdString(*defaultPath) : QString(),
                                                      filterText(filters));
    // Qt reports a cancelled picker as an empty string; turning it into nullopt keeps callers from
    // using "" as a path.
    if (path.isEmpty()) return std::nullopt;
    return path.toStdString();
}

std::optional<std::string> QtDialogs::saveFile(const std::string& defaultPath, const std::vector<FileFilter>& filters) {
    const QString path = QFileDialog::getSaveFileName(parent_, QStringLiteral("Save"), QString::fromStdString(defaultPath),
                                                      filterText(filters));
    if (path.isEmpty()) return std::nullopt;
    return path.toStdString();
}

bool QtDialogs::confirmReplace(const std::string& path) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Quorvant"),
                    QStringLiteral("\u201c%1\u201d already exists. Do you want to replace it?")
                        .arg(QFileInfo(QString::fromStdString(path)).fileName()),
                    QMessageBox::NoButton, parent_);
    box.setInformativeText(QString::fromStdString(path));
    QPushButton* replace = box.addButton(QStringLiteral("Replace"), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    // Cancel takes both Enter and Escape, so the existing file is replaced only after a deliberate
    // choice of Replace.
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    fitButtons(box);
    box.exec();
    return box.clickedButton() == replace;
}

SaveChoice QtDialogs::askSaveChanges(const std::string& name) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Quorvant"),
                    QStringLiteral("Save changes to %1?").arg(QString::fromStdString(name)), QMessageBox::NoButton, parent_);
    box.setInformativeText(QStringLiteral("Your changes will be lost if you don't save them."));
    QPushButton* save = box.addButton(QStringLiteral("Save"), QMessageBox::AcceptRole);
    QPushButton* dontSave = box.addButton(QStringLiteral("Don't Save"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(save);
    box.setEscapeButton(cancel);
    fitButtons(box);
    box.exec();
    if (box.clickedButton() == save) return SaveChoice::Save;
    if (box.clickedButton() == dontSave) return SaveChoice::DontSave;
    // Escape and closing the box end here too, because Cancel is the escape button; no unclear
    // answer is read as permission to drop changes.
    return SaveChoice::Cancel;
}

void QtDialogs::alert(const std::string& message, const std::string& detail) {
    // Allocated on the heap because show() does not wait: a local box would be destroyed on
    // return. WA_DeleteOnClose frees it.
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Quorvant"), QString::fromStdString(message),
                                QMessageBox::Ok, parent_);
    box->setObjectName("alert");
    if (!detail.empty()) box->setInformativeText(QString::fromStdString(detail));
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);  // the error can be copied into a report
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Window modality needs a parent window to block. The QPointer reads as null once that window
    // is destroyed, and the alert then blocks the whole application.
    box->setWindowModality(parent_ ? Qt::WindowModal : Qt::ApplicationModal);
    box->show();
}

}  // namespace quorvant
