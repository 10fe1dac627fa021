// Native open/save dialogs and alerts behind one small interface, so flows can be driven by tests
// (a scripted implementation) as well as by the window (the Qt one in ui/).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quorvant {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without dots
};

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // A single existing file, or nothing when cancelled.
    virtual std::optional<std::string> openFile(const std::vector<FileFilter>& filters,
                                                const std::optional<std::string>& defaultPath) = 0;
    // A target path, or nothing when cancelled.
    virtual std::optional<std::string> saveFile(const std::string& defaultPath, const std::vector<FileFilter>& filters) = 0;
    virtual void alert(const std::string& message) = 0;
};

}  // namespace quorvant
