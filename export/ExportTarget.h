// Where an export may write: the one check that the menu, the command line and agents make before any
// export starts. The open (or input) project is never written over, the target's extension names the
// format (and a name that belongs to no export, or to another kind of file, is refused in words), and a
// caller that asks for it gets no file replaced and no folder made unless told to.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/Result.h"
#include "export/Video.h"

namespace quorvant {

// Picture: one drawn frame (the command line's render-scene) or a picture of the window (--screenshot).
enum class ExportKind { SpriteSheet, PngSequence, Video, Lottie, DragonBones, Picture };

// A file no export may write over, with what the error calls it ("the open project").
struct KeptFile {
    std::string path;
    std::string what;
};

struct ExportTargetRules {
    bool foldersAllowed = false;         // the caller can write this kind into a folder (PNG sequence, DragonBones)
    bool bareNames = false;              // a name without an extension is taken as it is (a device: /dev/stdout)
    std::vector<KeptFile> keep;          // never written over, nor (for a folder) a folder holding one
    bool overwrite = true;               // an existing file may be replaced
    std::vector<std::string> folderFiles;  // without overwrite: the files a folder export writes in its folder
    bool createFolders = false;          // a missing parent folder is made, instead of refused
    std::string overwriteHint;           // how the caller asks to replace ("pass overwrite: true …")
    std::string createFoldersHint;       // how the caller asks for folders ("pass createFolders: true …")
};

struct ExportTarget {
    bool folder = false;                     // files in a folder, not one file
    std::optional<VideoFormat> videoFormat;  // a video's, from its extension (WebM for .webm)
};

// Checks `path` as the target of an export of `kind`; with `createFolders`, makes the folders it lacks.
Result<ExportTarget> checkExportTarget(ExportKind kind, const std::string& path, const ExportTargetRules& rules);

// The extensions (without the dot) a file export of `kind` is written under, its usual one first.
std::vector<std::string> exportExtensions(ExportKind kind);

}  // namespace quorvant
