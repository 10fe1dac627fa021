// The project document: the whole saved state of one project as one JSON object, made from the
// stores (serialize), put back into them (load, with defaults and repairs) or reset (new project).
#pragma once

#include <optional>
#include <string>

#include "core/Document.h"
#include "core/Json.h"
#include "project/Package.h"

namespace quorvant {

inline constexpr const char* kDocumentVersion = "1.1";

// Builds the document from the stores, media inline as data URLs; changes nothing. With `refs`,
// media fields hold references into it instead of copies of their texts (see writePackage).
Json serialize(const Document& doc, MediaRefs* refs = nullptr);
// Replaces the open project with `document` (pass it with std::move when it is not needed afterwards).
// Media fields hold data URLs, or with `refs` may refer to media there. Members of the wrong type take
// their defaults; parent links that form a cycle are broken (the bone that closes the cycle becomes
// a root); a bone whose parent is not in the file becomes a root where it was drawn. Clip lengths are
// kept within 1..100000 frames.
void load(Document& doc, Json document, std::optional<std::string> path, const MediaRefs* refs = nullptr);
void newProject(Document& doc);
// The current file's name with ".qvp" for its extension, or "quorvant-project.qvp".
std::string defaultFileName(const std::optional<std::string>& currentPath);

}  // namespace quorvant
