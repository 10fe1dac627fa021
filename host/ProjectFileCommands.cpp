#include "host/ProjectFileCommands.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <random>
#include <system_error>

namespace quorvant::host {

namespace {

std::atomic<long long> gFailAfter{-1};
std::atomic<int> gFailTemporaryWith{0};

std::string readError(const std::string& path, const QString& error) {
    return "Failed to read project file '" + path + "': " + error.toStdString();
}

std::string writeError(const std::string& path, const std::string& error) {
    return "Failed to write project file '" + path + "': " + error;
}

std::string systemErrorText(int err) { return std::generic_category().message(err); }

// Writes where the file is: a device or a pipe (renaming a new file over it would not write to it at
// all), or a file in a folder where no temporary file may be made. The space is reserved first, so a
// full disk is found before the old contents are touched, and the file is cut to the new size last.
Status writeInPlace(const std::string& path, const FileWriter& contents, std::optional<std::uint64_t> sizeHint) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return Error{systemErrorText(errno)};
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    Status written = ok();
    if (regular && sizeHint && *sizeHint > 0) {
        const int err = ::posix_fallocate(fd, 0, static_cast<off_t>(*sizeHint));
        if (err != 0 && err != EOPNOTSUPP && err != EINVAL) written = Error{systemErrorText(err)};
    }
    if (written) {
        auto size = contents(fd);
        if (!size) written = Error{size.error()};
        else if (regular && ::ftruncate(fd, static_cast<off_t>(*size)) != 0) written = Error{systemErrorText(errno)};
    }
    // Devices and pipes cannot be synced; that is no failure of the write.
    if (written && ::fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP && errno != EROFS)
        written = Error{systemErrorText(errno)};
    if (::close(fd) != 0 && written && errno != EINTR) written = Error{systemErrorText(errno)};
    return written;
}

// Opens a new file beside `target` under a name nobody uses; -1 with errno set when it cannot.
int openTemporaryBeside(const std::string& target, mode_t mode, std::string& name) {
    if (const int injected = gFailTemporaryWith.load()) {
        errno = injected;
        return -1;
    }
    const auto slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    // Kept short enough that the longest target name still leaves room for the suffix.
    const std::string base = (slash == std::string::npos ? target : target.substr(slash + 1)).substr(0, 200);
    static thread_local std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[17];
        std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
        name = folder + "." + base + "." + suffix + ".tmp";
        // Readable too: a writer may read back what it wrote (an MP4 moves its index to the front).
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// Writes all of `data` at the position of `fd` (a pipe or a device that cannot seek).
int writeStream(int fd, const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, std::min<std::size_t>(size - done, std::size_t{1} << 30));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace

int writeAt(int fd, const char* data, std::size_t size, long long offset) {
    std::size_t done = 0;
    while (done < size) {
        const std::size_t chunk = std::min<std::size_t>(size - done, std::size_t{1} << 30);
        const long long at = offset + static_cast<long long>(done);
        const long long failAfter = gFailAfter.load();
        if (failAfter >= 0 && at + static_cast<long long>(chunk) > failAfter) {
            // The injected full disk lets the bytes up to the limit through, as a real one would.
            if (at < failAfter && ::pwrite(fd, data + done, static_cast<std::size_t>(failAfter - at), at) < 0) return errno;
            return ENOSPC;
        }
        const ssize_t n = ::pwrite(fd, data + done, chunk, at);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

namespace testing {
void failWritesAfter(long long bytes) { gFailAfter = bytes; }
void failTemporaryFilesWith(int error) { gFailTemporaryWith = error; }
}  // namespace testing

Result<QByteArray> readProjectFile(const std::string& path) {
    // Only regular files: a device such as /dev/zero never ends, and a FIFO would block the editor
    // until somebody writes to it. Opened without blocking, then checked on the open descriptor.
    // Checked before opening too: opening a device or a FIFO is not free of effects.
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0) return Error{readError(path, QString::fromStdString(systemErrorText(errno)))};
    if (S_ISDIR(before.st_mode)) return Error{readError(path, "Is a directory")};
    if (!S_ISREG(before.st_mode)) return Error{readError(path, "Not a regular file")};
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return Error{readError(path, QString::fromStdString(systemErrorText(errno)))};
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Error{readError(path, QString::fromStdString(systemErrorText(errno)))};
    if (S_ISDIR(st.st_mode)) return Error{readError(path, "Is a directory")};
    if (!S_ISREG(st.st_mode)) return Error{readError(path, "Not a regular file")};
    if (st.st_size > kMaxReadBytes) return Error{readError(path, "File too large (more than 2 GiB)")};
    QByteArray bytes;
    bytes.resize(static_cast<qsizetype>(st.st_size));
    qsizetype done = 0;
    for (;;) {
        if (done == bytes.size()) {
            // The file grew since it was measured: read on, within the limit.
            if (bytes.size() >= kMaxReadBytes) {
                char probe;
                const ssize_t more = ::read(fd, &probe, 1);
                if (more == 0) break;
                if (more > 0) return Error{readError(path, "File too large (more than 2 GiB)")};
                if (errno == EINTR) continue;
                return Error{readError(path, QString::fromStdString(systemErrorText(errno)))};
            }
            bytes.resize(std::min<qsizetype>(kMaxReadBytes, std::max<qsizetype>(4096, bytes.size() * 2)));
        }
        const ssize_t n = ::read(fd, bytes.data() + done, static_cast<std::size_t>(bytes.size() - done));
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error{readError(path, QString::fromStdString(systemErrorText(errno)))};
        }
        done += n;
    }
    bytes.resize(done);
    return bytes;
}

Status writeFileDurably(const std::string& path, const QByteArray& bytes) {
    const auto size = static_cast<std::uint64_t>(bytes.size());
    return writeFileDurably(
        path,
        [&](int fd) -> Result<std::uint64_t> {
            // Bytes known in advance go into a pipe as well, in one pass.
            const bool stream = ::lseek(fd, 0, SEEK_CUR) < 0 && errno == ESPIPE;
            const int err = stream ? writeStream(fd, bytes.constData(), bytes.size())
                                   : writeAt(fd, bytes.constData(), static_cast<std::size_t>(bytes.size()), 0);
            if (err) return Error{systemErrorText(err)};
            return size;
        },
        size);
}

namespace {

Status writeDurably(const std::string& path, const FileWriter& contents, std::optional<std::uint64_t> sizeHint,
                    bool inPlaceFallback) {
    if (path.empty()) return Error{systemErrorText(ENOENT)};

    // A link is followed: the file it names is the one replaced.
    std::string target = path;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        const QString resolved = QFileInfo(QString::fromStdString(path)).canonicalFilePath();
        if (!resolved.isEmpty()) target = resolved.toStdString();
    }
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) return Error{systemErrorText(EISDIR)};
    if (exists && !S_ISREG(st.st_mode)) return writeInPlace(target, contents, sizeHint);
    // A file made read-only stays as it is (renaming over it would replace it all the same).
    if (exists && ((st.st_mode & 0222) == 0 || ::access(target.c_str(), W_OK) != 0)) return Error{systemErrorText(EACCES)};

    // The new contents go to a temporary file beside the target, reach the disk, and only then take
    // the target's name: whatever fails on the way, the file that was there stays as it was.
    std::string temporary;
    const mode_t mode = exists ? (st.st_mode & 07777) : 0666;  // a new file gets 0666 less the umask
    const int fd = openTemporaryBeside(target, mode, temporary);
    if (fd < 0) {
        const int err = errno;
        // A file that may be written in a folder that may not: the only way left is in place.
        if (inPlaceFallback && exists && (err == EACCES || err == EPERM)) return writeInPlace(target, contents, sizeHint);
        return Error{systemErrorText(err)};
    }
    if (exists) (void)::fchmod(fd, mode);  // keep the target's permissions (the umask narrowed them)
    Status written = ok();
    try {
        if (auto size = contents(fd); !size) written = Error{size.error()};
    } catch (...) {
        // The writer threw (an allocation that failed): its temporary goes, and the exception goes on.
        ::close(fd);
        ::unlink(temporary.c_str());
        throw;
    }
    if (written && ::fsync(fd) != 0) written = Error{systemErrorText(errno)};
    if (::close(fd) != 0 && written && errno != EINTR) written = Error{systemErrorText(errno)};
    if (written && ::rename(temporary.c_str(), target.c_str()) != 0) written = Error{systemErrorText(errno)};
    if (!written) {
        ::unlink(temporary.c_str());
        return written;
    }
    // The rename itself reaches the disk with the folder.
    const auto slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return ok();
}

}  // namespace

Status writeFileDurably(const std::string& path, const FileWriter& contents, std::optional<std::uint64_t> sizeHint) {
    return writeDurably(path, contents, sizeHint, true);
}

Status replaceFileDurably(const std::string& path, const FileWriter& contents) {
    return writeDurably(path, contents, std::nullopt, false);
}

Status writeProjectFile(const std::string& path, const QByteArray& bytes) {
    auto written = writeFileDurably(path, bytes);
    if (!written) return Error{writeError(path, written.error())};
    return ok();
}

Status writeProjectFile(const std::string& path, const FileWriter& contents, std::optional<std::uint64_t> sizeHint) {
    auto written = writeFileDurably(path, contents, sizeHint);
    if (!written) return Error{writeError(path, written.error())};
    return ok();
}

Result<Json> read_project_file(const Json& args) {
    if (!args.is_object() || !args.contains("path") || !args["path"].is_string())
        return Error{"invalid args `path` for command `read_project_file`: expected a string"};
    auto bytes = readProjectFile(args["path"].get<std::string>());
    if (!bytes) return Error{bytes.error()};
    Json array = Json::array();
    for (char c : *bytes) array.push_back(static_cast<unsigned char>(c));
    return array;
}

Result<Json> write_project_file(const Json& args) {
    if (!args.is_object() || !args.contains("path") || !args["path"].is_string())
        return Error{"invalid args `path` for command `write_project_file`: expected a string"};
    const Json& list = args.contains("bytes") ? args["bytes"] : Json();
    if (!list.is_array()) return Error{"invalid args `bytes` for command `write_project_file`: expected an array"};
    QByteArray bytes;
    bytes.reserve(static_cast<qsizetype>(list.size()));
    for (const Json& v : list) {
        if (!v.is_number_integer() || v.get<long long>() < 0 || v.get<long long>() > 255)
            return Error{"invalid args `bytes` for command `write_project_file`: expected byte values 0-255"};
        bytes.append(static_cast<char>(v.get<long long>()));
    }
    auto written = writeProjectFile(args["path"].get<std::string>(), bytes);
    if (!written) return Error{written.error()};
    return Json(nullptr);
}

}  // namespace quorvant::host
