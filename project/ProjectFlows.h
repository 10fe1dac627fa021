// Save and open: the project document tied to package files through file access, with the
// recent-projects list updated after every successful save or open by path.
#pragma once

#include <optional>
#include <string>

#include "core/Document.h"
#include "core/Result.h"
#include "project/FileAccess.h"
#include "project/RecentProjects.h"

namespace quorvant {

class ProjectFlows {
public:
    // `recent` may be null (batch commands leave the user's list alone).
    ProjectFlows(Document& doc, FileAccess& files, RecentProjects* recent) : doc_(doc), files_(files), recent_(recent) {}

    // The saved path, or nothing when the user cancelled. A legacy JSON file is never overwritten:
    // saving it asks for a package target.
    Result<std::optional<std::string>> save(bool saveAs);
    // Saves to `path` without a dialog (batch conversion and agent commands that name a target).
    Result<std::string> saveTo(const std::string& path);
    Result<std::string> openPath(const std::string& path);
    // Falls back to a picker at the old location when the file has moved.
    Result<std::optional<std::string>> openRecent(const std::string& path);
    Result<std::optional<std::string>> openWithPicker();

private:
    Result<std::optional<std::string>> writeSaved(const std::optional<std::string>& target, bool ask);

    Document& doc_;
    FileAccess& files_;
    RecentProjects* recent_;
};

}  // namespace quorvant
