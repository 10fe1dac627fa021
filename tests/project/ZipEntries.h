// Reads archives the way a third-party tool would, for byte-level package tests.
#pragma once

#include <QByteArray>

#include <zip.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvant::test {

// One archive member with its contents already decompressed; method tells how it was stored.
struct ZipEntry {
    std::string name;
    int method;  // ZIP_CM_STORE, ZIP_CM_DEFLATE, ...
    QByteArray data;
};

// Lists entries in archive order. An archive that fails to open gives an empty list, just like one
// without entries. ZIP_CHECKCONS makes libzip run stricter consistency checks and refuse archives
// that fail them.
inline std::vector<ZipEntry> zipEntries(const QByteArray& bytes) {
    std::vector<ZipEntry> out;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* src = zip_source_buffer_create(bytes.constData(), static_cast<zip_uint64_t>(bytes.size()), 0, &error);
    zip_t* za = src ? zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
    zip_error_fini(&error);
    if (!za) {
        // libzip takes over the source only when opening succeeds, so after a failure it must be
        // freed here.
        if (src) zip_source_free(src);
        return out;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
        ZipEntry e{st.name, st.comp_method, {}};
        // The buffer is sized before reading because zip_fread fills it in place; st.size is the
        // uncompressed size.
        e.data.resize(static_cast<qsizetype>(st.size));
        if (zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0)) {
            zip_fread(f, e.data.data(), st.size);
            zip_fclose(f);
        }
        out.push_back(std::move(e));
    }
    // Closes the archive without writing anything and releases the source with it.
    zip_discard(za);
    return out;
}

// Unpacks the whole archive on each call and returns the first match. An entry with no bytes gives
// an empty array, a missing one gives nullopt.
inline std::optional<QByteArray> zipEntry(const QByteArray& bytes, const std::string& name) {
    for (auto& e : zipEntries(bytes)) {
        if (e.name == name) return e.data;
    }
    return std::nullopt;
}

// An archive of the given entries, compressed with `method`.
inline QByteArray makeZip(const std::vector<std::pair<std::string, QByteArray>>& entries, int method) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* za = zip_open_from_source(out, ZIP_TRUNCATE, &error);
    // zip_close drops the archive's reference to the source, so an extra one is taken to read the
    // result afterwards.
    zip_source_keep(out);
    for (const auto& [name, data] : entries) {
        // The source borrows the bytes without copying, and they are read only in zip_close, so
        // the entries must live until then.
        zip_source_t* s = zip_source_buffer(za, data.constData(), static_cast<zip_uint64_t>(data.size()), 0);
        const zip_int64_t i = zip_file_add(za, name.c_str(), s, ZIP_FL_ENC_UTF_8);
        zip_set_file_compression(za, static_cast<zip_uint64_t>(i), method, 0);
    }
    zip_close(za);
    zip_source_open(out);
    // Seeking to the end and asking for the position gives the archive size; the second seek
    // returns to the start for reading.
    zip_source_seek(out, 0, SEEK_END);
    const zip_int64_t size = zip_source_tell(out);
    zip_source_seek(out, 0, SEEK_SET);
    QByteArray bytes(static_cast<qsizetype>(size), '\0');
    zip_source_read(out, bytes.data(), static_cast<zip_uint64_t>(size));
    zip_source_close(out);
    zip_source_free(out);
    zip_error_fini(&error);
    return bytes;
}

}  // namespace quorvant::test
