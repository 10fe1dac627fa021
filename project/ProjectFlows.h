// Save and open: the project document tied to package files through file access, with the
// recent-projects list updated after every successful save or open by path.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/Document.h"
#include "core/Result.h"
#include "project/FileAccess.h"
#include "project/RecentProjects.h"

namespace quorvant {

class ProjectFlows {
public:
    // `recent` may be null (batch commands leave the user's list alone). The document as it stands
    // counts as saved.
    ProjectFlows(Document& doc, FileAccess& files, RecentProjects* recent);

    // The saved path, or nothing when the user cancelled. A legacy JSON file is never overwritten:
    // saving it asks for a package target.
    Result<std::optional<std::string>> save(bool saveAs);
    // Saves to `path` without a dialog (batch conversion and agent commands that name a target).
    Result<std::string> saveTo(const std::string& path);
    Result<std::string> openPath(const std::string& path);
    // Falls back to a picker at the old location when the file has moved.
    Result<std::optional<std::string>> openRecent(const std::string& path);
    Result<std::optional<std::string>> openWithPicker();
    // Resets the stores to an empty untitled project.
    void newProject();

    // True when the document differs from what was last saved, opened or started afresh here
    // (editor-only state such as the frame, the selection, the camera or the tool does not count).
    bool hasUnsavedChanges() const;
    // The document as it stands now counts as saved (after a load made elsewhere).
    void markSaved();
    // Told whenever the document that counts as saved changes (a save, an open, a new project).
    std::function<void()> onSavedChanged;
    // Counts the projects shown here: one more at each open and each new project. A pose copied in one
    // project finds its bones by id there, by name in another.
    int documentGeneration() const { return documentGeneration_; }

private:
    // What a save writes, with the media by reference and the cached world transforms left out. The
    // saved media are not kept alive for it: a medium that is gone is simply not the one now held.
    struct Fingerprint {
        Json document;
        std::vector<std::weak_ptr<const Blob::Payload>> media;
        bool matches(const Json& now, const std::vector<Blob>& nowMedia) const;
    };
    static Json withoutCachedTransforms(Json document);
    static Fingerprint makeFingerprint(Json document, const std::vector<Blob>& media);
    Result<std::optional<std::string>> writeSaved(const std::optional<std::string>& target, bool ask);

    Document& doc_;
    FileAccess& files_;
    RecentProjects* recent_;
    Fingerprint saved_;
    int documentGeneration_ = 0;
};

}  // namespace quorvant
