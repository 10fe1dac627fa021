// Host commands that read and write project files, with their fixed error texts. A write never
// damages the file already at the path: it goes to a temporary file that replaces the target only
// once it is completely on disk.
#pragma once

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "core/Json.h"
#include "core/Result.h"

namespace quorvant::host {

// "Failed to read project file '{path}': {error}"
// The bytes of a regular file of at most kMaxReadBytes; anything else (a folder, a device, a FIFO, a
// larger file) is refused with "Failed to read project file '<path>': <reason>".
inline constexpr long long kMaxReadBytes = 2LL << 30;
Result<QByteArray> readProjectFile(const std::string& path);
// Writes a file's contents into `fd` (with writeAt, from offset 0); the answer is the contents' size,
// or the reason alone when they could not be written.
using FileWriter = std::function<Result<std::uint64_t>(int fd)>;

// "Failed to write project file '{path}': {error}"
Status writeProjectFile(const std::string& path, const QByteArray& bytes);
Status writeProjectFile(const std::string& path, const FileWriter& contents, std::optional<std::uint64_t> sizeHint = {});
// Whether a write first removes the stale temporary files of its path (removeStaleTemporaries), at the
// cost of a listing of the folder: a writer of many files into one folder (a PNG sequence's frames)
// leaves them and sweeps the folder once itself.
enum class StaleTemporaries { Removed, Left };
// Writes `bytes` as the file at `path`, durably: through a synced temporary file renamed over the
// target, so a failure anywhere leaves the old file as it was. A file without any write permission is
// refused. A device or pipe is written in place, and so is a writable file in a folder where no
// temporary file may be made: there the space is reserved before the old contents are overwritten,
// but a failure part-way cannot bring them back. The error is the system's own text ("No space left
// on device"). `sizeHint`, when known, is about how large the contents will be.
Status writeFileDurably(const std::string& path, const QByteArray& bytes, StaleTemporaries stale = StaleTemporaries::Removed);
Status writeFileDurably(const std::string& path, const FileWriter& contents, std::optional<std::uint64_t> sizeHint = {},
                        StaleTemporaries stale = StaleTemporaries::Removed);
// The same, but a regular file is only ever replaced through a temporary file: where none can be
// made, the write is refused. For contents that may stop part-way (a cancelled export), which must
// never be left in place of the old file.
Status replaceFileDurably(const std::string& path, const FileWriter& contents);

// Removes the temporary files that writes of `path` left when their process ended before they were done
// (killed, or the machine stopped): those named after `path` whose process is gone and that no writer
// holds. Every write above does so first.
void removeStaleTemporaries(const std::string& path);
// The same for the temporaries of every file in `folder`.
void removeStaleTemporariesIn(const std::string& folder);

// New contents of the regular file at `path` (a link followed), complete on the disk under a temporary
// name beside it and held by this writer until commit() gives them the file's name; the temporary goes
// when it is dropped uncommitted. For files that change together: all are written before any is
// committed.
class PendingFile {
public:
    // Writes the contents (stale temporaries of the path removed first); refused as replaceFileDurably
    // refuses, and for anything but a regular file.
    static Result<PendingFile> write(const std::string& path, const FileWriter& contents);
    // Takes over `fd`, open on the temporary file `temporary` beside `target`.
    PendingFile(std::string target, std::string temporary, int fd)
        : target_(std::move(target)), temporary_(std::move(temporary)), fd_(fd) {}
    PendingFile(PendingFile&& other) noexcept;
    PendingFile& operator=(PendingFile&& other) noexcept;
    ~PendingFile();

    // Renames the temporary over the target; on failure it is dropped.
    Status commit();
    const std::string& target() const { return target_; }

private:
    void drop();

    std::string target_;
    std::string temporary_;
    int fd_ = -1;
};

// An exclusive lock on a folder (flock on the folder itself), held while it lives: writers that change
// several files of one folder together take it, so that they do so one after another. Without the
// folder (or on a file system without locks) it holds nothing.
class FolderLock {
public:
    explicit FolderLock(const std::string& folder);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_ = -1;
};

// Writes all of `data` at `offset` of `fd`; 0, or the errno of the failure ("Illegal seek" for a pipe
// at any offset but its end: contents written out of order cannot go into one). Writers of FileWriter
// contents use it.
int writeAt(int fd, const char* data, std::size_t size, long long offset);

// The JSON command-channel forms: `read_project_file` {path} → array of byte values;
// `write_project_file` {path, bytes} → null. Missing or mistyped arguments are refused.
Result<Json> read_project_file(const Json& args);
Result<Json> write_project_file(const Json& args);

namespace testing {
// Makes the next writes fail with "No space left on device" once this many bytes are written;
// a negative value turns the fault off.
void failWritesAfter(long long bytes);
// Makes the making of temporary files fail with this errno (as in a folder that may not be written);
// 0 turns the fault off.
void failTemporaryFilesWith(int error);
}  // namespace testing

}  // namespace quorvant::host
