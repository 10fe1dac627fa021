/*
 * Runs one export from the command line: the words after `export` become an ExportOptions, the
 * project is opened without dialogs, and an ExportJob built from both goes to the chosen format's
 * run. Options are checked against the format's own entry before the project is read; the clip,
 * the output target, the limits and the part are checked once it is open. From the moment the
 * export takes over the signals, a stop only sets gInterrupted, which the progress callback, the
 * stop query and the failure report all read.
 */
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
#include "export/ExportTarget.h"
#include "export/Formats.h"
#include "project/FileAccess.h"
#include "project/ProjectFlows.h"

namespace quorvant {

namespace {

// Nothing sets this back to false, so after one stop any further export in the same process would
// count as stopped too.
std::atomic<bool> gInterrupted{false};

extern "C" void onInterrupt(int) { gInterrupted = true; }

// `format` is null only while parse is still working: a returned value has it set. The width and
// height here are placeholders, replaced by the format's defaults unless sizeGiven is true.
struct ExportOptions {
    const ExportFormat* format = nullptr;
    std::string project;
    std::string output;
    int width = 1024;
    int height = 1024;
    bool sizeGiven = false;
    bool background = false;
    std::optional<FrameRange> frames;
    std::optional<std::string> clip;
    bool allClips = false;
    bool fit = false;
    bool transparent = false;
    bool noAudio = false;
    std::optional<std::pair<int, int>> part;  // K of N
};

constexpr const char* kSizeUsage = "--size takes WIDTHxHEIGHT, each 64 to 4096 (16 to 4096 for video)";

// The words of the formats that take `option`, for a message: "spritesheet, png, video".
std::string wordsTaking(unsigned option, const char* lastJoin) {
    std::vector<std::string> words;
    for (const ExportFormat& format : exportFormats()) {
        if (format.takesOnCommandLine(option)) words.push_back(format.word);
    }
    return listedWords(words, lastJoin);
}

// The smallest frame side any format takes: a size below it is refused at once.
int smallestSide() {
    // Starting from the largest side lets each format only lower the result.
    int side = kMaxFrameSide;
    for (const ExportFormat& format : exportFormats()) side = std::min(side, format.size.minSide);
    return side;
}

// Why the options given do not go together or are not the format's, or nothing. Options that every
// format refuses in the same words are checked first, then those that exclude each other, then the
// format's own words for the rest.
std::optional<std::string> optionsProblem(const ExportOptions& o) {
    const ExportFormat& f = *o.format;
    // True for an option that was given, that the format does not take and for which it has no
    // words of its own. Those with own words are left for ownRefusal below, so the general message
    // does not hide the more exact one.
    const auto refused = [&](bool given, unsigned option) {
        return given && !f.takesOnCommandLine(option) && !(f.ownWordsFor & option);
    };
    // parse only compared the size with the smallest side of all formats. If one format takes 16
    // and this one starts at 64, 32x32 gets through there and is refused here. The upper bound is
    // shared and already checked.
    if (o.sizeGiven && (o.width < f.size.minSide || o.height < f.size.minSide)) return kSizeUsage;
    if (refused(o.fit, kOptionFit) || refused(o.transparent, kOptionTransparent) || refused(o.noAudio, kOptionNoAudio))
        return "--fit, --transparent and --no-audio apply to " +
               wordsTaking(kOptionFit | kOptionTransparent | kOptionNoAudio, " and ");
    // Both end up in job.range, and a part is counted over the whole clip, so only one of them can
    // decide the range.
    if (o.part && o.frames) return "--part and --frames cannot be used together";
    if (o.part && o.allClips) return "--part applies to one clip (use --clip NAME)";
    if (refused(o.part.has_value(), kOptionPart))
        return "--part applies to frame exports (" + wordsTaking(kOptionPart, ", ") + ")";
    if (refused(o.background, kOptionBackground)) return "--background applies to " + wordsTaking(kOptionBackground, " and ");
    if (refused(o.allClips, kOptionAllClips))
        return "--all-clips applies to " + wordsTaking(kOptionAllClips, " and ") + " (a " + f.word +
               " shows one clip: use --clip NAME)";
    // Reached only when the format did not refuse --all-clips above. The caller relies on this
    // check: with allClips set, no single clip is chosen.
    if (o.allClips && o.clip) return "--clip and --all-clips cannot be used together";
    const bool ownWords = (o.allClips && (f.ownWordsFor & kOptionAllClips)) || (o.frames && (f.ownWordsFor & kOptionFrames)) ||
                          (o.sizeGiven && (f.ownWordsFor & kOptionSize));
    if (ownWords && f.ownRefusal) return f.ownRefusal;
    if (refused(o.frames.has_value(), kOptionFrames)) return "--frames applies to " + wordsTaking(kOptionFrames, " and ");
    if (refused(o.sizeGiven, kOptionSize)) return "--size applies to " + wordsTaking(kOptionSize, " and ");
    return std::nullopt;
}

// On a refusal `error` holds the message and the result is empty; the comma expressions assign the
// one and return the other. Arguments 0 to 2 are the program, `export` and the kind, so options
// start at 3.
std::optional<ExportOptions> parse(const QStringList& args, std::string& error) {
    ExportOptions o;
    if (args.size() < 3) return error = "export takes a kind (" + exportFormatWords() + "), a PROJECT and -o OUT", std::nullopt;
    const std::string kind = args.at(2).toStdString();
    o.format = exportFormatNamed(kind);
    if (!o.format) return error = "Unknown export kind: " + kind + " (" + exportFormatWords() + ")", std::nullopt;
    bool haveOutput = false;
    for (qsizetype i = 3; i < args.size(); ++i) {
        const QString a = args.at(i);
        // An option that needs a value but stands last matches no branch of its own. As it starts
        // with '-', it is not taken for the project either and ends as "unknown argument: --size".
        const bool hasValue = i + 1 < args.size();
        if ((a == "-o" || a == "--output") && hasValue) {
            o.output = args.at(++i).toStdString();
            // An empty name counts as no output. With -o given twice the last one decides, for the
            // name and for this flag.
            haveOutput = !o.output.empty();
        } else if (a == "--size" && hasValue) {
            // At most five digits a side, so toInt cannot overflow. Text that does not match
            // becomes 0x0 and fails the range check below.
            const auto m = QRegularExpression("^(\\d{1,5})x(\\d{1,5})$").match(args.at(++i));
            const int w = m.hasMatch() ? m.captured(1).toInt() : 0, h = m.hasMatch() ? m.captured(2).toInt() : 0;
            // Within what some format takes; the format's own range is checked below.
            if (w < smallestSide() || h < smallestSide() || w > kMaxFrameSide || h > kMaxFrameSide)
                return error = kSizeUsage, std::nullopt;
            o.width = w;
            o.height = h;
            o.sizeGiven = true;
        } else if (a == "--clip" && hasValue) {
            // Only stored here: whether the clip exists can be told once the project is open.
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
            // Text that does not match gives 0 of 0, refused by the same test as 0/4 and 5/4; 4/4
            // is the last part that passes.
            const auto m = QRegularExpression("^(\\d{1,6})/(\\d{1,6})$").match(args.at(++i));
            const int k = m.hasMatch() ? m.captured(1).toInt() : 0, n = m.hasMatch() ? m.captured(2).toInt() : 0;
            if (n < 1 || k < 1 || k > n) return error = "--part takes K/N, part K (from 1) of N", std::nullopt;
            o.part = std::pair{k, n};
        } else if (a == "--frames" && hasValue) {
            const auto m = QRegularExpression("^(\\d{1,7})-(\\d{1,7})$").match(args.at(++i));
            // Equal numbers pass, so 5-5 is accepted while 6-5 is not. The clip's length is not
            // known yet, so the numbers are not compared with it here.
            if (!m.hasMatch() || m.captured(1).toInt() > m.captured(2).toInt())
                return error = "--frames takes A-B, two frame numbers with A not after B", std::nullopt;
            o.frames = FrameRange{m.captured(1).toInt(), m.captured(2).toInt()};
        } else if (o.project.empty() && !a.startsWith('-')) {
            // The first bare word is the project; a second one falls through to the unknown
            // argument.
            o.project = a.toStdString();
        } else {
            return error = "unknown argument: " + a.toStdString(), std::nullopt;
        }
    }
    if (o.project.empty() || !haveOutput) return error = "export needs a PROJECT and -o OUT", std::nullopt;
    // Checked after the loop, so the order of options on the command line makes no difference.
    if (const auto problem = optionsProblem(o)) return error = *problem, std::nullopt;
    if (!o.sizeGiven) {
        o.width = o.format->size.defaultWidth;
        o.height = o.format->size.defaultHeight;
    }
    return o;
}

// Progress on standard error while it is a terminal; the answer is false once Ctrl+C was pressed.
class ProgressLine {
public:
    ProgressLine() : terminal_(::isatty(STDERR_FILENO) != 0), start_(std::chrono::steady_clock::now()) {}
    // The progress line is rewritten in place without a newline; this ends it when anything was
    // shown, so that the shell prompt starts on a line of its own.
    ~ProgressLine() {
        if (shown_) std::fputc('\n', stderr);
    }
    bool operator()(int done, int total) {
        // Tested before the terminal, so that a stop also works with standard error sent to a
        // file.
        if (gInterrupted) return false;
        if (!terminal_ || total <= 0) return true;
        const auto now = std::chrono::steady_clock::now();
        // Guards last_ and shown_ and keeps lines from mixing if frames are reported from several
        // threads. terminal_ and start_ do not change after construction and need no lock.
        std::lock_guard lock(mutex_);
        // At most about ten updates a second, but the call with done equal to total skips the wait
        // so that the final count is shown.
        if (done < total && now - last_ < std::chrono::milliseconds(100)) return true;
        last_ = now;
        const double seconds = std::chrono::duration<double>(now - start_).count();
        // The carriage return overwrites the previous line, and the trailing spaces cover what a
        // longer one left. 50 frames after 2 seconds show as 25.0 frames/s.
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

// The clip named `name`, or the one whose name the messages spell so (with or without its quotes): a
// name holding a NUL, a control character or an escape sequence is chosen as it is listed.
std::optional<int> clipNamed(const AnimationState& animation, const std::string& name) {
    // An exact match goes first, so a clip really named like another one's spelled form can still
    // be chosen. Among spelled forms the first clip in the list wins.
    if (const auto exact = animation.findClip(name)) return exact;
    for (std::size_t i = 0; i < animation.clips.size(); ++i) {
        const std::string shown = quotedName(animation.clips[i].name);
        if (shown == name || shown == "\"" + name + "\"") return static_cast<int>(i);
    }
    return std::nullopt;
}

int reportFailure(const ExportFormat& format, const std::string& error) {
    // A stop can surface as some other error, so the flag counts as much as the error text. Both
    // SIGINT and SIGTERM give 130 here.
    if (error == kExportCancelled || gInterrupted) {
        std::fprintf(stderr, "Export stopped; nothing was written.\n");
        return 130;
    }
    std::fprintf(stderr, "%s export failed: %s\n", format.title, terminalSafe(error).c_str());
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
            // Names are listed in the spelling clipNamed accepts, so one can be copied from this
            // message into --clip.
            for (const std::string& name : doc.animation.state().clipNames())
                names += (names.empty() ? "" : ", ") + quotedName(name);
            std::fprintf(stderr, "The project has no clip named %s; its clips are: %s\n", quotedName(*options->clip).c_str(),
                         names.c_str());
            return 2;
        }
    }
    const ExportFormat& format = *options->format;
    const bool runtime = format.runtime;
    // The clips an export of several takes: every clip of --all-clips, and the runtime exports' clips.
    ExportJob job;
    job.name = runtimeExportName(doc);
    job.inputs = exportInputsFrom(doc, clip);
    // The frame size and background must be set before job.clips is made, because the clip lists
    // are built from job.inputs.
    job.inputs.frameWidth = options->width;
    job.inputs.frameHeight = options->height;
    job.inputs.includeBackground = options->background;
    job.allClips = options->allClips;
    // --all-clips comes before the runtime case. For any other export the list stays empty and
    // job.inputs alone carries the clip.
    job.clips = options->allClips ? allClipExports(doc, job.inputs)
                : runtime         ? runtimeExportClips(doc, job.inputs, clip)
                                  : std::vector<ClipExport>{};
    // Never over the project read, nor under a name that says another kind of file.
    ExportTargetRules rules;
    rules.foldersAllowed = true;
    rules.keep = {{options->project, "the input project"}};
    // A folder export may go beside the project, never over it: these are the files it writes there.
    if (format.folderFiles)
        rules.folderFiles = format.folderFiles(job.name, options->allClips ? clipFolderNames(doc.animation.state().clipNames())
                                                                           : std::vector<std::string>{});
    const auto target = checkExportTarget(format.kind, options->output, rules);
    if (!target) {
        std::fprintf(stderr, "%s\n\n%s", target.error().c_str(), usageText());
        return 2;
    }
    job.folder = target->folder;
    VideoOptions& video = job.video;
    video.format = target->videoFormat.value_or(VideoFormat::WebM);
    // Only WebM is switched to its transparent variant. Another video format keeps its value,
    // which is how the check below recognises an output that cannot be transparent.
    if (options->transparent && video.format == VideoFormat::WebM) video.format = VideoFormat::TransparentWebM;
    video.width = options->width;
    video.height = options->height;
    video.fit = options->fit;
    video.audio = !options->noAudio;
    if (format.kind == ExportKind::Video) {
        if (options->transparent && video.format != VideoFormat::TransparentWebM) {
            std::fprintf(stderr, "--transparent needs a .webm output\n\n%s", usageText());
            return 2;
        }
        // Needs the size, fit and audio fields filled in above, and runs for video exports only.
        if (const auto problem = videoOptionsProblem(video)) {
            std::fprintf(stderr, "%s\n\n%s", problem->c_str(), usageText());
            return 2;
        }
    }
    // Every export's limits (frames and rate), before anything is made: a refusal in words.
    if (const Status fits = format.checkLimits(job); !fits) return reportFailure(format, fits.error());
    // A part of a split render: frames K of N nearly equal consecutive ranges of the whole.
    job.range = options->frames;
    if (options->part) {
        // job.range is still empty here, since --part excludes --frames, so the count is that of
        // the whole export. With 3 frames in 5 parts at least two parts have none, and asking for
        // one of those ends with exit code 1.
        const int count = format.frameCount(job);
        job.range = partRange(count, options->part->first, options->part->second);
        if (!job.range) {
            std::fprintf(stderr, "Part %d of %d holds no frame: the export has %d\n", options->part->first, options->part->second,
                         count);
            return 1;
        }
    }

    // Ctrl+C stops the export between frames; nothing is left at OUT.
    std::signal(SIGINT, onInterrupt);
    // These replace the handlers of runBatchCommand, which until now ended the process at once.
    // From here on a stop is a request that the running export has to notice.
    std::signal(SIGTERM, onInterrupt);
    ProgressLine progress;
    // Captured by reference because ProgressLine holds a mutex and cannot be copied; it has to
    // outlive the run.
    job.progress = [&](int done, int total) { return progress(done, total); };
    // The same flag without reporting a frame, for places in the run where no progress is due.
    job.stopped = [] { return gInterrupted.load(); };
    const auto written = format.run(job, options->output);
    if (!written) return reportFailure(format, written.error());
    // A warning leaves the exit code at 0, because the output was still written.
    if (!written->warning.empty()) std::fprintf(stderr, "Warning: %s\n", written->warning.c_str());
    return 0;
}

}  // namespace quorvant
