// Native open/save dialogs, questions and alerts behind one small interface, so flows can be driven
// by tests (a scripted implementation) as well as by the window (the Qt one in ui/).
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace quorvant {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without dots
};

// The answer to "Save changes to NAME?".
enum class SaveChoice { Save, DontSave, Cancel };

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // A single existing file, or nothing when cancelled.
    virtual std::optional<std::string> openFile(const std::vector<FileFilter>& filters,
                                                const std::optional<std::string>& defaultPath) = 0;
    // A target path, or nothing when cancelled.
    virtual std::optional<std::string> saveFile(const std::string& defaultPath, const std::vector<FileFilter>& filters) = 0;
    // True when the existing file at `path` may be replaced.
    virtual bool confirmReplace(const std::string& path) = 0;
    // Asked before work that is not saved would be dropped; `name` is the project's file name.
    virtual SaveChoice askSaveChanges(const std::string& name) = 0;
    // `message` is the alert's fixed text; `detail`, when given, is the error that caused it.
    virtual void alert(const std::string& message, const std::string& detail = {}) = 0;
};

// For code paths that must never wait on a person (batch commands, benchmarks): every question is
// cancelled, and alerts go to standard error.
class NoDialogs : public Dialogs {
public:
    std::optional<std::string> openFile(const std::vector<FileFilter>&, const std::optional<std::string>&) override {
        return std::nullopt;
    }
    std::optional<std::string> saveFile(const std::string&, const std::vector<FileFilter>&) override { return std::nullopt; }
    bool confirmReplace(const std::string&) override { return false; }
    SaveChoice askSaveChanges(const std::string&) override { return SaveChoice::Cancel; }
    void alert(const std::string& message, const std::string& detail = {}) override {
        std::fprintf(stderr, "%s%s%s\n", message.c_str(), detail.empty() ? "" : " ", detail.c_str());
    }
};

}  // namespace quorvant
