/*
 * Moves projects between the document's stores and files, and tells whether the stores still match
 * what was last saved. A save serializes the stores with media by reference, prepares a package
 * from that and streams it to disk; an open reads the file completely before it replaces the
 * stores. Both end by renewing the same fingerprint, against which later states are compared.
 */
#include "project/ProjectFlows.h"

#include "project/Package.h"
#include "project/ProjectDocument.h"
#include "project/Thumbnail.h"
#include "render/DataUrl.h"

namespace quorvant {

namespace {
const std::vector<FileFilter> kProjectFilters{{"Quorvant Project", {"qvp", "json"}}};
}

ProjectFlows::ProjectFlows(Document& doc, FileAccess& files, RecentProjects* recent) : doc_(doc), files_(files), recent_(recent) {
    // `onSavedChanged` is still empty during construction, so this first fingerprint is taken
    // without telling anyone.
    markSaved();
}

Json ProjectFlows::withoutCachedTransforms(Json document) {
    // The cached world transforms follow the frame shown, not the document.
    for (Json& bone : document["bones"]) {
        for (const char* cached : {"_wx", "_wy", "_wrot"}) bone.erase(cached);
    }
    return document;
}

ProjectFlows::Fingerprint ProjectFlows::makeFingerprint(Json document, const std::vector<Blob>& media) {
    Fingerprint print{withoutCachedTransforms(std::move(document)), {}};
    // Only weak pointers are kept, so the fingerprint does not hold large images or audio in
    // memory after the project drops them.
    for (const Blob& m : media) print.media.push_back(m.payload());
    return print;
}

// The JSON holds only references to media, so two different images at the same index could give
// equal documents; the payloads must be compared as well.
bool ProjectFlows::Fingerprint::matches(const Json& now, const std::vector<Blob>& nowMedia) const {
    if (nowMedia.size() != media.size()) return false;
    for (std::size_t i = 0; i < media.size(); ++i) {
        // This compares identity, not bytes. A payload that is gone locks to null and so differs
        // from a live one.
        if (media[i].lock() != nowMedia[i].payload()) return false;
    }
    return now == document;
}

void ProjectFlows::markSaved() {
    MediaRefs media;
    Json document = serialize(doc_, &media);
    // Set before the callback, so that a listener calling `hasUnsavedChanges` already gets the new
    // answer.
    saved_ = makeFingerprint(std::move(document), media.blobs);
    if (onSavedChanged) onSavedChanged();
}

bool ProjectFlows::hasUnsavedChanges() const {
    MediaRefs media;
    const Json document = withoutCachedTransforms(serialize(doc_, &media));
    return !saved_.matches(document, media.blobs);
}

void ProjectFlows::newProject() {
    quorvant::newProject(doc_);
    ++documentGeneration_;
    markSaved();
}

// Errors come back as `Error`, a cancelled dialog as an empty optional. The path, fingerprint and
// recent list change only once the file is written.
Result<std::optional<std::string>> ProjectFlows::writeSaved(const std::optional<std::string>& target, bool ask) {
    MediaRefs media;
    const Json document = serialize(doc_, &media);
    // The thumbnail is drawn from the live records, whose images the cache already knows, in the
    // document's saved pose.
    std::vector<Bone> savedPose;
    // In animate mode the live bones show the current frame, so the pose is read back from the
    // serialized document.
    for (const Json& bone : document["bones"]) savedPose.push_back(boneFromJson(bone));
    auto thumbnail = renderThumbnail(std::move(savedPose), doc_.slots.state().slots, doc_.slots.state().attachments,
                                     doc_.editor.state().backgroundImage);
    if (!thumbnail) return Error{thumbnail.error()};
    // The package is prepared before any dialog: a project that cannot be saved asks nothing. It is
    // then written straight into the file, never held whole in memory.
    auto package = preparePackage(document, std::move(*thumbnail), &media);
    if (!package) return Error{package.error()};
    const PreparedPackage& prepared = **package;
    // Whatever name is chosen, the file is a package: it gets the package's extension.
    auto written = files_.saveFile(
        defaultFileName(doc_.editor.state().currentProjectPath), [&prepared](int fd) { return prepared.writeTo(fd); },
        prepared.sizeHint(), kProjectFilters, target, ask, "qvp");
    if (!written) return Error{written.error()};
    if (!*written) return std::optional<std::string>();
    const std::string path = **written;
    doc_.editor.setCurrentProjectPath(path);
    // Taken from the document that was written, not from a fresh serialization.
    saved_ = makeFingerprint(document, media.blobs);
    if (onSavedChanged) onSavedChanged();
    if (recent_) {
        // A summary that fails only leaves the recent list as it was; the save still succeeds.
        if (auto summary = savedSummary(document, path, prepared.thumbnailPng())) recent_->addRecent(*summary);
    }
    return std::optional<std::string>(path);
}

Result<std::optional<std::string>> ProjectFlows::save(bool saveAs) {
    const auto& current = doc_.editor.state().currentProjectPath;
    const bool ask = saveAs || !current || isLegacyJsonName(*current);
    if (ask && current) {
        // Propose the package name beside the current file ("walk.json" → "walk.qvp").
        const std::string name = baseName(*current);
        // For "/art/walk.json" the folder is "/art/", so the proposed target is "/art/walk.qvp".
        const std::string folder = current->substr(0, current->size() - name.size());
        return writeSaved(folder + defaultFileName(current), true);
    }
    // Here either there is no path and the user is asked, or the current package is overwritten
    // without a dialog.
    return writeSaved(current, ask);
}

Result<std::string> ProjectFlows::saveTo(const std::string& path) {
    auto saved = writeSaved(path, false);
    if (!saved) return Error{saved.error()};
    return path;
}

Result<std::string> ProjectFlows::openPath(const std::string& path) {
    auto bytes = files_.readLocalFile(path);
    if (!bytes) return Error{bytes.error()};
    const std::string name = baseName(path);
    // Summary and document are both read before `load`, so a file that fails to read leaves the
    // open project untouched.
    auto summary = openedSummary(*bytes, name, path);
    if (!summary) return Error{summary.error()};
    MediaRefs media;
    auto document = readDocument(*bytes, name, &media);
    if (!document) return Error{document.error()};
    load(doc_, std::move(*document), path, &media);
    ++documentGeneration_;
    // Taken after `load`, so defaults and repairs applied while loading do not count as unsaved
    // changes.
    markSaved();
    if (recent_) recent_->addRecent(*summary);
    return path;
}

Result<std::optional<std::string>> ProjectFlows::openRecent(const std::string& path) {
    auto opened = openPath(path);
    if (opened) return std::optional<std::string>(*opened);
    const auto picked = files_.dialogs().openFile({}, path);
    if (picked) files_.rememberFolderOf(*picked);
    // Cancelling the picker reports why the first open failed, whereas `openWithPicker` returns an
    // empty value on cancel.
    if (!picked) return Error{opened.error()};
    auto reopened = openPath(*picked);
    if (!reopened) return Error{reopened.error()};
    return std::optional<std::string>(*reopened);
}

Result<std::optional<std::string>> ProjectFlows::openWithPicker() {
    const auto picked = files_.pickFile({}, StartPlace::Documents);
    if (!picked) return std::optional<std::string>();
    auto opened = openPath(*picked);
    if (!opened) return Error{opened.error()};
    return std::optional<std::string>(*opened);
}

}  // namespace quorvant
