#include "host/ProjectFileCommands.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

std::string systemError(int err) { return std::generic_category().message(err); }

// Writes every byte to `fd`; 0, or the errno of the first failure.
int writeAll(int fd, const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const std::size_t chunk = std::min<std::size_t>(size - done, std::size_t{1} << 30);
        const long long failAfter = gFailAfter.load();
        if (failAfter >= 0 && static_cast<long long>(done + chunk) > failAfter) {
            // The injected full disk lets the bytes up to the limit through, as a real one would.
            if (static_cast<long long>(done) < failAfter) {
                const auto part = static_cast<std::size_t>(failAfter - static_cast<long long>(done));
                if (::write(fd, data + done, part) < 0) return errno;
            }
            return ENOSPC;
        }
        const ssize_t n = ::write(fd, data + done, chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// A file that is not a regular file (a device, a pipe) is written where it is: replacing it by
// renaming a new file over it would not write to it at all.
int writeInPlace(const std::string& path, const char* data, std::size_t size, bool create) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | (create ? O_CREAT : 0), 0666);
    if (fd < 0) return errno;
    int err = writeAll(fd, data, size);
    // Devices and pipes cannot be synced; that is no failure of the write.
    if (err == 0 && ::fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP && errno != EROFS) err = errno;
    if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
    return err;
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
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

namespace testing {
void failWritesAfter(long long bytes) { gFailAfter = bytes; }
void failTemporaryFilesWith(int error) { gFailTemporaryWith = error; }
}  // namespace testing

Result<QByteArray> readProjectFile(const std::string& path) {
    const QString qpath = QString::fromStdString(path);
    if (QFileInfo(qpath).isDir()) return Error{readError(path, "Is a directory")};
    QFile file(qpath);
    if (!file.open(QIODevice::ReadOnly)) return Error{readError(path, file.errorString())};
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return Error{readError(path, file.errorString())};
    return bytes;
}

Status writeFileDurably(const std::string& path, const QByteArray& bytes) {
    const char* data = bytes.constData();
    const auto size = static_cast<std::size_t>(bytes.size());
    if (path.empty()) return Error{systemError(ENOENT)};

    // A link is followed: the file it names is the one replaced.
    std::string target = path;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        const QString resolved = QFileInfo(QString::fromStdString(path)).canonicalFilePath();
        if (!resolved.isEmpty()) target = resolved.toStdString();
    }
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) return Error{systemError(EISDIR)};
    if (exists && !S_ISREG(st.st_mode)) {
        if (const int err = writeInPlace(target, data, size, false)) return Error{systemError(err)};
        return ok();
    }

    // The new contents go to a temporary file beside the target, reach the disk, and only then take
    // the target's name: whatever fails on the way, the file that was there stays as it was.
    std::string temporary;
    const mode_t mode = exists ? (st.st_mode & 07777) : 0666;  // a new file gets 0666 less the umask
    const int fd = openTemporaryBeside(target, mode, temporary);
    if (fd < 0) {
        const int err = errno;
        // A file that may be written in a folder that may not: the only way left is in place.
        if (exists && (err == EACCES || err == EPERM) && ::access(target.c_str(), W_OK) == 0) {
            if (const int inPlace = writeInPlace(target, data, size, false)) return Error{systemError(inPlace)};
            return ok();
        }
        return Error{systemError(err)};
    }
    if (exists) (void)::fchmod(fd, mode);  // keep the target's permissions (the umask narrowed them)
    int err = writeAll(fd, data, size);
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
    if (err == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(temporary.c_str());
        return Error{systemError(err)};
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

Status writeProjectFile(const std::string& path, const QByteArray& bytes) {
    auto written = writeFileDurably(path, bytes);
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
