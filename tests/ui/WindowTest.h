// The editor window as the application builds it, on a fresh document with scripted dialogs.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "../project/TestDoubles.h"
#include "core/Document.h"
#include "host/Startup.h"
#include "ui/MainWindow.h"

namespace quorvant::test {

// Clears the settings a window reads (splitter sizes, folded panels, the last folder) when made:
// declared before a window, it starts that window with the default layout.
struct FreshSettings {
    FreshSettings() { QSettings("Quorvant", "Quorvant").clear(); }
};

class WindowTest : public ::testing::Test {
protected:
    FreshSettings freshSettings;
    QTemporaryDir dir;
    Document doc;
    ScriptedDialogs dialogs;
    MemoryStore store;
    RecentProjects recent{&store};
    host::HostState host;
    host::HostEvents events;
    std::unique_ptr<MainWindow> window;

    void open() {
        window = std::make_unique<MainWindow>(doc, dialogs, &recent, &host, &events);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
};

}  // namespace quorvant::test
