// Every export format described once: its names on the command line, in the menu and for agents, the
// options it takes with their ranges, where and under what name it is written, and how it runs. The
// command line, the menu and its dialogs, agents' export commands, --help and the README read this list.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Result.h"
#include "export/ClipExports.h"
#include "export/ExportTarget.h"
#include "export/Video.h"

namespace quorvant {

// The options an export takes: on the command line (--size, --frames, …) and from agents (x / y,
// startFrame / endFrame, …).
enum ExportOption : unsigned {
    kOptionSize = 1u << 0,         // --size WxH; x, y
    kOptionFrames = 1u << 1,       // --frames A-B; startFrame, endFrame
    kOptionPart = 1u << 2,         // --part K/N; part, parts
    kOptionAllClips = 1u << 3,     // --all-clips
    kOptionBackground = 1u << 4,   // --background; value
    kOptionFit = 1u << 5,          // --fit; fit
    kOptionTransparent = 1u << 6,  // --transparent; transparent
    kOptionNoAudio = 1u << 7,      // --no-audio; audio
    kOptionFolder = 1u << 8,       // written into a folder as well as into a file
};

// Frame sizes an export takes, and the one it makes unless told.
struct ExportSizeRange {
    int minSide = kMinFrameSide;
    int maxSide = kMaxFrameSide;
    int defaultWidth = 1024;
    int defaultHeight = 1024;
};

// One run of an export: a copy of what it shows, taken when it starts, and how its caller follows it.
struct ExportJob {
    ExportInputs inputs;
    std::vector<ClipExport> clips;  // the clips of an export of several (the runtime exports, --all-clips)
    std::string name;               // the runtime exports' name for the animation (runtimeExportName)
    VideoOptions video;
    std::optional<FrameRange> range;
    bool allClips = false;
    bool folder = false;  // the target is a folder (see ExportTarget)
    ExportProgress progress;
    // Asked once the contents are made: a stop then still leaves nothing at the target.
    std::function<bool()> stopped;
    // Runs once the export is about to write, after every check (agents make the target's folders).
    std::function<Status()> beforeWrite;
};

// What a finished export tells its caller about the files (repeated names renamed); empty when nothing.
struct ExportWritten {
    std::string warning;
};

struct ExportFormat {
    ExportKind kind;
    const char* word;                     // on the command line: "dragonbones"
    const char* agentCommand;             // the agents' command: "export_dragonbones"
    const char* title;                    // in failures: "DragonBones" export failed
    const char* noun;                     // in progress and status lines: "DragonBones skeleton"
    const char* shortName;                // among other exports: the "DragonBones" export
    const char* targetNoun;               // in refused targets: "a DragonBones export"
    const char* writtenAs;                // "as a .zip archive"
    std::vector<std::string> extensions;  // a file's, the usual one first
    const char* menuItem;                 // "DragonBones…"
    const char* menuName;                 // the menu item's object name
    int menuRank;                         // its place in the menu (the video first)
    bool inExportMenu;                    // under File ▸ Export (else in the File menu itself)
    const char* fileSuffix;               // after the project's name in the save dialog: "-dragonbones.zip"
    const char* fileFilter;               // the save dialog's filter: "ZIP Archive"
    bool runtime;                         // carries the skeleton: every clip, or the one named
    unsigned commandLineOptions;
    unsigned agentOptions;
    ExportSizeRange size;
    // When given, the refusal of the options in `ownWordsFor` given to this format, said once for them.
    const char* ownRefusal;
    unsigned ownWordsFor;
    // The files a folder export writes into its folder (see ExportTargetRules::folderFiles), given the
    // runtime exports' name and, for an export of every clip, the clips' folders; null when it writes none.
    std::vector<std::string> (*folderFiles)(const std::string& name, const std::vector<std::string>& clipFolders);
    std::vector<std::string> outputs;  // the command line's OUT spellings, one synopsis line each
    const char* helpText;              // its lines of --help (the PNG sequence's are the sprite sheet's)
    // The frames the export runs through (what progress counts and parts split).
    int (*frameCount)(const ExportJob& job);
    // Every export's limits for `job`, before anything is made: ok, or the refusal in words.
    Status (*checkLimits)(const ExportJob& job);
    // Writes the export of `job` to `path` (a file through a temporary beside it, or a folder).
    Result<ExportWritten> (*run)(const ExportJob& job, const std::string& path);

    bool takesOnCommandLine(unsigned option) const { return (commandLineOptions & option) != 0; }
    bool takesFromAgents(unsigned option) const { return (agentOptions & option) != 0; }
};

// Every format, in the order the command line, --help and the README list them.
const std::vector<ExportFormat>& exportFormats();
// The format of `kind` (which must be an export format, not ExportKind::Picture).
const ExportFormat& exportFormat(ExportKind kind);
const ExportFormat* exportFormatNamed(std::string_view word);
const ExportFormat* exportFormatOfCommand(std::string_view agentCommand);
// Words listed for a message: "a, b and c" (or "a, b or c", as `lastJoin` says).
std::string listedWords(const std::vector<std::string>& words, const char* lastJoin);
// The formats' words for a message: "spritesheet, png, video, lottie or dragonbones".
std::string exportFormatWords();
// The command line's synopsis of `format`, one line for each of its OUT spellings.
std::vector<std::string> exportSynopsis(const ExportFormat& format);

}  // namespace quorvant
