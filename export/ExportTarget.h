// Where an export may write: the one check that the menu, the command line and agents make before any
// export starts. The open (or input) project is never written over, the target's extension names the
// format (and a name that belongs to no export, or to another kind of file, is refused in words), and a
// caller that asks for it gets no file replaced and no folder made unless told to. Folders are made only
// once every check of the export has passed, just before it writes.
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
    bool foldersAllowed = false;  // the caller can write this kind into a folder (PNG sequence, DragonBones)
    bool bareNames = false;       // a name without an extension is taken as it is (a device: /dev/stdout)
    // Never written over: not the target, nor (for a folder export) one of the files it writes or a
    // folder it makes or writes into. A folder that merely holds one somewhere below is a fine target.
    std::vector<KeptFile> keep;
    bool overwrite = true;  // an existing file may be replaced
    // The files a folder export writes, relative to its folder; a "*" in a name stands for any
    // characters ("frames/frame_*.png"). See pngSequenceFolderFiles and dragonBonesFolderFiles.
    std::vector<std::string> folderFiles;
    bool createFolders = false;     // a missing parent folder is to be made, instead of refused
    std::string overwriteHint;      // how the caller asks to replace ("pass overwrite: true …")
    std::string createFoldersHint;  // how the caller asks for folders ("pass createFolders: true …")
};

struct ExportTarget {
    bool folder = false;                     // files in a folder, not one file
    std::optional<VideoFormat> videoFormat;  // a video's, from its extension (WebM for .webm)
    std::string missingFolder;               // with createFolders: the folder to make before writing; empty when it is there
};

// Checks `path` as the target of an export of `kind`. Nothing is made on disk: with `createFolders`, the
// folder the target lacks is in `missingFolder`, for makeTargetFolders.
Result<ExportTarget> checkExportTarget(ExportKind kind, const std::string& path, const ExportTargetRules& rules);

// Makes the target's missing folder with its parents. Call it last, once every other check of the
// export has passed, just before writing. The answer lists the folders made, deepest first.
Result<std::vector<std::string>> makeTargetFolders(const ExportTarget& target);
// Removes folders that makeTargetFolders made for an export that then failed: those still empty.
void removeMadeFolders(const std::vector<std::string>& made);

// What a PNG sequence writes into its folder: its frames and description, under each of `clipFolders`
// (an export of every clip) or, without any, at the top.
std::vector<std::string> pngSequenceFolderFiles(const std::vector<std::string>& clipFolders = {});
// The three files a DragonBones export of the armature `name` writes into its folder.
std::vector<std::string> dragonBonesFolderFiles(const std::string& name);

// The extensions (without the dot) a file export of `kind` is written under, its usual one first.
std::vector<std::string> exportExtensions(ExportKind kind);

}  // namespace quorvant
