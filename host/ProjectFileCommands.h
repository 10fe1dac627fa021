// Host commands that read and write project files, with their fixed error texts. A write never
// damages the file already at the path: it goes to a temporary file that replaces the target only
// once it is completely on disk.
#pragma once

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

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
// Writes `bytes` as the file at `path`, durably: through a synced temporary file renamed over the
// target, so a failure anywhere leaves the old file as it was. A file without any write permission is
// refused. A device or pipe is written in place, and so is a writable file in a folder where no
// temporary file may be made: there the space is reserved before the old contents are overwritten,
// but a failure part-way cannot bring them back. The error is the system's own text ("No space left
// on device"). `sizeHint`, when known, is about how large the contents will be.
Status writeFileDurably(const std::string& path, const QByteArray& bytes);
Status writeFileDurably(const std::string& path, const FileWriter& contents, std::optional<std::uint64_t> sizeHint = {});
// The same, but a regular file is only ever replaced through a temporary file: where none can be
// made, the write is refused. For contents that may stop part-way (a cancelled export), which must
// never be left in place of the old file.
Status replaceFileDurably(const std::string& path, const FileWriter& contents);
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
