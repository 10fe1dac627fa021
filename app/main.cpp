// Entry point of the Quorvant editor and of its batch commands.
#include <QApplication>
#include <QGuiApplication>
#include <QMainWindow>

#include <cstdio>

#include "app/BatchCommands.h"
#include "core/Document.h"

namespace {

// With no display to show a window on, run offscreen so the editor (and later its agent bridge)
// still starts, and say so.
void chooseHeadlessPlatformIfNeeded() {
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) return;
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        std::fprintf(stderr, "Quorvant: no display found; running headless (offscreen platform)\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (quorvant::isBatchCommand(argc, argv)) {
        // Batch commands draw (thumbnails) but never show a window.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QGuiApplication app(argc, argv);
        QGuiApplication::setApplicationName("Quorvant");
        return *quorvant::runBatchCommand(QGuiApplication::arguments());
    }

    chooseHeadlessPlatformIfNeeded();
    QApplication app(argc, argv);
    QApplication::setApplicationName("Quorvant");
    QApplication::setOrganizationName("Quorvant");

    quorvant::Document document;

    QMainWindow window;
    window.setWindowTitle("Quorvant");
    window.resize(1280, 800);
    window.show();
    return QApplication::exec();
}
