// Entry point of the Quorvant editor and of its batch commands.
#include <QApplication>
#include <QGuiApplication>
#include <QMainWindow>

#include <cstdio>

#include "app/BatchCommands.h"
#include "core/Document.h"
#include "host/Startup.h"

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
    QApplication::setApplicationVersion("0.1.4");

    // One editor per user: a later start passes its files to the running one and ends.
    quorvant::host::SingleInstance instance(quorvant::host::SingleInstance::defaultName());
    if (instance.handOver(QApplication::arguments(), 500)) return 0;

    const auto hostState = quorvant::host::createHostState(QApplication::arguments());
    quorvant::host::HostEvents hostEvents;
    if (!instance.listen()) std::fprintf(stderr, "Quorvant: could not listen for files opened by later starts\n");
    QObject::connect(&instance, &quorvant::host::SingleInstance::filesOpened, &hostEvents,
                     [&](const QList<QUrl>& urls) { quorvant::host::handleOpenedFiles(*hostState, hostEvents, urls); });

    quorvant::Document document;

    QMainWindow window;
    window.setWindowTitle("Quorvant");
    window.resize(1280, 800);
    window.show();
    return QApplication::exec();
}
