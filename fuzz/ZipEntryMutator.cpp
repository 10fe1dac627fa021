// libFuzzer mutator for the package target. Byte mutations of a ZIP archive almost never get past
// the reader: every entry carries a CRC-32 of its contents, so a changed project.json is refused as
// damaged before it is parsed. This mutator usually mutates the contents of one stored entry (the
// project document, the manifest or an asset) and writes the archive again with sizes, offsets and
// CRCs that match; sometimes it mutates the archive's bytes as they are, to keep fuzzing the ZIP
// layer itself. Only the libFuzzer build links it; replays read the saved inputs as they are.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

namespace {

constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEndOfCentralDirectory = 0x06054b50;

std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xffffffffu;
    for (std::size_t i = 0; i < size; ++i) c = table[(c ^ data[i]) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

std::uint32_t read16(const std::uint8_t* p) { return static_cast<std::uint32_t>(p[0] | p[1] << 8); }
std::uint32_t read32(const std::uint8_t* p) { return read16(p) | read16(p + 2) << 16; }
void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

struct Entry {
    std::string name;
    std::uint32_t method = 0;
    std::uint32_t crc = 0;
    std::uint32_t uncompressedSize = 0;
    std::vector<std::uint8_t> data;  // as stored in the archive
};

// The entries in the order of their local headers; empty when the bytes are no plain archive (data
// descriptors, ZIP64 and encryption are not followed).
std::vector<Entry> readEntries(const std::uint8_t* data, std::size_t size) {
    std::vector<Entry> entries;
    std::size_t at = 0;
    while (at + 30 <= size && read32(data + at) == kLocalHeader) {
        const std::uint8_t* h = data + at;
        const std::uint32_t flags = read16(h + 6);
        const std::size_t nameLength = read16(h + 26);
        const std::size_t extraLength = read16(h + 28);
        const std::size_t stored = read32(h + 18);
        const std::size_t begin = at + 30 + nameLength + extraLength;
        if ((flags & 0x9) != 0 || stored == 0xffffffffu || begin > size || stored > size - begin) return {};
        Entry e;
        e.name.assign(reinterpret_cast<const char*>(h + 30), nameLength);
        e.method = read16(h + 8);
        e.crc = read32(h + 14);
        e.uncompressedSize = read32(h + 22);
        e.data.assign(data + begin, data + begin + stored);
        entries.push_back(std::move(e));
        at = begin + stored;
    }
    return entries;
}

std::vector<std::uint8_t> writeEntries(const std::vector<Entry>& entries) {
    std::vector<std::uint8_t> out;
    std::vector<std::uint32_t> offsets;
    auto header = [&](const Entry& e) {
        put16(out, 20);  // version needed
        put16(out, 0);   // flags
        put16(out, e.method);
        put16(out, 0);     // time
        put16(out, 0x21);  // date: 1980-01-01
        put32(out, e.crc);
        put32(out, static_cast<std::uint32_t>(e.data.size()));
        put32(out, e.uncompressedSize);
        put16(out, static_cast<std::uint32_t>(e.name.size()));
        put16(out, 0);  // extra field
    };
    for (const Entry& e : entries) {
        offsets.push_back(static_cast<std::uint32_t>(out.size()));
        put32(out, kLocalHeader);
        header(e);
        out.insert(out.end(), e.name.begin(), e.name.end());
        out.insert(out.end(), e.data.begin(), e.data.end());
    }
    const std::size_t directory = out.size();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        put32(out, kCentralHeader);
        put16(out, 20);  // made by
        header(entries[i]);
        put16(out, 0);  // comment
        put16(out, 0);  // disk
        put16(out, 0);  // internal attributes
        put32(out, 0);  // external attributes
        put32(out, offsets[i]);
        out.insert(out.end(), entries[i].name.begin(), entries[i].name.end());
    }
    const std::size_t directorySize = out.size() - directory;
    put32(out, kEndOfCentralDirectory);
    put16(out, 0);  // this disk
    put16(out, 0);  // the directory's disk
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put32(out, static_cast<std::uint32_t>(directorySize));
    put32(out, static_cast<std::uint32_t>(directory));
    put16(out, 0);
    return out;
}

}  // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize, unsigned int seed) {
    std::minstd_rand random(seed);
    std::vector<Entry> entries = readEntries(data, size);
    std::vector<std::size_t> storedFiles;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].method == 0 && !entries[i].name.ends_with('/')) storedFiles.push_back(i);
    }
    if (storedFiles.empty() || random() % 4 == 0) return LLVMFuzzerMutate(data, size, maxSize);

    Entry& entry = entries[storedFiles[random() % storedFiles.size()]];
    // The entry may grow by what the archive has room for.
    const std::size_t room = maxSize > size ? maxSize - size : 0;
    std::vector<std::uint8_t>& contents = entry.data;
    const std::size_t before = contents.size();
    if (before + room == 0) return LLVMFuzzerMutate(data, size, maxSize);
    contents.resize(before + room);
    contents.resize(LLVMFuzzerMutate(contents.data(), before, before + room));
    entry.crc = crc32(contents.data(), contents.size());
    entry.uncompressedSize = static_cast<std::uint32_t>(contents.size());

    const std::vector<std::uint8_t> archive = writeEntries(entries);
    if (archive.size() > maxSize) return LLVMFuzzerMutate(data, size, maxSize);
    std::memcpy(data, archive.data(), archive.size());
    return archive.size();
}
