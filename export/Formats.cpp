/*
 * Describes every export format in one static table and supplies the functions its entries point
 * to. Callers find an entry by kind, command word or agent command, then use its frameCount,
 * checkLimits and run on an ExportJob without knowing which format it is. Single-file exports go
 * through writeFile, which calls the job's beforeWrite and replaces the target only once the
 * contents are complete; folder exports hand the path to their own writers. Failures travel back
 * as error text, with kExportCancelled for a stop. The help and synopsis texts are drawn from the
 * same table.
 */
#include "export/Formats.h"

#include <algorithm>

#include "export/DragonBones.h"
#include "export/Lottie.h"
#include "export/PngSequence.h"
#include "export/SpriteSheet.h"
#include "host/ProjectFileCommands.h"

namespace quorvant {

namespace {

using Contents = std::function<Result<std::uint64_t>(int fd)>;

// A file written whole beside `path` and renamed into place: a failed or stopped export leaves what was
// there. An error of the export is said as it is; one of the file system's says where.
Result<ExportWritten> writeFile(const ExportJob& job, const std::string& path, const Contents& contents) {
    // Runs before the replacement file is begun, so a refusal here leaves the target untouched.
    if (job.beforeWrite) {
        if (const Status ready = job.beforeWrite(); !ready) return Error{ready.error()};
    }
    // replaceFileDurably reports failures of the contents and of the file system through one
    // Status. This remembers the first sort, so that they can be told apart afterwards.
    std::optional<std::string> exportError;
    const Status written = host::replaceFileDurably(path, [&](int fd) -> Result<std::uint64_t> {
        auto made = contents(fd);
        // A stop asked for after the contents last reported progress would otherwise go unnoticed,
        // and the finished file would replace the old one. Turning it into an error prevents the
        // rename.
        if (made && job.stopped && job.stopped()) made = Error{kExportCancelled};
        // Stores the message for the return below and passes the same text on in one step.
        if (!made) return Error{*(exportError = made.error())};
        return made;
    });
    // The export's own message must stay bare, as callers recognise a cancelled export by the
    // exact text of kExportCancelled. Only a file system error gets the path put before it.
    if (!written) return Error{exportError ? *exportError : "Could not write " + path + ": " + written.error()};
    return ExportWritten{};
}

// The bytes of an archive written straight into the file.
Contents archive(const std::function<Status(ArchiveSink&)>& write) {
    // `write` is copied into the result because the parameter may be a temporary that ends with
    // this call. What `write` itself captured by reference must still outlive the result; the run
    // functions ensure this by using it within the same writeFile call.
    return [write](int fd) -> Result<std::uint64_t> {
        FileSink sink(fd);
        // Returning the error, instead of a byte count, makes writeFile leave the old file in
        // place.
        if (const Status made = write(sink); !made) return Error{made.error()};
        return sink.bytesWritten();
    };
}

Result<ExportWritten> runSpriteSheet(const ExportJob& job, const std::string& path) {
    return writeFile(job, path, archive([&](ArchiveSink& sink) {
                         // allClips decides which part of the job is read: `clips` when set,
                         // otherwise only `inputs`. The range is passed on in both cases.
                         return job.allClips
                                    ? exportClipsArchive(job.clips, ClipExportKind::SpriteSheet, sink, job.progress, job.range)
                                    : exportSpriteSheet(job.inputs, sink, job.progress, job.range);
                     }));
}

Result<ExportWritten> runPngSequence(const ExportJob& job, const std::string& path) {
    if (job.folder) {
        // The entries as plain files, which video tools and pipelines read.
        const Status written = job.allClips ? exportClipsToFolder(job.clips, path, job.progress, job.range)
                                            : exportPngSequenceToFolder(job.inputs, path, job.progress, job.range);
        if (!written) return Error{written.error()};
        return ExportWritten{};
    }
    return writeFile(job, path, archive([&](ArchiveSink& sink) {
                         return job.allClips
                                    ? exportClipsArchive(job.clips, ClipExportKind::PngSequence, sink, job.progress, job.range)
                                    : exportPngSequence(job.inputs, sink, job.progress, job.range);
                     }));
}

Result<ExportWritten> runVideo(const ExportJob& job, const std::string& path) {
    // A video shows a single clip, so only `inputs` is read and `clips` is ignored. The fd is
    // written directly, without the archive wrapper.
    return writeFile(job, path, [&](int fd) { return exportVideo(job.inputs, fd, job.progress, job.range, job.video); });
}

Result<ExportWritten> runLottie(const ExportJob& job, const std::string& path) {
    // The size comes from `inputs` although the animation comes from `clips`, so a Lottie job
    // needs both filled in.
    const LottieOptions options{job.inputs.frameWidth, job.inputs.frameHeight, job.name};
    return writeFile(job, path, [&](int fd) { return exportLottie(job.clips, options, fd, job.progress); });
}

// A folder of the three files, or one ZIP of them.
Result<ExportWritten> runDragonBones(const ExportJob& job, const std::string& path) {
    // The three files are built before beforeWrite runs or the target is touched, so an error
    // while posing leaves the disk as it was. The same result then serves the ZIP and the folder.
    const auto files = buildDragonBones(job.clips, job.name, job.progress);
    if (!files) return Error{files.error()};
    if (job.stopped && job.stopped()) return Error{kExportCancelled};  // stopped while the last frame was posed
    if (!job.folder) {
        auto written = writeFile(job, path, [&](int fd) { return writeDragonBonesZip(*files, fd); });
        // writeFile answers with an empty ExportWritten, so the builder's warning has to be added
        // afterwards, and only on success.
        if (written) written->warning = files->warning;
        return written;
    }
    // The folder branch does not pass through writeFile, so it must call beforeWrite itself before
    // the first file is written.
    if (job.beforeWrite) {
        if (const Status ready = job.beforeWrite(); !ready) return Error{ready.error()};
    }
    if (const Status written = writeDragonBones(*files, path); !written) return Error{written.error()};
    return ExportWritten{files->warning};
}

// This and dragonBonesFiles share one signature so that either fits a table entry's folderFiles;
// each leaves unnamed the argument it has no use for.
std::vector<std::string> pngFolderFiles(const std::string&, const std::vector<std::string>& clipFolders) {
    return pngSequenceFolderFiles(clipFolders);
}
std::vector<std::string> dragonBonesFiles(const std::string& name, const std::vector<std::string>&) {
    return dragonBonesFolderFiles(name);
}

// A video lasts for the clip's duration, while the picture exports end at the last key. With a
// duration of 60 and the last key at frame 30, a video has 60 frames and a PNG sequence 31. A
// duration of 0 still counts as one frame.
int videoFrames(const ExportJob& job) { return std::max(1, job.inputs.duration); }
// exportFrameCount counts in 64 bits because a key may stand at any frame; the limit checks work
// on that wider number, so run them before relying on this one.
int pictureFrames(const ExportJob& job) { return static_cast<int>(exportFrameCount(job.inputs)); }
int clipFrames(const ExportJob& job) {
    int total = 0;
    // Clips are counted one after another: last keys at frames 30 and 11 give 31 + 12 = 43. A job
    // without clips counts 0.
    for (const ClipExport& clip : job.clips) total += static_cast<int>(exportFrameCount(clip.inputs));
    return total;
}

Status videoLimits(const ExportJob& job) { return checkVideoExport(job.inputs, job.video); }
Status pictureLimits(const ExportJob& job) {
    // A job that carries clips is checked over all of them; otherwise its inputs alone are
    // checked.
    return job.clips.empty() ? checkFrameExport(job.inputs) : checkClipsExport(job.clips);
}
Status clipLimits(const ExportJob& job) { return checkClipsExport(job.clips); }

// Each option is a bit, so entries combine them with "|". Frames and part are grouped because both
// select a range of frames.
constexpr unsigned kFramed = kOptionFrames | kOptionPart;
constexpr unsigned kVideoOptions = kOptionFit | kOptionTransparent | kOptionNoAudio;

// Covers both the spritesheet and png commands. It hangs on the sprite sheet's entry, and the PNG
// sequence's helpText is empty so that the text is not held twice.
const char* const kPicturesHelp =
    "  quorvant export spritesheet|png PROJECT -o OUT.zip|OUT_FOLDER/ [--size WxH] [--background]\n"
    "                  [--frames A-B | --part K/N] [--clip NAME | --all-clips]\n"
    "                                      the active clip (or clip NAME) as a sprite sheet ZIP or a PNG\n"
    "                                      sequence (a ZIP, or files in OUT when it is a folder: a name\n"
    "                                      ending with / or without an extension);\n"
    "                                      --all-clips: every clip, one folder per clip named after it\n";

// The order here matters: exportFormat falls back on the first entry, and listed names follow it.
// The menu position is separate, in menuRank: video is third here but has rank 0. Designated
// initialisers must keep the order in which ExportFormat declares its fields. An entry that takes
// kOptionFolder needs folderFiles too, or checkExportTarget cannot be told which existing files
// the export would replace.
std::vector<ExportFormat> makeFormats() {
    std::vector<ExportFormat> formats;
    // clang-format off
    formats.push_back({
        .kind = ExportKind::SpriteSheet, .word = "spritesheet", .agentCommand = "export_sprite_sheet", .title = "Sprite sheet",
        .noun = "sprite sheet", .shortName = "sprite sheet", .targetNoun = "a sprite sheet", .writtenAs = "as a .zip archive", .extensions = {"zip"},
        .menuItem = "Export Sprite Sheet", .menuName = "file-export-spritesheet", .menuRank = 1, .inExportMenu = false,
        .fileSuffix = "-spritesheet.zip", .fileFilter = "ZIP Archive", .runtime = false,
        .commandLineOptions = kOptionSize | kFramed | kOptionAllClips, .agentOptions = kOptionSize, .size = {},
        .ownRefusal = nullptr, .ownWordsFor = 0, .folderFiles = nullptr, .outputs = {"OUT.zip"}, .helpText = kPicturesHelp,
        .frameCount = pictureFrames, .checkLimits = pictureLimits, .run = runSpriteSheet});
    // The command line accepts more here than an agent does: agentOptions leaves out the folder
    // and all-clips bits.
    formats.push_back({
        .kind = ExportKind::PngSequence, .word = "png", .agentCommand = "export_png_sequence", .title = "PNG sequence",
        .noun = "PNG sequence", .shortName = "PNG sequence", .targetNoun = "a PNG sequence", .writtenAs = "as a .zip archive", .extensions = {"zip"},
        .menuItem = "Export PNG Sequence", .menuName = "file-export-png-sequence", .menuRank = 2, .inExportMenu = false,
        .fileSuffix = "-png-sequence.zip", .fileFilter = "ZIP Archive", .runtime = false,
        .commandLineOptions = kOptionSize | kFramed | kOptionAllClips | kOptionBackground | kOptionFolder,
        .agentOptions = kOptionSize | kFramed | kOptionBackground, .size = {}, .ownRefusal = nullptr, .ownWordsFor = 0,
        .folderFiles = pngFolderFiles, .outputs = {"OUT.zip", "FOLDER/"}, .helpText = "",
        .frameCount = pictureFrames, .checkLimits = pictureLimits, .run = runPngSequence});
    // The one entry with size values of its own; the others leave `size` empty. "webm" stands
    // first among the extensions as the usual one, in step with fileSuffix. There is no all-clips
    // bit, which matches runVideo reading a single clip.
    formats.push_back({
        .kind = ExportKind::Video, .word = "video", .agentCommand = "export_video", .title = "Video", .noun = "video", .shortName = "video",
        .targetNoun = "a video", .writtenAs = "as .webm, .mp4 or .gif", .extensions = {"webm", "mp4", "gif"},
        .menuItem = "Export Video", .menuName = "file-export-video", .menuRank = 0, .inExportMenu = false,
        .fileSuffix = "-animation.webm", .fileFilter = "WebM Video", .runtime = false,
        .commandLineOptions = kOptionSize | kFramed | kVideoOptions, .agentOptions = kOptionSize | kFramed | kVideoOptions,
        .size = {kMinVideoSide, kMaxFrameSide, kVideoWidth, kVideoHeight}, .ownRefusal = nullptr, .ownWordsFor = 0,
        .folderFiles = nullptr, .outputs = {"OUT.webm|OUT.mp4|OUT.gif"},
        .helpText = "  quorvant export video PROJECT -o OUT.webm|OUT.mp4|OUT.gif [--size WxH] [--fit] [--transparent]\n"
                    "                  [--no-audio] [--frames A-B | --part K/N] [--clip NAME]\n"
                    "                                      VP8 WebM, H.264 MP4 or a looping GIF (by OUT's extension) with\n"
                    "                                      the clip's preview audio; --transparent: VP9 WebM with alpha;\n"
                    "                                      --fit: framed as the PNG sequence instead of by the camera;\n"
                    "                                      --part K/N: part K of N nearly equal frame ranges\n",
        .frameCount = videoFrames, .checkLimits = videoLimits, .run = runVideo});
    // The bits in ownWordsFor are options that commandLineOptions lacks, and ownRefusal words the
    // answer to them. Lottie takes a size, so kOptionSize is not among them; for DragonBones it
    // is. Frames are counted over all clips, since the animation holds them one after another.
    formats.push_back({
        .kind = ExportKind::Lottie, .word = "lottie", .agentCommand = "export_lottie", .title = "Lottie",
        .noun = "Lottie animation", .shortName = "Lottie", .targetNoun = "a Lottie animation", .writtenAs = "as a .json file", .extensions = {"json"},
        .menuItem = "Lottie\u2026", .menuName = "file-export-lottie", .menuRank = 3, .inExportMenu = true,
        .fileSuffix = "-lottie.json", .fileFilter = "Lottie Animation", .runtime = true,
        .commandLineOptions = kOptionSize, .agentOptions = kOptionSize, .size = {},
        .ownRefusal = "lottie takes --size and --clip (every clip is exported unless --clip names one)",
        .ownWordsFor = kOptionAllClips | kOptionFrames, .folderFiles = nullptr, .outputs = {"OUT.json"},
        .helpText = "  quorvant export lottie PROJECT -o OUT.json [--size WxH] [--clip NAME]\n"
                    "                                      the skeleton as a Lottie animation: every clip one after\n"
                    "                                      another, each marked by its name (or clip NAME alone)\n",
        .frameCount = clipFrames, .checkLimits = clipLimits, .run = runLottie});
    // The two forms of output share one string, so exportSynopsis gives a single line, whereas the
    // PNG sequence lists two strings and gets two lines.
    formats.push_back({
        .kind = ExportKind::DragonBones, .word = "dragonbones", .agentCommand = "export_dragonbones", .title = "DragonBones",
        .noun = "DragonBones skeleton", .shortName = "DragonBones", .targetNoun = "a DragonBones export", .writtenAs = "as a .zip archive",
        .extensions = {"zip"}, .menuItem = "DragonBones\u2026", .menuName = "file-export-dragonbones", .menuRank = 4, .inExportMenu = true,
        .fileSuffix = "-dragonbones.zip", .fileFilter = "ZIP Archive", .runtime = true,
        .commandLineOptions = kOptionFolder, .agentOptions = kOptionFolder, .size = {},
        .ownRefusal = "dragonbones takes --clip (every clip is exported unless --clip names one)",
        .ownWordsFor = kOptionAllClips | kOptionFrames | kOptionSize, .folderFiles = dragonBonesFiles, .outputs = {"OUT_FOLDER/|OUT.zip"},
        .helpText = "  quorvant export dragonbones PROJECT -o OUT_FOLDER/|OUT.zip [--clip NAME]\n"
                    "                                      the skeleton as DragonBones 5.5 data (NAME_ske.json,\n"
                    "                                      NAME_tex.json, NAME_tex.png): every clip an animation\n",
        .frameCount = clipFrames, .checkLimits = clipLimits, .run = runDragonBones});
    // clang-format on
    return formats;
}

}  // namespace

const std::vector<ExportFormat>& exportFormats() {
    // Built on the first call and, as a function-local static, only once even if several threads
    // ask together. It is const and lives until the program ends, so references and pointers to
    // its entries stay valid.
    static const std::vector<ExportFormat> formats = makeFormats();
    return formats;
}

const ExportFormat& exportFormat(ExportKind kind) {
    const auto& formats = exportFormats();
    const auto found = std::find_if(formats.begin(), formats.end(), [&](const ExportFormat& f) { return f.kind == kind; });
    // A kind without an entry gets the first one, the sprite sheet, rather than an error. Picture
    // is such a kind, so code that may meet it has to handle it before calling this.
    return found != formats.end() ? *found : formats.front();
}

// Matches the whole word, case included, and answers null for an unknown one, which the caller
// must test. The pointer leads into the static table and is not to be deleted.
const ExportFormat* exportFormatNamed(std::string_view word) {
    for (const ExportFormat& format : exportFormats()) {
        if (word == format.word) return &format;
    }
    return nullptr;
}

// Works like exportFormatNamed, with null for no match, but on the agent command: "export_video"
// here is "video" there.
const ExportFormat* exportFormatOfCommand(std::string_view agentCommand) {
    for (const ExportFormat& format : exportFormats()) {
        if (agentCommand == format.agentCommand) return &format;
    }
    return nullptr;
}

std::string listedWords(const std::vector<std::string>& words, const char* lastJoin) {
    std::string text;
    // lastJoin brings its own spaces and stands only before the last word: three words with " or "
    // give "a, b or c", two give "a or b". Testing for the first word before the last keeps a
    // single word free of any join; an empty list gives empty text.
    for (std::size_t i = 0; i < words.size(); ++i) text += (i == 0 ? "" : i + 1 == words.size() ? lastJoin : ", ") + words[i];
    return text;
}

std::string exportFormatWords() {
    std::vector<std::string> words;
    // With the present table the result reads "spritesheet, png, video, lottie or dragonbones".
    for (const ExportFormat& format : exportFormats()) words.push_back(format.word);
    return listedWords(words, " or ");
}

std::vector<std::string> exportSynopsis(const ExportFormat& format) {
    std::string options;
    // Puts a space before each option, so the collected text can follow the output name directly.
    const auto add = [&](const char* text) { options += std::string(" ") + text; };
    if (format.takesOnCommandLine(kOptionSize)) add("[--size WxH]");
    if (format.takesOnCommandLine(kOptionBackground)) add("[--background]");
    if (format.takesOnCommandLine(kOptionFit)) add("[--fit]");
    if (format.takesOnCommandLine(kOptionTransparent)) add("[--transparent]");
    if (format.takesOnCommandLine(kOptionNoAudio)) add("[--no-audio]");
    const bool frames = format.takesOnCommandLine(kOptionFrames), part = format.takesOnCommandLine(kOptionPart);
    // Someone uses either a frame range or a part, so a format that takes both shows them as
    // alternatives in one bracket.
    if (frames && part) add("[--frames A-B | --part K/N]");
    else if (frames) add("[--frames A-B]");
    else if (part) add("[--part K/N]");
    // No option bit stands for --clip: it is offered for every format, and the bit only adds
    // --all-clips beside it.
    add(format.takesOnCommandLine(kOptionAllClips) ? "[--clip NAME | --all-clips]" : "[--clip NAME]");
    std::vector<std::string> lines;
    // One line for each output form, all with the same options. For dragonbones this gives
    // "quorvant export dragonbones PROJECT -o OUT_FOLDER/|OUT.zip [--clip NAME]".
    for (const std::string& out : format.outputs)
        lines.push_back(std::string("quorvant export ") + format.word + " PROJECT -o " + out + options);
    return lines;
}

}  // namespace quorvant
