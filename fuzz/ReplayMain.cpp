// Runs a fuzz target once on every saved input, without libFuzzer: the normal test build replays
// the seed corpora and the crashes found so far, so a fixed crash stays fixed.
//
// Usage: REPLAY PATH...   where PATH is a directory (every file in it) or a directory and a name
// prefix, such as fuzz/crashes/package- (the files in fuzz/crashes whose names start with
// "package-", as libFuzzer's -artifact_prefix names them). Hidden files are skipped.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fs = std::filesystem;

namespace {

// The inputs PATH names, sorted so runs are repeatable; false when its directory does not exist.
bool collect(const std::string& path, std::vector<fs::path>& out) {
    std::error_code error;
    fs::path directory = path;
    std::string prefix;
    if (!fs::is_directory(directory, error)) {
        directory = fs::path(path).parent_path();
        prefix = fs::path(path).filename().string();
        if (!fs::is_directory(directory, error)) return false;
    }
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(directory, error)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file() || name.starts_with('.') || !name.starts_with(prefix)) continue;
        found.push_back(entry.path());
    }
    if (error) return false;
    std::sort(found.begin(), found.end());
    out.insert(out.end(), found.begin(), found.end());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY|DIRECTORY/PREFIX...\n", argv[0]);
        return 2;
    }
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        if (!collect(argv[i], inputs)) {
            std::fprintf(stderr, "%s: no such directory\n", argv[i]);
            return 2;
        }
    }
    for (const fs::path& input : inputs) {
        std::ifstream file(input, std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "%s: cannot be read\n", input.c_str());
            return 1;
        }
        const std::vector<char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        // Named first, so that the input of a crash is the last one printed.
        std::fprintf(stderr, "%s\n", input.c_str());
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    std::fprintf(stderr, "%zu inputs replayed\n", inputs.size());
    return 0;
}
