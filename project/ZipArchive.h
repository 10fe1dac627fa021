// ZIP archives with libzip: written with entries stored without compression and with a fixed time (so
// the same contents give the same bytes), into memory or straight into an open file; and read from
// memory, each entry's size known before any of it is inflated.
#pragma once

#include <QByteArray>

#include <zip.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/Result.h"

namespace quorvant {

// Where libzip writes an archive: a libzip source that takes the written bytes (at given positions,
// as libzip goes back to complete entry headers) and answers the few reads it makes.
class ArchiveSink {
public:
    virtual ~ArchiveSink() = default;

    static zip_int64_t callback(void* self, void* data, zip_uint64_t length, zip_source_cmd_t command);
    // The errno of a failed write, when a write failed.
    int writeErrno() const { return writeErrno_; }
    // How far the archive reaches.
    zip_uint64_t bytesWritten() const { return written_; }

protected:
    virtual void begin() {}
    // 0, or the errno of the failure.
    virtual int writeAt(const void* data, zip_uint64_t length, zip_uint64_t at) = 0;
    virtual void commit() {}
    virtual void rollback() {}
    virtual zip_uint64_t committedSize() const = 0;
    virtual zip_uint64_t readAt(void* data, zip_uint64_t length, zip_uint64_t at) = 0;

private:
    zip_int64_t handle(void* data, zip_uint64_t length, zip_source_cmd_t command);

    zip_uint64_t readPos_ = 0;
    zip_uint64_t writePos_ = 0;
    zip_uint64_t written_ = 0;
    int writeErrno_ = 0;
    zip_error_t error_{};
};

// The archive in one QByteArray, reserved up front, so an archive of tens of megabytes is not
// assembled in fragments and then copied out again.
class BufferSink : public ArchiveSink {
public:
    explicit BufferSink(qsizetype expectedSize) : expected_(expectedSize) {}
    QByteArray take() { return std::move(committed_); }

protected:
    void begin() override;
    int writeAt(const void* data, zip_uint64_t length, zip_uint64_t at) override;
    void commit() override;
    void rollback() override;
    zip_uint64_t committedSize() const override;
    zip_uint64_t readAt(void* data, zip_uint64_t length, zip_uint64_t at) override;

private:
    qsizetype expected_;
    QByteArray pending_;
    QByteArray committed_;
};

// The archive written straight into an open file: nothing of it is held in memory.
class FileSink : public ArchiveSink {
public:
    explicit FileSink(int fd) : fd_(fd) {}

protected:
    int writeAt(const void* data, zip_uint64_t length, zip_uint64_t at) override;
    zip_uint64_t committedSize() const override { return 0; }  // a new archive: nothing to read back
    zip_uint64_t readAt(void*, zip_uint64_t, zip_uint64_t) override { return 0; }

private:
    int fd_;
};

class ZipWriter {
public:
    explicit ZipWriter(ArchiveSink& sink);
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    bool ok() const { return archive_ != nullptr && error_.empty(); }
    // The reason the archive could not be written: the system's text when a write failed.
    std::string error() const;

    void addDirectory(const std::string& name);
    // `data` must stay alive until finish().
    void addFile(const std::string& name, std::string_view data);
    bool finish();

private:
    void finishEntry(zip_int64_t index);
    void fail();

    ArchiveSink& sink_;
    zip_source_t* source_ = nullptr;
    zip_t* archive_ = nullptr;
    std::string error_;
};

// Reads an archive held in memory (stored and DEFLATE entries). An entry says what it inflates to before
// any of it is inflated, so that callers can refuse it first; reading it checks that it holds exactly that.
class ZipReader {
public:
    // `bytes` must outlive the reader.
    explicit ZipReader(const QByteArray& bytes);
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    bool ok() const { return archive_ != nullptr; }
    // Why the archive did not open.
    const std::string& error() const { return error_; }
    zip_int64_t entryCount() const;
    // The names of the first `count` entries, and how many there are in all.
    std::pair<std::vector<std::string>, zip_int64_t> entryNames(std::size_t count) const;
    std::optional<zip_uint64_t> find(const std::string& name) const;
    bool has(const std::string& name) const { return find(name).has_value(); }

    struct Entry {
        zip_uint64_t index = 0;
        std::string name;
        zip_uint64_t inflated = 0;  // what it says it inflates to
        zip_uint64_t stored = 0;    // what it takes in the archive
    };
    // What entry `index` says of itself, or libzip's reason why it cannot be read.
    Result<Entry> entry(zip_uint64_t index) const;

    enum class ReadFailure { None, Unreadable, Damaged };
    struct Read {
        std::string bytes;
        ReadFailure failure = ReadFailure::None;
        std::string reason;  // libzip's, when Unreadable
        explicit operator bool() const { return failure == ReadFailure::None; }
    };
    // The entry's bytes: Damaged when it inflates to other than it says.
    Read read(const Entry& entry) const;

private:
    zip_t* archive_ = nullptr;
    std::string error_;
};

}  // namespace quorvant
