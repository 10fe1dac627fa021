/*
 * Runs the project file reader and writer against real files, pipes and devices, and checks both
 * the result and what a failure leaves on disk. The tests enter through commands that take JSON,
 * through functions that take a path and bytes, and through the durable writers, one of which
 * hands its caller a descriptor to fill. Faults come from two test hooks, which cut writes short
 * or refuse temporary files, and from a lowered process limit. Hooks, limit and signal handler
 * outlive a single call, so each has to be put back before another test runs.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#include <unistd.h>

#include "host/ProjectFileCommands.h"

namespace quorvant::host {
namespace {

// A file that cannot be opened and an empty one both give an empty array, so callers compare
// against contents that are not empty.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Each test gets a new fixture and with it a temporary folder of its own, so folder listings hold
// just what that test made.
class ProjectFileCommandsTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::string path(const char* name) const { return dir.filePath(name).toStdString(); }
    // Runs after a failed ASSERT too, so a hook set by a test that stops early does not reach the
    // next one. The values -1 and 0 turn the hooks off.
    void TearDown() override {
        testing::failWritesAfter(-1);
        testing::failTemporaryFilesWith(0);
    }
};

TEST_F(ProjectFileCommandsTest, ReadAndWriteBytesThroughTheCommandChannel) {
    ASSERT_TRUE(write_project_file(Json{{"path", path("a.qvp")}, {"bytes", Json::array({0, 255, 7})}}));
    auto read = read_project_file(Json{{"path", path("a.qvp")}});
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, Json::array({0, 255, 7}));

    // An empty array is valid content: it has to make a file of no bytes, which reads back as an
    // empty array and not as an error.
    ASSERT_TRUE(write_project_file(Json{{"path", path("empty.qvp")}, {"bytes", Json::array()}}));
    EXPECT_TRUE(QFile::exists(dir.filePath("empty.qvp")));
    EXPECT_EQ(*read_project_file(Json{{"path", path("empty.qvp")}}), Json::array());
}

TEST_F(ProjectFileCommandsTest, MalformedArgumentsAreRefused) {
    EXPECT_FALSE(read_project_file(Json::object()));
    // 256 is the first number past a byte's range. Both refused writes use the same name, so the
    // last check shows that neither of them created the file.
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
    // rfind with position 0 can match only at the start, which makes this a prefix test and leaves
    // the system's wording after the colon open.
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
    // The new contents are 9 MiB and writes stop at 1 MiB, so the failure comes with part of the
    // data already written. Written straight into the target, that part would have overwritten the
    // first third of the old 3 MiB.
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
    // QDir::Files leaves the folder taken.qvp out of the list, so an empty list means that the
    // failed write removed its temporary.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{});
}

// The kernel refuses to let a file grow past RLIMIT_FSIZE: a real short write, as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);  // the write fails instead of ending the process
        getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limit = previous_;
        // Only the soft limit is lowered. A process without privileges may raise it again up to
        // the hard limit, which is what lets the destructor restore it.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        // The limit goes back first, while the signal is still ignored, so no write between the
        // two steps can end the process.
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
};

TEST_F(ProjectFileCommandsTest, AShortWriteIsReportedWithTheSystemTextAndKeepsTheOldFile) {
    const QByteArray before(2000, 'A');
    ASSERT_TRUE(writeProjectFile(path("small.qvp"), before));
    // Declared outside the block so that the limit is lifted before the checks run; it holds for
    // every file the process writes.
    Status write = ok();
    {
        const FileSizeLimit limit(4096);
        // Of the 10000 bytes only 4096 fit. A writer that buffers all of them meets the error when
        // it flushes, so a result taken before the flush would report success.
        write = writeProjectFile(path("small.qvp"), QByteArray(10000, 'B'));  // smaller than any write buffer
    }
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error(), "Failed to write project file '" + path("small.qvp") + "': File too large");
    EXPECT_EQ(readAll(dir.filePath("small.qvp")), before);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"small.qvp"});
}

TEST_F(ProjectFileCommandsTest, DevicesAreWrittenInPlace) {
    // Renaming a file over a device would replace the device instead of writing to it.
    auto full = writeFileDurably("/dev/full", QByteArray(100, 'x'));
    ASSERT_FALSE(full);
    // writeFileDurably gives the bare system text; the prefix with the path appears only in errors
    // from writeProjectFile.
    EXPECT_EQ(full.error(), "No space left on device");
    struct stat st {};
    ASSERT_EQ(stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_TRUE(writeFileDurably("/dev/null", QByteArray(100, 'x')));
}

TEST_F(ProjectFileCommandsTest, AWritableFileInAFolderThatIsNotIsWrittenInPlace) {
    ASSERT_TRUE(writeProjectFile(path("kept.qvp"), "old"));
    // The hook stands in for a folder that refuses new files, while the existing file stays
    // writable.
    testing::failTemporaryFilesWith(EACCES);
    ASSERT_TRUE(writeProjectFile(path("kept.qvp"), "new contents"));
    EXPECT_EQ(readAll(dir.filePath("kept.qvp")), "new contents");
    // Without a file to write in place, the folder's refusal is the answer.
    auto fresh = writeProjectFile(path("fresh.qvp"), "x");
    ASSERT_FALSE(fresh);
    EXPECT_EQ(fresh.error(), "Failed to write project file '" + path("fresh.qvp") + "': Permission denied");
}

TEST_F(ProjectFileCommandsTest, ReplacingKeepsThePermissionsAndFollowsLinks) {
    ASSERT_TRUE(writeProjectFile(path("real.qvp"), "v1"));
    ASSERT_TRUE(QFile::setPermissions(dir.filePath("real.qvp"), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    ASSERT_TRUE(QFile::link(dir.filePath("real.qvp"), dir.filePath("link.qvp")));
    ASSERT_TRUE(writeProjectFile(path("link.qvp"), "v2"));
    // A rename onto the link's own path would turn the link into a plain file and leave real.qvp
    // at "v1".
    EXPECT_TRUE(QFileInfo(dir.filePath("link.qvp")).isSymLink());
    EXPECT_EQ(readAll(dir.filePath("real.qvp")), "v2");
    struct stat st {};
    ASSERT_EQ(stat(path("real.qvp").c_str(), &st), 0);
    // The mask drops the file type bits. Owner read and write (0600) plus group read (0040) make
    // 0640, which a newly created replacement has only if the mode is copied to it.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A process number that no process has (one that just ended, reaped).
pid_t endedProcess() {
    const pid_t child = ::fork();
    // _exit ends the child without running the exit handlers or flushing the output buffers it
    // copied from the test process.
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The wait above matters: until it is reaped, an ended child still occupies its process number
    // and would look alive.
    return child;
}

// Temporary files that killed writes left: every later write of the same file removes those whose
// process is gone and that nobody holds, and only those. They piled up (16 after 30 killed exports).
TEST_F(ProjectFileCommandsTest, AWriteRemovesTheTemporariesThatKilledWritesOfItsFileLeft) {
    const std::string ended = std::to_string(endedProcess());
    const std::string mine = std::to_string(::getpid());
    const auto make = [&](const std::string& name) {
        QFile f(dir.filePath(QString::fromStdString(name)));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("half an export");
    };
    // The name is a dot, the target's file name, a dot, the writer's process number, a dash, 16
    // hex digits and ".tmp". Cleanup has to tell the four files apart by these parts and by the
    // lock.
    const std::string stale = ".out.zip." + ended + "-0123456789abcdef.tmp";
    const std::string held = ".out.zip." + ended + "-fedcba9876543210.tmp";     // a writer on another machine holds it
    const std::string live = ".out.zip." + mine + "-00000000000000aa.tmp";      // this process is writing it
    const std::string other = ".other.zip." + ended + "-0123456789abcdef.tmp";  // another file's
    for (const std::string& name : {stale, held, live, other}) make(name);
    // The lock lasts as long as this descriptor stays open, so it is kept until the explicit close
    // near the end of the test.
    const int holder = ::open(path(held.c_str()).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    // While a write runs, its own temporary is named after its process and held.
    std::string own;
    ASSERT_TRUE(replaceFileDurably(path("out.zip"), [&](int fd) -> Result<std::uint64_t> {
        for (const QString& name : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden)) {
            // The planted live file carries the same process number, so it has to be excluded by
            // name to find the temporary of the running write.
            if (name.startsWith(".out.zip." + QString::fromStdString(mine) + "-") && name.toStdString() != live)
                own = name.toStdString();
        }
        const int probe = ::open(path(own.c_str()).c_str(), O_RDONLY | O_CLOEXEC);
        // flock belongs to the open file, not to the process, so a second open here conflicts with
        // the writer's lock. Without LOCK_NB the call would wait for a lock that its own caller
        // holds.
        EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0) << "the writer holds its temporary";
        ::close(probe);
        // writeAt returns 0 or an errno value. The callback passes a failure on as text and
        // otherwise returns 3, the length of "new".
        if (const int err = writeAt(fd, "new", 3, 0)) return Error{std::strerror(err)};
        return 3;
    }));
    // The 16 digits differ from write to write, so only the length is compared; an empty name,
    // meaning no temporary was found, fails here as well.
    EXPECT_EQ(own.size(), (".out.zip." + mine + "-0123456789abcdef.tmp").size()) << own;
    EXPECT_EQ(readAll(dir.filePath("out.zip")), "new");
    QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    left.sort();
    QStringList expected{QString::fromStdString(held), QString::fromStdString(live), QString::fromStdString(other), "out.zip"};
    expected.sort();
    // Only the stale file is gone: one survivor is locked, one belongs to a running process and
    // one to another target.
    EXPECT_EQ(left, expected);

    // Once its holder lets it go, the next write of the file (a project saved) takes it too.
    ::close(holder);
    // The live file stays although nobody locks it, because its process number is that of this
    // running test.
    ASSERT_TRUE(writeProjectFile(path("out.zip"), "newer"));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(path(held.c_str()))));
    EXPECT_TRUE(QFile::exists(QString::fromStdString(path(live.c_str()))));
}

TEST_F(ProjectFileCommandsTest, AReadOnlyFileIsNotReplaced) {
    ASSERT_TRUE(writeProjectFile(path("locked.qvp"), "kept"));
    ASSERT_TRUE(QFile::setPermissions(dir.filePath("locked.qvp"), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    // A rename needs write permission on the folder, not on the file it replaces, so the writer
    // has to check the file itself to refuse here.
    auto write = writeProjectFile(path("locked.qvp"), "new");
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error(), "Failed to write project file '" + path("locked.qvp") + "': Permission denied");
    EXPECT_EQ(readAll(dir.filePath("locked.qvp")), "kept");
}

TEST_F(ProjectFileCommandsTest, InPlaceTheSpaceIsReservedBeforeTheOldContentsAreTouched) {
    ASSERT_TRUE(writeProjectFile(path("in-place.qvp"), "the old contents"));
    testing::failTemporaryFilesWith(EACCES);
    Status write = ok();
    {
        const FileSizeLimit limit(4096);  // the disk cannot take the new contents
        // Writing first and failing at byte 4096 would already have destroyed the 16 old bytes, so
        // the space has to be claimed before anything is overwritten.
        write = writeProjectFile(path("in-place.qvp"), QByteArray(10000, 'B'));
    }
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error(), "Failed to write project file '" + path("in-place.qvp") + "': File too large");
    EXPECT_EQ(readAll(dir.filePath("in-place.qvp")), "the old contents");
    // Shorter new contents leave nothing of the old ones behind.
    ASSERT_TRUE(writeProjectFile(path("in-place.qvp"), "new"));
    EXPECT_EQ(readAll(dir.filePath("in-place.qvp")), "new");
}

TEST_F(ProjectFileCommandsTest, APipeTakesContentsWrittenInOrderOnly) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    EXPECT_EQ(writeAt(ends[1], "xy", 2, 0), ESPIPE) << "a pipe cannot take writes at positions";
    close(ends[0]);
    close(ends[1]);

    // Bytes known in advance go into a named pipe in one pass.
    const std::string fifo = path("out.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    QByteArray received;
    // Opening a named pipe blocks until the other end is opened too, so reader and writer need
    // separate threads.
    std::thread reader([&] {
        QFile f(QString::fromStdString(fifo));
        if (f.open(QIODevice::ReadOnly)) received = f.readAll();
    });
    const Status written = writeFileDurably(fifo, QByteArray("through the pipe"));
    // The reader stops at end of file, once the writer has closed the pipe. Only after the join
    // may this thread look at the received bytes.
    reader.join();
    EXPECT_TRUE(written) << (written ? "" : written.error());
    EXPECT_EQ(received, "through the pipe");
}

}  // namespace
}  // namespace quorvant::host
