// Runs the built program as a user or a script would, with its settings in a scratch folder.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

namespace quorvant::test {

struct ProgramRun {
    int exitCode;
    QByteArray out;
    QByteArray err;
};

class ProgramTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QTemporaryDir config;  // the program's settings folder: must stay empty

    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", config.path());
        return env;
    }
    ProgramRun run(const QStringList& args) {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(QUORVANT_BINARY, args);
        EXPECT_TRUE(p.waitForFinished(60000));
        return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
    }
    QString write(const char* name, const QByteArray& bytes) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    }
};

}  // namespace quorvant::test
