// Writing ZIP archives with libzip: entries stored without compression and with a fixed time (so the
// same contents give the same bytes), written into memory or straight into an open file.
#pragma once

#include <QByteArray>

#include <zip.h>

#include <memory>
#include <string>
#include <string_view>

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

}  // namespace quorvant
