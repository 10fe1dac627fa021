// Entry point of the Quorvant editor.
#include <QApplication>
#include <QMainWindow>

#include <cstdio>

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
    chooseHeadlessPlatformIfNeeded();
    QApplication app(argc, argv);
    QApplication::setApplicationName("Quorvant");

    quorvant::Document document;

    QMainWindow window;
    window.setWindowTitle("Quorvant");
    window.resize(1280, 800);
    window.show();
    return QApplication::exec();
}
