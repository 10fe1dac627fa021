// GoogleTest main for tests that need a Qt application (images, drawing, settings, events).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

int main(int argc, char** argv) {
    // However a test program is started (by ./test.sh or by hand), it never touches the user's home
    // folder, settings, running editor or display: each run gets folders of its own, and so do the
    // programs it starts.
    QTemporaryDir scratch(QDir::tempPath() + "/quorvant-tests-XXXXXX");
    if (!scratch.isValid()) return 1;
    const QString root = scratch.path();
    for (const char* name : {"home", "config", "data", "cache", "state", "runtime"}) QDir(root).mkdir(name);
    QFile::setPermissions(root + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("HOME", QFile::encodeName(root + "/home"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + "/config"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(root + "/data"));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(root + "/cache"));
    qputenv("XDG_STATE_HOME", QFile::encodeName(root + "/state"));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(root + "/runtime"));
    qputenv("QUORVANT_INSTANCE_NAME", "quorvant-tests-" + QByteArray::number(QCoreApplication::applicationPid()));
    // An offscreen screen as large as a desktop's (the plugin's own is 800 × 600): windows open at the
    // size they take on a large screen; tests that need a small one resize them.
    QFile screen(root + "/screen.json");
    if (!screen.open(QIODevice::WriteOnly)) return 1;
    screen.write(R"({"screens": [{"name": "OffscreenScreen", "x": 0, "y": 0, "width": 1920, "height": 1200,
                  "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    screen.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(screen.fileName()));
    qunsetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");

    QApplication app(argc, argv);
    QApplication::setOrganizationName("Quorvant");
    QApplication::setApplicationName("QuorvantTests");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
