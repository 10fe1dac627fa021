#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "host/ProjectFileCommands.h"

namespace quorvant::host {
namespace {

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class ProjectFileCommandsTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::string path(const char* name) const { return dir.filePath(name).toStdString(); }
    void TearDown() override { testing::failWritesAfter(-1); }
};

TEST_F(ProjectFileCommandsTest, ReadAndWriteBytesThroughTheCommandChannel) {
    ASSERT_TRUE(write_project_file(Json{{"path", path("a.qvp")}, {"bytes", Json::array({0, 255, 7})}}));
    auto read = read_project_file(Json{{"path", path("a.qvp")}});
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, Json::array({0, 255, 7}));

    ASSERT_TRUE(write_project_file(Json{{"path", path("empty.qvp")}, {"bytes", Json::array()}}));
    EXPECT_TRUE(QFile::exists(dir.filePath("empty.qvp")));
    EXPECT_EQ(*read_project_file(Json{{"path", path("empty.qvp")}}), Json::array());
}

TEST_F(ProjectFileCommandsTest, MalformedArgumentsAreRefused) {
    EXPECT_FALSE(read_project_file(Json::object()));
    EXPECT_FALSE(write_project_file(Json{{"path", path("x")}, {"bytes", Json::array({256})}}));
    EXPECT_FALSE(write_project_file(Json{{"path", path("x")}, {"bytes", "abc"}}));
    EXPECT_FALSE(QFile::exists(dir.filePath("x")));
}

TEST_F(ProjectFileCommandsTest, ErrorsCarryThePathAndTheSystemText) {
    const std::string missing = path("nope.qvp");
    auto read = readProjectFile(missing);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "Failed to read project file '" + missing + "': No such file or directory");

    auto folder = readProjectFile(dir.path().toStdString());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().rfind("Failed to read project file '" + dir.path().toStdString() + "': ", 0), 0u);

    const std::string noFolder = path("missing/dir/a.qvp");
    auto write = writeProjectFile(noFolder, "x");
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error().rfind("Failed to write project file '" + noFolder + "': ", 0), 0u);
}

TEST_F(ProjectFileCommandsTest, AFailedWriteLeavesThePreviousFileByteForByte) {
    const QByteArray before(3 << 20, 'A');
    ASSERT_TRUE(writeProjectFile(path("p.qvp"), before));
    testing::failWritesAfter(1 << 20);  // the disk fills up half-way
    auto write = writeProjectFile(path("p.qvp"), QByteArray(9 << 20, 'B'));
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error(), "Failed to write project file '" + path("p.qvp") + "': No space left on device");
    EXPECT_EQ(readAll(dir.filePath("p.qvp")), before);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"p.qvp"});  // no temporary left
}

TEST_F(ProjectFileCommandsTest, AnUnwritableTargetLeavesThePreviousFile) {
    // A folder where the file should go cannot be replaced by a file.
    ASSERT_TRUE(QDir(dir.path()).mkdir("taken.qvp"));
    auto write = writeProjectFile(path("taken.qvp"), "data");
    ASSERT_FALSE(write);
    EXPECT_TRUE(QFileInfo(dir.filePath("taken.qvp")).isDir());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{});
}

}  // namespace
}  // namespace quorvant::host
