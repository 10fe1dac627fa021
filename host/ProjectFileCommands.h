// Host commands that read and write project files, with their fixed error texts. A write never
// damages the file already at the path: it goes to a temporary file that replaces the target only
// once it is completely on disk.
#pragma once

#include <QByteArray>

#include <functional>
#include <string>

#include "core/Json.h"
#include "core/Result.h"

namespace quorvant::host {

// "Failed to read project file '{path}': {error}"
Result<QByteArray> readProjectFile(const std::string& path);
// Writes a file's contents to `fd`, an open file at offset 0; the error, if any, is the reason alone.
using FileWriter = std::function<Status(int fd)>;

// "Failed to write project file '{path}': {error}"
Status writeProjectFile(const std::string& path, const QByteArray& bytes);
Status writeProjectFile(const std::string& path, const FileWriter& contents);
// Writes `bytes` as the file at `path`, durably: through a synced temporary file renamed over the
// target, so a failure anywhere leaves the old file as it was. A device or pipe is written in place,
// and so is a writable file in a folder where no temporary file may be made. The error is the
// system's own text ("No space left on device").
Status writeFileDurably(const std::string& path, const QByteArray& bytes);
Status writeFileDurably(const std::string& path, const FileWriter& contents);
// Writes all of `data` at `offset` of `fd` (at its position, for a pipe); 0, or the errno of the
// failure. Writers of FileWriter contents use it.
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
