/*
 * Bridges libzip to in-memory and file storage. ArchiveSink answers libzip's source commands and
 * passes the bytes to its subclass; ZipWriter opens an archive on such a sink and queues entries.
 * The bytes are written only in finish(), when zip_close() sends begin, write, seek and commit
 * commands to the sink. The first failure is kept and turns later additions into no-ops. ZipReader
 * works on a caller's byte array: look up an index, ask entry() for the sizes, then read().
 */
#include "project/ZipArchive.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

#include "host/ProjectFileCommands.h"

namespace quorvant {

// `self` is the sink address given to zip_source_function_create(), so the sink must stay in place
// for as long as the writer uses it.
zip_int64_t ArchiveSink::callback(void* self, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    return static_cast<ArchiveSink*>(self)->handle(data, length, command);
}

// Reading and writing keep separate positions: reads see committed bytes only, writes go to the
// new archive. A failing command returns -1 and leaves its reason in error_, which libzip collects
// with ZIP_SOURCE_ERROR.
zip_int64_t ArchiveSink::handle(void* data, zip_uint64_t length, zip_source_cmd_t command) {
    switch (command) {
    case ZIP_SOURCE_SUPPORTS:
        // libzip accepts the source as writable only if the write commands are announced here. The
        // list is variadic and must end with -1.
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                              ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_COMMIT_WRITE, ZIP_SOURCE_ROLLBACK_WRITE,
                                              ZIP_SOURCE_WRITE, ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_REMOVE,
                                              -1);
    case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->size = committedSize();
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&error_, data, length);
    case ZIP_SOURCE_OPEN: readPos_ = 0; return 0;
    case ZIP_SOURCE_READ: {
        // Clamped to what is left, so a read at the end returns 0, which libzip takes as end of
        // data.
        const zip_uint64_t n = readAt(data, std::min<zip_uint64_t>(length, committedSize() - readPos_), readPos_);
        readPos_ += n;
        return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_SEEK: {
        const zip_int64_t at = zip_source_seek_compute_offset(readPos_, committedSize(), data, length, &error_);
        if (at < 0) return -1;
        readPos_ = static_cast<zip_uint64_t>(at);
        return 0;
    }
    case ZIP_SOURCE_TELL: return static_cast<zip_int64_t>(readPos_);
    case ZIP_SOURCE_BEGIN_WRITE:
        writePos_ = 0;
        written_ = 0;
        begin();
        return 0;
    case ZIP_SOURCE_WRITE: {
        if (const int err = writeAt(data, length, writePos_)) {
            // Kept apart from error_ so that ZipWriter::error() can report the system's own text.
            writeErrno_ = err;
            zip_error_set(&error_, ZIP_ER_WRITE, err);
            return -1;
        }
        writePos_ += length;
        // The furthest point reached, not the current position: after 1000 bytes, going back to 14
        // and writing 12 leaves writePos_ at 26 and written_ at 1000.
        written_ = std::max(written_, writePos_);
        return static_cast<zip_int64_t>(length);
    }
    case ZIP_SOURCE_SEEK_WRITE: {
        // Bounded by written_, so a seek cannot leave a gap of unwritten bytes.
        const zip_int64_t at = zip_source_seek_compute_offset(writePos_, written_, data, length, &error_);
        if (at < 0) return -1;
        writePos_ = static_cast<zip_uint64_t>(at);
        return 0;
    }
    case ZIP_SOURCE_TELL_WRITE: return static_cast<zip_int64_t>(writePos_);
    case ZIP_SOURCE_COMMIT_WRITE: commit(); return 0;
    case ZIP_SOURCE_ROLLBACK_WRITE: rollback(); return 0;
    // Nothing to release: the sink belongs to whoever created it, not to libzip.
    case ZIP_SOURCE_REMOVE:
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE: return 0;
    default: zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0); return -1;
    }
}

// Only the pending bytes start afresh; an archive committed earlier stays until the next commit.
void BufferSink::begin() {
    pending_ = QByteArray();
    pending_.reserve(expected_);
}

// Grows only when a write passes the end, so rewriting an earlier header keeps the length. The
// data pointer is taken after the resize, which may move the buffer.
int BufferSink::writeAt(const void* data, zip_uint64_t length, zip_uint64_t at) {
    const auto end = static_cast<qsizetype>(at + length);
    if (end > pending_.size()) pending_.resize(end);
    std::memcpy(pending_.data() + at, data, length);
    return 0;
}

void BufferSink::commit() { committed_ = std::exchange(pending_, QByteArray()); }

void BufferSink::rollback() { pending_ = QByteArray(); }

zip_uint64_t BufferSink::committedSize() const { return static_cast<zip_uint64_t>(committed_.size()); }

// Does no range check of its own; handle() has already clamped `length` to the committed bytes.
zip_uint64_t BufferSink::readAt(void* data, zip_uint64_t length, zip_uint64_t at) {
    std::memcpy(data, committed_.constData() + at, length);
    return length;
}

int FileSink::writeAt(const void* data, zip_uint64_t length, zip_uint64_t at) {
    return host::writeAt(fd_, static_cast<const char*>(data), length, static_cast<long long>(at));
}

ZipWriter::ZipWriter(ArchiveSink& sink) : sink_(sink) {
    zip_error_t error;
    zip_error_init(&error);
    source_ = zip_source_function_create(&ArchiveSink::callback, &sink_, &error);
    if (source_) {
        archive_ = zip_open_from_source(source_, ZIP_TRUNCATE, &error);
        // The opened archive takes over the creator's reference to the source. The extra one taken
        // here is what the destructor frees.
        if (archive_) zip_source_keep(source_);
    }
    zip_error_fini(&error);
}

ZipWriter::~ZipWriter() {
    // Still set only if finish() was not called or failed; discarding drops the queued entries
    // without writing them.
    if (archive_) zip_discard(archive_);
    if (source_) zip_source_free(source_);
}

std::string ZipWriter::error() const {
    if (sink_.writeErrno()) return std::generic_category().message(sink_.writeErrno());
    return error_.empty() ? "unknown error" : error_;
}

void ZipWriter::addDirectory(const std::string& name) {
    if (!ok()) return;
    const zip_int64_t index = zip_dir_add(archive_, name.c_str(), ZIP_FL_ENC_UTF_8);
    finishEntry(index);
}

void ZipWriter::addFile(const std::string& name, std::string_view data) {
    if (!ok()) return;
    // The final 0 tells libzip not to free the data, which it reads in place at finish().
    zip_source_t* src = zip_source_buffer(archive_, data.data(), static_cast<zip_uint64_t>(data.size()), 0);
    if (!src) return fail();
    const zip_int64_t index = zip_file_add(archive_, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        // The archive owns the source only once the add has succeeded. A name that is already
        // present makes it fail, as overwriting is not requested.
        zip_source_free(src);
        return fail();
    }
    if (zip_set_file_compression(archive_, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) < 0) return fail();
    finishEntry(index);
}

bool ZipWriter::finish() {
    if (!ok()) return false;
    if (zip_close(archive_) < 0) {
        fail();
        return false;
    }
    // A successful zip_close() has freed the archive, so the destructor must not discard it. This
    // also makes ok() false, so later additions do nothing.
    archive_ = nullptr;
    return true;
}

// Takes the raw result of an add, so a negative index is caught before the cast to unsigned. The
// date word packs years since 1980, month and day: 0, 1 and 1 give 33.
void ZipWriter::finishEntry(zip_int64_t index) {
    if (index < 0) return fail();
    // Fixed entry times keep archives of the same contents byte-identical (1980-01-01 00:00).
    if (zip_file_set_dostime(archive_, static_cast<zip_uint64_t>(index), 0, (0 << 9) | (1 << 5) | 1, 0) < 0) return fail();
}

// Later errors are often consequences of the first, so only the first is kept.
void ZipWriter::fail() {
    if (error_.empty()) error_ = archive_ ? zip_strerror(archive_) : "Could not create archive";
}

ZipReader::ZipReader(const QByteArray& bytes) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* src = zip_source_buffer_create(bytes.constData(), static_cast<zip_uint64_t>(bytes.size()), 0, &error);
    if (src) {
        archive_ = zip_open_from_source(src, ZIP_RDONLY, &error);
        // A failed open leaves the source with the caller; a successful one hands it to the
        // archive.
        if (!archive_) zip_source_free(src);
    }
    // Copied before zip_error_fini(), which releases the text.
    if (!archive_) error_ = zip_error_strerror(&error);
    zip_error_fini(&error);
}

ZipReader::~ZipReader() {
    if (archive_) zip_discard(archive_);
}

zip_int64_t ZipReader::entryCount() const { return ok() ? zip_get_num_entries(archive_, 0) : 0; }

// With five entries and `count` 3, the answer is three names and the total 5. An entry without a
// readable name is skipped and does not use up the limit.
std::pair<std::vector<std::string>, zip_int64_t> ZipReader::entryNames(std::size_t count) const {
    std::vector<std::string> names;
    const zip_int64_t all = entryCount();
    for (zip_int64_t i = 0; i < all && names.size() < count; ++i) {
        if (const char* name = zip_get_name(archive_, static_cast<zip_uint64_t>(i), 0)) names.emplace_back(name);
    }
    return {std::move(names), all};
}

std::optional<zip_uint64_t> ZipReader::find(const std::string& name) const {
    const zip_int64_t index = ok() ? zip_name_locate(archive_, name.c_str(), 0) : -1;
    if (index < 0) return std::nullopt;
    return static_cast<zip_uint64_t>(index);
}

// Needs an open archive, unlike find(), which answers nothing when there is none.
Result<ZipReader::Entry> ZipReader::entry(zip_uint64_t index) const {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive_, index, 0, &st) < 0 || !(st.valid & ZIP_STAT_SIZE)) return Error{zip_strerror(archive_)};
    const bool compressed = (st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method != ZIP_CM_STORE;
    // 1000 bytes deflated to 300 give 300; a stored entry, or one with no known compressed size,
    // gives its full size.
    const zip_uint64_t stored = compressed && (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : st.size;
    return Entry{index, (st.valid & ZIP_STAT_NAME) && st.name ? st.name : "", st.size, stored};
}

ZipReader::Read ZipReader::read(const Entry& entry) const {
    Read read;
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(zip_fopen_index(archive_, entry.index, 0), &zip_fclose);
    if (!file) return {{}, ReadFailure::Unreadable, zip_strerror(archive_)};
    // Allocates the declared size at once, so a caller with a limit has to check entry.inflated
    // first.
    read.bytes.resize(static_cast<std::size_t>(entry.inflated));
    zip_uint64_t done = 0;
    while (done < entry.inflated) {
        const zip_int64_t n = zip_fread(file.get(), read.bytes.data() + done, entry.inflated - done);
        if (n < 0) return {{}, ReadFailure::Unreadable, zip_file_strerror(file.get())};
        // An early end leaves `done` short, which is reported as Damaged below.
        if (n == 0) break;
        done += static_cast<zip_uint64_t>(n);
    }
    char extra;
    // One more byte is asked for to catch an entry longer than declared. Reaching the end is also
    // where libzip checks the CRC, and a mismatch gives -1, so it counts as Damaged too.
    if (done != entry.inflated || zip_fread(file.get(), &extra, 1) != 0) return {{}, ReadFailure::Damaged, {}};
    return read;
}

}  // namespace quorvant
