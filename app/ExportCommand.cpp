#include "app/ExportCommand.h"

#include <QRegularExpression>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "app/BatchCommands.h"
#include "core/QuotedName.h"
#include "export/ClipExports.h"
#include "export/DragonBones.h"
#include "export/ExportTarget.h"
#include "export/Lottie.h"
#include "export/PngSequence.h"
#include "export/SpriteSheet.h"
#include "export/Video.h"
#include "host/ProjectFileCommands.h"
#include "project/FileAccess.h"
#include "project/ProjectFlows.h"

namespace quorvant {

namespace {

std::atomic<bool> gInterrupted{false};

extern "C" void onInterrupt(int) { gInterrupted = true; }

struct ExportOptions {
    std::string kind;
    std::string project;
    std::string output;
    int width = 1024;
    int height = 1024;
    bool background = false;
    std::optional<FrameRange> frames;
    std::optional<std::string> clip;
    bool allClips = false;
    bool fit = false;
    bool transparent = false;
    bool noAudio = false;
    std::optional<std::pair<int, int>> part;  // K of N
};

std::optional<ExportOptions> parse(const QStringList& args, std::string& error) {
    ExportOptions o;
    if (args.size() < 3) return error = "export takes a kind (spritesheet, png, video, lottie or dragonbones), a PROJECT and -o OUT", std::nullopt;
    o.kind = args.at(2).toStdString();
    if (o.kind != "spritesheet" && o.kind != "png" && o.kind != "video" && o.kind != "lottie" && o.kind != "dragonbones")
        return error = "Unknown export kind: " + o.kind + " (spritesheet, png, video, lottie or dragonbones)", std::nullopt;
    bool haveOutput = false;
    bool sizeGiven = false;
    for (qsizetype i = 3; i < args.size(); ++i) {
        const QString a = args.at(i);
        const bool hasValue = i + 1 < args.size();
        if ((a == "-o" || a == "--output") && hasValue) {
            o.output = args.at(++i).toStdString();
            haveOutput = !o.output.empty();
        } else if (a == "--size" && hasValue) {
            const auto m = QRegularExpression("^(\\d{1,5})x(\\d{1,5})$").match(args.at(++i));
            const int w = m.hasMatch() ? m.captured(1).toInt() : 0, h = m.hasMatch() ? m.captured(2).toInt() : 0;
            // Video takes frames from 16 pixels a side; the other exports from 64 (checked below).
            if (w < kMinVideoSide || h < kMinVideoSide || w > kMaxFrameSide || h > kMaxFrameSide) return error = "--size takes WIDTHxHEIGHT, each 64 to 4096 (16 to 4096 for video)", std::nullopt;
            o.width = w;
            o.height = h;
            sizeGiven = true;
        } else if (a == "--clip" && hasValue) {
            o.clip = args.at(++i).toStdString();
        } else if (a == "--all-clips") {
            o.allClips = true;
        } else if (a == "--background") {
            o.background = true;
        } else if (a == "--fit") {
            o.fit = true;
        } else if (a == "--transparent") {
            o.transparent = true;
        } else if (a == "--no-audio") {
            o.noAudio = true;
        } else if (a == "--part" && hasValue) {
            const auto m = QRegularExpression("^(\\d{1,6})/(\\d{1,6})$").match(args.at(++i));
            const int k = m.hasMatch() ? m.captured(1).toInt() : 0, n = m.hasMatch() ? m.captured(2).toInt() : 0;
            if (n < 1 || k < 1 || k > n) return error = "--part takes K/N, part K (from 1) of N", std::nullopt;
            o.part = std::pair{k, n};
        } else if (a == "--frames" && hasValue) {
            const auto m = QRegularExpression("^(\\d{1,7})-(\\d{1,7})$").match(args.at(++i));
            if (!m.hasMatch() || m.captured(1).toInt() > m.captured(2).toInt())
                return error = "--frames takes A-B, two frame numbers with A not after B", std::nullopt;
            o.frames = FrameRange{m.captured(1).toInt(), m.captured(2).toInt()};
        } else if (o.project.empty() && !a.startsWith('-')) {
            o.project = a.toStdString();
        } else {
            return error = "unknown argument: " + a.toStdString(), std::nullopt;
        }
    }
    if (o.project.empty() || !haveOutput) return error = "export needs a PROJECT and -o OUT", std::nullopt;
    if (sizeGiven && o.kind != "video" && (o.width < kMinFrameSide || o.height < kMinFrameSide))
        return error = "--size takes WIDTHxHEIGHT, each 64 to 4096 (16 to 4096 for video)", std::nullopt;
    if (!sizeGiven && o.kind == "video") {
        o.width = kVideoWidth;
        o.height = kVideoHeight;
    }
    if ((o.fit || o.transparent || o.noAudio) && o.kind != "video") return error = "--fit, --transparent and --no-audio apply to video", std::nullopt;
    if (o.part && o.frames) return error = "--part and --frames cannot be used together", std::nullopt;
    if (o.part && o.allClips) return error = "--part applies to one clip (use --clip NAME)", std::nullopt;
    if (o.part && (o.kind == "lottie" || o.kind == "dragonbones")) return error = "--part applies to frame exports (spritesheet, png, video)", std::nullopt;
    if (o.background && o.kind != "png") return error = "--background applies to png", std::nullopt;
    if (o.allClips && o.kind == "video") return error = "--all-clips applies to spritesheet and png (a video shows one clip: use --clip NAME)", std::nullopt;
    if (o.allClips && o.clip) return error = "--clip and --all-clips cannot be used together", std::nullopt;
    if (o.kind == "lottie" && (o.allClips || o.frames))
        return error = "lottie takes --size and --clip (every clip is exported unless --clip names one)", std::nullopt;
    if (o.kind == "dragonbones" && (o.allClips || o.frames || sizeGiven))
        return error = "dragonbones takes --clip (every clip is exported unless --clip names one)", std::nullopt;
    return o;
}

// Progress on standard error while it is a terminal; the answer is false once Ctrl+C was pressed.
class ProgressLine {
public:
    ProgressLine() : terminal_(::isatty(STDERR_FILENO) != 0), start_(std::chrono::steady_clock::now()) {}
    ~ProgressLine() {
        if (shown_) std::fputc('\n', stderr);
    }
    bool operator()(int done, int total) {
        if (gInterrupted) return false;
        if (!terminal_ || total <= 0) return true;
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard lock(mutex_);
        if (done < total && now - last_ < std::chrono::milliseconds(100)) return true;
        last_ = now;
        const double seconds = std::chrono::duration<double>(now - start_).count();
        std::fprintf(stderr, "\rframes %d/%d  %.1f frames/s   ", done, total, seconds > 0 ? done / seconds : 0.0);
        shown_ = true;
        return true;
    }

private:
    bool terminal_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_;
    std::mutex mutex_;
    bool shown_ = false;
};

ExportKind exportKindNamed(const std::string& kind) {
    if (kind == "png") return ExportKind::PngSequence;
    if (kind == "video") return ExportKind::Video;
    if (kind == "lottie") return ExportKind::Lottie;
    if (kind == "dragonbones") return ExportKind::DragonBones;
    return ExportKind::SpriteSheet;
}

// The clip named `name`, or the one whose name the messages spell so (with or without its quotes): a
// name holding a NUL, a control character or an escape sequence is chosen as it is listed.
std::optional<int> clipNamed(const AnimationState& animation, const std::string& name) {
    if (const auto exact = animation.findClip(name)) return exact;
    for (std::size_t i = 0; i < animation.clips.size(); ++i) {
        const std::string shown = quotedName(animation.clips[i].name);
        if (shown == name || shown == "\"" + name + "\"") return static_cast<int>(i);
    }
    return std::nullopt;
}

int reportFailure(const std::string& kind, const std::string& error) {
    if (error == kExportCancelled || gInterrupted) {
        std::fprintf(stderr, "Export stopped; nothing was written.\n");
        return 130;
    }
    const char* prefix = kind == "video"    ? "Video export failed: "
                         : kind == "png"    ? "PNG sequence export failed: "
                         : kind == "lottie" ? "Lottie export failed: "
                         : kind == "dragonbones" ? "DragonBones export failed: "
                                            : "Sprite sheet export failed: ";
    std::fprintf(stderr, "%s%s\n", prefix, terminalSafe(error).c_str());
    return 1;
}

}  // namespace

int runExportCommand(const QStringList& arguments) {
    std::string error;
    const auto options = parse(arguments, error);
    if (!options) {
        std::fprintf(stderr, "%s\n\n%s", terminalSafe(error).c_str(), usageText());
        return 2;
    }
    NoDialogs dialogs;
    FileAccess files(dialogs);
    Document doc;
    ProjectFlows flows(doc, files, nullptr);
    if (auto opened = flows.openPath(options->project); !opened) {
        std::fprintf(stderr, "%s\n", terminalSafe(opened.error()).c_str());
        return 1;
    }
    std::optional<int> clip;
    if (options->clip) {
        clip = clipNamed(doc.animation.state(), *options->clip);
        if (!clip) {
            std::string names;
            for (const std::string& name : doc.animation.state().clipNames()) names += (names.empty() ? "" : ", ") + quotedName(name);
            std::fprintf(stderr, "The project has no clip named %s; its clips are: %s\n", quotedName(*options->clip).c_str(), names.c_str());
            return 2;
        }
    }
    // Never over the project read, nor under a name that says another kind of file.
    ExportTargetRules rules;
    rules.foldersAllowed = true;
    rules.keep = {{options->project, "the input project"}};
    // A folder export may go beside the project, never over it: these are the files it writes there.
    if (options->kind == "dragonbones") rules.folderFiles = dragonBonesFolderFiles(runtimeExportName(doc));
    if (options->kind == "png")
        rules.folderFiles = pngSequenceFolderFiles(options->allClips ? clipFolderNames(doc.animation.state().clipNames()) : std::vector<std::string>{});
    const auto target = checkExportTarget(exportKindNamed(options->kind), options->output, rules);
    if (!target) {
        std::fprintf(stderr, "%s\n\n%s", target.error().c_str(), usageText());
        return 2;
    }
    ExportInputs inputs = exportInputsFrom(doc, clip);
    inputs.frameWidth = options->width;
    inputs.frameHeight = options->height;
    inputs.includeBackground = options->background;
    // The clips an export of several takes: every clip of --all-clips, and the runtime exports' clips.
    const bool runtime = options->kind == "lottie" || options->kind == "dragonbones";
    const std::vector<ClipExport> clips = options->allClips ? allClipExports(doc, inputs)
                                          : runtime         ? runtimeExportClips(doc, inputs, clip)
                                                            : std::vector<ClipExport>{};
    VideoOptions video;
    video.format = target->videoFormat.value_or(VideoFormat::WebM);
    if (options->transparent && video.format == VideoFormat::WebM) video.format = VideoFormat::TransparentWebM;
    video.width = options->width;
    video.height = options->height;
    video.fit = options->fit;
    video.audio = !options->noAudio;
    if (options->kind == "video") {
        if (options->transparent && video.format != VideoFormat::TransparentWebM) {
            std::fprintf(stderr, "--transparent needs a .webm output\n\n%s", usageText());
            return 2;
        }
        if (const auto problem = videoOptionsProblem(video)) {
            std::fprintf(stderr, "%s\n\n%s", problem->c_str(), usageText());
            return 2;
        }
    }
    // Every export's limits (frames and rate), before anything is made: a refusal in words.
    const Status fits = !clips.empty() ? checkClipsExport(clips) : options->kind == "video" ? checkVideoExport(inputs, video) : checkFrameExport(inputs);
    if (!fits) return reportFailure(options->kind, fits.error());
    // A part of a split render: frames K of N nearly equal consecutive ranges of the whole.
    std::optional<FrameRange> frames = options->frames;
    if (options->part) {
        const int count = options->kind == "video" ? std::max(1, inputs.duration) : static_cast<int>(exportFrameCount(inputs));
        frames = partRange(count, options->part->first, options->part->second);
        if (!frames) {
            std::fprintf(stderr, "Part %d of %d holds no frame: the export has %d\n", options->part->first, options->part->second, count);
            return 1;
        }
    }

    // Ctrl+C stops the export between frames; nothing is left at OUT.
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    ProgressLine progress;
    const ExportProgress report = [&](int done, int total) { return progress(done, total); };
    Status written = ok();
    if (options->kind == "dragonbones") {
        // A folder of the three files, or one ZIP of them when OUT ends with ".zip".
        const auto made = buildDragonBones(clips, runtimeExportName(doc), report);
        if (!made) written = Error{made.error()};
        else if (gInterrupted) written = Error{kExportCancelled};  // Ctrl+C while the last frame was posed
        else written = writeDragonBones(*made, options->output);
        if (made && written && !made->warning.empty()) std::fprintf(stderr, "Warning: %s\n", made->warning.c_str());
    } else if (options->kind == "png" && target->folder) {
        // A folder: the entries as plain files, which video tools and pipelines read.
        written = options->allClips ? exportClipsToFolder(clips, options->output, report, frames)
                                    : exportPngSequenceToFolder(inputs, options->output, report, frames);
    } else {
        std::optional<std::string> exportError;  // the export's own, as opposed to the file system's
        // Never written in place of an existing file: a stopped export must leave that file as it was.
        written = host::replaceFileDurably(options->output, [&](int fd) -> Result<std::uint64_t> {
            std::uint64_t size = 0;
            Status made = ok();
            if (options->kind == "lottie") {
                const LottieOptions lottie{options->width, options->height, runtimeExportName(doc)};
                auto lottieFile = exportLottie(clips, lottie, fd, report);
                if (lottieFile) size = *lottieFile;
                else made = Error{lottieFile.error()};
            } else if (options->kind == "video") {
                auto encoded = exportVideo(inputs, fd, report, frames, video);
                if (encoded) size = *encoded;
                else made = Error{encoded.error()};
            } else {
                FileSink sink(fd);  // the archive goes straight into the file
                if (options->allClips)
                    made = exportClipsArchive(clips, options->kind == "png" ? ClipExportKind::PngSequence : ClipExportKind::SpriteSheet,
                                              sink, report, frames);
                else
                    made = options->kind == "png" ? exportPngSequence(inputs, sink, report, frames)
                                                  : exportSpriteSheet(inputs, sink, report, frames);
                size = sink.bytesWritten();
            }
            if (made && gInterrupted) made = Error{kExportCancelled};
            if (!made) return Error{*(exportError = made.error())};
            return size;
        });
        if (!written && !exportError) written = Error{"Could not write " + options->output + ": " + written.error()};
    }
    if (!written) return reportFailure(options->kind, written.error());
    return 0;
}

}  // namespace quorvant
