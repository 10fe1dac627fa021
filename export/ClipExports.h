// Exporting every clip at once: sprite sheets or PNG sequences, one folder (or archive entry prefix)
// per clip, named after it, each with the clip's own frames.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/Export.h"
#include "project/ZipArchive.h"

namespace quorvant {

// Folder names for clips: each name with the characters a file name cannot safely hold (separators,
// control characters, a leading dot) replaced, cut to kMaxFileNameBytes, then made unique ("walk",
// "walk_2"; a cut name's number takes the place of its last characters).
std::vector<std::string> clipFolderNames(const std::vector<std::string>& clipNames);

// `name` (UTF-8) cut to at most `bytes` bytes between two characters as a reader sees them: a combining
// mark stays with its letter, an emoji with its modifiers. A single character longer than that is cut
// between code points.
std::string cutToBytes(std::string_view name, std::size_t bytes);

struct ClipExport {
    std::string name;    // the clip's
    std::string folder;  // its folder or entry prefix
    ExportInputs inputs;
};
// Every clip of the document, in order, with the size and background settings of `like`.
std::vector<ClipExport> allClipExports(const Document& doc, const ExportInputs& like);
// Clip `clip` alone, or every clip when there is none: what the runtime exports carry.
std::vector<ClipExport> runtimeExportClips(const Document& doc, const ExportInputs& like, std::optional<int> clip);
// Every export's limits for `clips` exported together (each clip's exportFrameCount frames, all of them
// together within kMaxExportFrames; each clip's rate within kMaxExportFps): ok, or the refusal in words.
// One clip alone is checked as its own export is.
Status checkClipsExport(const std::vector<ClipExport>& clips);
// The name runtime exports give the animation (Lottie's name, the DragonBones armature and its files):
// the project file's stem, made safe for a file name and short enough for the DragonBones files' names.
std::string runtimeExportName(const Document& doc);

enum class ClipExportKind { SpriteSheet, PngSequence };

// One archive with each clip's export under "FOLDER/". Progress counts the frames of all clips. With a
// range, clips without frames in it are left out (a failure when every clip is).
Status exportClipsArchive(const std::vector<ClipExport>& clips, ClipExportKind kind, ArchiveSink& sink,
                          const ExportProgress& progress = {}, const std::optional<FrameRange>& range = std::nullopt);
// PNG sequences as plain files, one subfolder of `folder` per clip (with a range, as above). On failure
// or when stopped, what it made goes again.
Status exportClipsToFolder(const std::vector<ClipExport>& clips, const std::string& folder, const ExportProgress& progress = {},
                           const std::optional<FrameRange>& range = std::nullopt);

}  // namespace quorvant
