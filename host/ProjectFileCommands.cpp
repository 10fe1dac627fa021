#include "host/ProjectFileCommands.h"

#include <QFile>
#include <QFileInfo>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <limits>
#include <random>
#include <string_view>
#include <system_error>
#include <utility>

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

// Temporary files are named after their target and their writer: ".NAME.PID-RANDOM.tmp", NAME the
// target's name (its first 200 bytes, cut between characters, so that the longest target name still
// leaves room for the rest), PID the writing process, RANDOM 16 hex digits. The writer holds the file
// locked (flock) until it has taken the target's name or gone: a temporary whose process is gone and
// that nobody holds is what a killed write left, and any later write of the same target removes it.
constexpr std::size_t kTemporaryBaseBytes = 200;

std::string temporaryBase(std::string_view fileName) {
    std::size_t size = std::min(fileName.size(), kTemporaryBaseBytes);
    while (size > 0 && size < fileName.size() && (static_cast<unsigned char>(fileName[size]) & 0xC0) == 0x80) --size;
    return std::string(fileName.substr(0, size));
}

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string fileNameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The target's name (as temporaryBase cut it) and the writer of a temporary file's name, or nothing
// when the name is no temporary's.
struct TemporaryName {
    std::string_view base;
    pid_t writer = 0;
};
std::optional<TemporaryName> parseTemporaryName(std::string_view name) {
    constexpr std::string_view suffix = ".tmp";
    constexpr std::size_t randomDigits = 16;
    if (name.size() < 1 + 1 + 1 + 1 + 1 + randomDigits + suffix.size() || name.front() != '.' || !name.ends_with(suffix))
        return std::nullopt;
    name.remove_suffix(suffix.size());
    const std::string_view random = name.substr(name.size() - randomDigits);
    if (random.find_first_not_of("0123456789abcdef") != std::string_view::npos) return std::nullopt;
    name.remove_suffix(randomDigits);
    if (!name.ends_with('-')) return std::nullopt;
    name.remove_suffix(1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    const std::string_view digits = name.substr(dot + 1);
    long long pid = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || pid <= 0 ||
        pid > std::numeric_limits<pid_t>::max())
        return std::nullopt;
    return TemporaryName{name.substr(1, dot - 1), static_cast<pid_t>(pid)};
}

// Removes the temporary files in `folder` left by writers that are gone, of the targets `wanted` names
// (by the base of a temporary's name). A writer is gone when its process is, and nobody holds its file:
// a live writer holds its own locked, also one in another process namespace or on another machine
// sharing the folder, where its process number means nothing.
void sweepTemporaries(const std::string& folder, const std::function<bool(std::string_view base)>& wanted) {
    const std::string path = folder.empty() ? "." : folder;
    const int dir = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    DIR* listing = ::fdopendir(dir);
    if (!listing) {
        ::close(dir);
        return;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const auto name = parseTemporaryName(entry->d_name);
        if (!name || !wanted(name->base)) continue;
        if (::kill(name->writer, 0) == 0 || errno != ESRCH) continue;  // its process runs (or is another user's)
        const int fd = ::openat(dir, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            (void)::unlinkat(dir, entry->d_name, 0);
        ::close(fd);
    }
    ::closedir(listing);
}

// Opens a new file beside `target` under a temporary name nobody uses, locked; -1 with errno set when it
// cannot.
int openTemporaryBeside(const std::string& target, mode_t mode, std::string& name) {
    if (const int injected = gFailTemporaryWith.load()) {
        errno = injected;
        return -1;
    }
    const std::string prefix = folderOf(target) + "." + temporaryBase(fileNameOf(target)) + "." + std::to_string(::getpid()) +
                               "-";
    static thread_local std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[17];
        std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
        name = prefix + suffix + ".tmp";
        // Readable too: a writer may read back what it wrote (an MP4 moves its index to the front).
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) (void)::flock(fd, LOCK_EX | LOCK_NB);  // a new file: nobody else holds it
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

Status writeFileDurably(const std::string& path, const QByteArray& bytes, StaleTemporaries stale) {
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
        size, stale);
}

void removeStaleTemporaries(const std::string& path) {
    const std::string base = temporaryBase(fileNameOf(path));
    sweepTemporaries(folderOf(path), [&](std::string_view name) { return name == base; });
}

void removeStaleTemporariesIn(const std::string& folder) {
    sweepTemporaries(folder.empty() || folder.ends_with('/') ? folder : folder + "/", [](std::string_view) { return true; });
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : target_(std::move(other.target_)), temporary_(std::move(other.temporary_)), fd_(std::exchange(other.fd_, -1)) {}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
    if (this != &other) {
        drop();
        target_ = std::move(other.target_);
        temporary_ = std::move(other.temporary_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

PendingFile::~PendingFile() { drop(); }

void PendingFile::drop() {
    if (fd_ < 0) return;
    ::unlink(temporary_.c_str());
    ::close(fd_);  // and with it the lock
    fd_ = -1;
}

Status PendingFile::commit() {
    if (fd_ < 0) return Error{systemErrorText(EBADF)};
    // Renamed while still held: the name never shows unlocked before it is the target's.
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        const int err = errno;
        drop();
        return Error{systemErrorText(err)};
    }
    ::close(fd_);
    fd_ = -1;
    // The rename itself reaches the disk with the folder.
    const auto slash = target_.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : target_.substr(0, slash));
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return ok();
}

FolderLock::FolderLock(const std::string& folder)
    : fd_(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ >= 0) {
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
}

FolderLock::~FolderLock() {
    if (fd_ >= 0) ::close(fd_);  // and with it the lock
}

namespace {

// A regular file to be replaced through a temporary file: where it is (a link followed), whether it
// exists and the permissions a new one takes; or the reason it cannot be, or that it is no regular file
// (`inPlace`: a device or a pipe, written where it is).
struct Replaced {
    std::string target;
    bool exists = false;
    mode_t mode = 0666;
    bool inPlace = false;
};
Result<Replaced> replacedFile(const std::string& path) {
    if (path.empty()) return Error{systemErrorText(ENOENT)};
    // A link is followed: the file it names is the one replaced.
    Replaced r{path};
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        const QString resolved = QFileInfo(QString::fromStdString(path)).canonicalFilePath();
        if (!resolved.isEmpty()) r.target = resolved.toStdString();
    }
    r.exists = ::stat(r.target.c_str(), &st) == 0;
    if (r.exists && S_ISDIR(st.st_mode)) return Error{systemErrorText(EISDIR)};
    if (r.exists && !S_ISREG(st.st_mode)) {
        r.inPlace = true;
        return r;
    }
    // A file made read-only stays as it is (renaming over it would replace it all the same).
    if (r.exists && ((st.st_mode & 0222) == 0 || ::access(r.target.c_str(), W_OK) != 0)) return Error{systemErrorText(EACCES)};
    r.mode = r.exists ? (st.st_mode & 07777) : 0666;  // a new file gets 0666 less the umask
    return r;
}

// The contents written completely into a temporary file beside `r.target`, on the disk; -1 in `openError`
// with errno when no temporary file could be made.
Result<PendingFile> writeBeside(const Replaced& r, const FileWriter& contents, int& openError) {
    openError = 0;
    std::string temporary;
    const int fd = openTemporaryBeside(r.target, r.mode, temporary);
    if (fd < 0) {
        openError = errno;
        return Error{systemErrorText(openError)};
    }
    if (r.exists) (void)::fchmod(fd, r.mode);  // keep the target's permissions (the umask narrowed them)
    PendingFile pending(r.target, std::move(temporary), fd);
    // A writer that throws (an allocation that failed) drops the temporary on its way out.
    if (auto size = contents(fd); !size) return Error{size.error()};
    if (::fsync(fd) != 0) return Error{systemErrorText(errno)};
    return pending;
}

Status writeDurably(const std::string& path, const FileWriter& contents, std::optional<std::uint64_t> sizeHint,
                    bool inPlaceFallback, StaleTemporaries stale) {
    const auto replaced = replacedFile(path);
    if (!replaced) return Error{replaced.error()};
    if (replaced->inPlace) return writeInPlace(replaced->target, contents, sizeHint);
    if (stale == StaleTemporaries::Removed) removeStaleTemporaries(replaced->target);
    // The new contents go to a temporary file beside the target, reach the disk, and only then take
    // the target's name: whatever fails on the way, the file that was there stays as it was.
    int openError = 0;
    auto pending = writeBeside(*replaced, contents, openError);
    // A file that may be written in a folder that may not: the only way left is in place.
    if (!pending && inPlaceFallback && replaced->exists && (openError == EACCES || openError == EPERM))
        return writeInPlace(replaced->target, contents, sizeHint);
    if (!pending) return Error{pending.error()};
    return pending->commit();
}

}  // namespace

Result<PendingFile> PendingFile::write(const std::string& path, const FileWriter& contents) {
    const auto replaced = replacedFile(path);
    if (!replaced) return Error{replaced.error()};
    if (replaced->inPlace) return Error{"Not a regular file"};
    removeStaleTemporaries(replaced->target);
    int openError = 0;
    return writeBeside(*replaced, contents, openError);
}

Status writeFileDurably(const std::string& path, const FileWriter& contents, std::optional<std::uint64_t> sizeHint,
                        StaleTemporaries stale) {
    return writeDurably(path, contents, sizeHint, true, stale);
}

Status replaceFileDurably(const std::string& path, const FileWriter& contents) {
    return writeDurably(path, contents, std::nullopt, false, StaleTemporaries::Removed);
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
