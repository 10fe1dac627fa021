#include "app/BatchCommands.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include <QBuffer>
#include <QImage>
#include <QRegularExpression>

#include "app/ExportCommand.h"
#include "core/Document.h"
#include "core/QuotedName.h"
#include "export/ExportTarget.h"
#include "export/Formats.h"
#include "host/ProjectFileCommands.h"
#include "project/Package.h"
#include "project/ProjectDocument.h"
#include "project/ProjectFlows.h"
#include "render/DataUrl.h"
#include "render/ImageCache.h"
#include "render/SceneRenderer.h"

namespace quorvant {

namespace {

// SIGINT and SIGTERM: while a command has written nothing (it loads, or only reads) they end it at once
// with exit code 130, as a stopped export ends; once it writes a file, they wait for the file to be
// whole. An export installs its own handling once it starts, which stops it between frames.
std::atomic<bool> gStopWaitsForWriting{false};
volatile std::sig_atomic_t gStopAsked = 0;

extern "C" void onStopSignal(int) {
    if (!gStopWaitsForWriting) {
        static const char message[] = "Stopped; nothing was written.\n";
        [[maybe_unused]] const auto n = ::write(STDERR_FILENO, message, sizeof message - 1);
        ::_exit(130);
    }
    gStopAsked = 1;
}

void installStopSignals() {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// Runs `write`, a command's one write of its output; a stop asked meanwhile ends the command after it
// with exit code 130.
int writeThenStopIfAsked(const std::string& output, const std::function<int()>& write) {
    gStopWaitsForWriting = true;
    const int code = write();
    gStopWaitsForWriting = false;
    if (code == 0 && gStopAsked) {
        std::fprintf(stderr, "Stopped; %s was written in full first.\n", terminalSafe(output).c_str());
        return 130;
    }
    return code;
}

// Messages may hold text from a file (an entry's name): nothing in them acts on a terminal.
int fail(const std::string& message) {
    std::fprintf(stderr, "%s\n", terminalSafe(message).c_str());
    return 1;
}

// Wrong arguments: the message, then how the command is used.
int usageError(const std::string& message) {
    std::fprintf(stderr, "%s\n\n%s", terminalSafe(message).c_str(), usageText());
    return 2;
}

int info(const std::string& path) {
    NoDialogs dialogs;
    FileAccess files(dialogs);
    auto bytes = files.readLocalFile(path);
    if (!bytes) return fail(bytes.error());
    // The same steps as opening a project, minus the recent-projects list.
    auto summary = openedSummary(*bytes, path.substr(path.find_last_of("/\\") + 1), path);
    if (!summary) return fail(summary.error());
    Document doc;
    ProjectFlows flows(doc, files, nullptr);
    auto opened = flows.openPath(path);
    if (!opened) return fail(opened.error());

    std::size_t keyed = 0;
    for (const auto& [id, keys] : doc.animation.state().keyframes) keyed += keys && !keys->empty() ? 1 : 0;
    Json out = Json::object();
    // The thumbnail by its size: a summary holds it as a data URL, too long to be read on a terminal.
    Json shown = summary->toJson();
    std::optional<std::size_t> thumbnailBytes;
    if (summary->thumbnailDataUrl) {
        if (const auto decoded = decodeDataUrl(*summary->thumbnailDataUrl))
            thumbnailBytes = static_cast<std::size_t>(decoded->bytes.size());
    }
    shown.erase("thumbnailDataUrl");
    shown["thumbnailBytes"] = thumbnailBytes ? Json(*thumbnailBytes) : Json(nullptr);
    out["summary"] = std::move(shown);
    out["bones"] = doc.skeleton.state().bones.size();
    out["slots"] = doc.slots.state().slots.size();
    out["attachments"] = doc.slots.state().attachments.size();
    out["keyedBones"] = keyed;
    out["duration"] = doc.animation.state().duration;
    out["fps"] = doc.animation.state().fps;
    const AnimationState& an = doc.animation.state();
    Json clips = Json::array();
    for (std::size_t i = 0; i < an.clips.size(); ++i) {
        const ClipContent content = an.contentOf(static_cast<int>(i));
        std::size_t keyedInClip = 0;
        for (const auto& [id, keys] : content.keyframes) keyedInClip += keys && !keys->empty() ? 1 : 0;
        clips.push_back(
            Json{{"name", an.clips[i].name}, {"duration", content.duration}, {"fps", content.fps}, {"keyedBones", keyedInClip}});
    }
    out["clips"] = std::move(clips);
    out["activeClip"] = an.activeClipName();
    std::printf("%s\n", out.dump(2).c_str());
    return 0;
}

int convert(const std::string& in, const std::string& out) {
    // The output is always a package: a package under a ".json" name would not open again.
    if (!isPackageName(out)) return usageError("The output of convert must be a project package ending in .qvp: " + out);
    NoDialogs dialogs;
    FileAccess files(dialogs);
    Document doc;
    ProjectFlows flows(doc, files, nullptr);
    auto opened = flows.openPath(in);
    if (!opened) return fail(opened.error());
    return writeThenStopIfAsked(out, [&] {
        auto saved = flows.saveTo(out);
        return saved ? 0 : fail(saved.error());
    });
}

// The initial values are what render-scene uses when an option is left out: frame 0 at 800x600.
// The project and the output have no default and must be given.
struct RenderOptions {
    std::string project;
    int frame = 0;
    QSize size{800, 600};
    std::string output;
};

// Returns nothing and fills error at the first argument it cannot accept. The loop starts at 2
// because the program name and the command come first.
std::optional<RenderOptions> parseRenderOptions(const QStringList& args, std::string& error) {
    RenderOptions o;
    bool haveOutput = false;
    for (qsizetype i = 2; i < args.size(); ++i) {
        const QString a = args.at(i);
        // An option that ends the line without its value matches none of the option branches and
        // falls to the last one: "render-scene a.qvp --frame" reports "unknown argument: --frame".
        const bool hasValue = i + 1 < args.size();
        if ((a == "--frame") && hasValue) {
            bool ok = false;
            o.frame = args.at(++i).toInt(&ok);
            if (!ok) return error = "--frame takes a whole number", std::nullopt;
        } else if (a == "--size" && hasValue) {
            // Five digits at most keep toInt far from overflow; the range test then does the rest.
            // "800x600" gives 800 by 600, while "0x600" and "20000x10" fit the pattern but are
            // refused for their range.
            const auto m = QRegularExpression("^(\\d{1,5})x(\\d{1,5})$").match(args.at(++i));
            if (!m.hasMatch() || m.captured(1).toInt() < 1 || m.captured(2).toInt() < 1 || m.captured(1).toInt() > 16384 ||
                m.captured(2).toInt() > 16384)
                return error = "--size takes WIDTHxHEIGHT, each 1 to 16384", std::nullopt;
            o.size = QSize(m.captured(1).toInt(), m.captured(2).toInt());
        } else if ((a == "-o" || a == "--output") && hasValue) {
            o.output = args.at(++i).toStdString();
            haveOutput = true;
        } else if (o.project.empty() && !a.startsWith('-')) {
            o.project = a.toStdString();
        } else {
            return error = "unknown argument: " + a.toStdString(), std::nullopt;
        }
    }
    // Can only be judged after the loop, since the project and the options may come in either
    // order.
    if (o.project.empty() || !haveOutput) return error = "render-scene needs a PROJECT and -o OUT.png", std::nullopt;
    return o;
}

// Opens the project as Open does, shows frame N in animate mode and draws the scene as the viewport
// would with the editor as it starts: pose tool, nothing selected or hovered, camera at the origin.
int renderScene(const QStringList& args) {
    std::string error;
    const auto options = parseRenderOptions(args, error);
    if (!options) return usageError(error);
    if (const auto problem = pictureTargetProblem(options->output, {options->project})) return usageError(*problem);
    NoDialogs dialogs;
    FileAccess files(dialogs);
    Document doc;
    ProjectFlows flows(doc, files, nullptr);
    auto opened = flows.openPath(options->project);
    if (!opened) return fail(opened.error());
    doc.editor.setMode("animate");
    doc.animation.setFrame(options->frame);
    doc.animation.applyKeyframes();
    doc.camera.setCanvasSize(options->size.width(), options->size.height());

    // Drawn once, the scene decodes each image it shows as it draws it (nothing is decoded twice, and
    // only the images shown are decoded).
    std::optional<QImage> background;
    if (const Blob& bg = doc.editor.state().backgroundImage; !bg.isNull()) {
        background = ImageCache::instance().loadNow(bg);
        if (!background) std::fprintf(stderr, "Failed to load background image\n");
    }

    QImage image(options->size, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return fail("Could not make a picture of that size");
    image.fill(Qt::transparent);
    const SceneInputs inputs{doc.editor.state(),
                             doc.skeleton.state(),
                             doc.animation.state(),
                             doc.camera.state(),
                             doc.slots.state(),
                             std::nullopt,
                             background ? &*background : nullptr,
                             {}};
    paintScene(image, inputs);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) return fail("Could not encode the picture as PNG");
    return writeThenStopIfAsked(options->output, [&] {
        auto written = host::writeFileDurably(options->output, png);
        return written ? 0 : fail("Could not write " + options->output + ": " + written.error());
    });
}

}  // namespace

std::optional<std::string> pictureTargetProblem(const std::string& output, const std::vector<std::string>& projects) {
    ExportTargetRules rules;
    rules.bareNames = true;  // a device (/dev/stdout) or a name without an extension takes the PNG as it is
    for (const std::string& project : projects) rules.keep.push_back({project, "the input project"});
    if (auto target = checkExportTarget(ExportKind::Picture, output, rules); !target) return target.error();
    return std::nullopt;
}

const char* usageText() {
    static const std::string text = [] {
        std::string usage = "Usage:\n"
                            "  quorvant [PROJECT]                  start the editor, opening PROJECT (.qvp or .json)\n"
                            "  quorvant --headless [--mcp] [PROJECT]\n"
                            "                                      run the editor without a window for agents: the MCP bridge\n"
                            "                                      (and with --mcp the MCP server) on 127.0.0.1 until SIGINT\n"
                            "                                      or SIGTERM\n"
                            "  quorvant info FILE                  print a project's summary and counts as JSON\n"
                            "  quorvant convert IN OUT.qvp         save a project (package or legacy JSON) as a package\n"
                            "  quorvant render-scene PROJECT [--frame N] [--size WxH] -o OUT.png\n"
                            "                                      draw one frame of the scene as the viewport shows it\n";
        for (const ExportFormat& format : exportFormats()) usage += format.helpText;
        usage += "  Exports, render-scene and --screenshot never write over PROJECT; OUT's extension names the\n"
                 "  format, and one that belongs to no export of that kind is refused.\n"
                 "  quorvant --screenshot OUT.png [--size WxH] [PROJECT]\n"
                 "                                      a picture of the editor window, drawn offscreen\n"
                 "  quorvant --list-commands            the agent commands and how each runs (undo step, batches,\n"
                 "                                      clip), as JSON\n"
                 "  quorvant --version                  the program's version\n"
                 "  quorvant --help                     this text\n";
        return usage;
    }();
    return text.c_str();
}

// Case does not matter, so "Hero.QVP" passes as well as "hero.qvp"; only the name is looked at,
// not the content of a file.
bool isPackageName(const std::string& path) {
    return path.size() >= 4 && QString::fromStdString(path).endsWith(".qvp", Qt::CaseInsensitive);
}

// Works on the raw arguments because main must choose the offscreen platform before it creates the
// application. Every name listed here needs a branch in runBatchCommand: main dereferences that
// result without a check.
bool isBatchCommand(int argc, char** argv) {
    return argc >= 2 && (std::strcmp(argv[1], "info") == 0 || std::strcmp(argv[1], "convert") == 0 ||
                         std::strcmp(argv[1], "render-scene") == 0 || std::strcmp(argv[1], "export") == 0);
}

namespace {

std::optional<int> runNamedCommand(const QStringList& arguments) {
    const QString command = arguments.at(1);
    if (command == "info") {
        if (arguments.size() != 3) return usageError("info takes one FILE");
        return info(arguments.at(2).toStdString());
    }
    if (command == "convert") {
        if (arguments.size() != 4) return usageError("convert takes IN and OUT");
        return convert(arguments.at(2).toStdString(), arguments.at(3).toStdString());
    }
    if (command == "render-scene") return renderScene(arguments);
    if (command == "export") return runExportCommand(arguments);
    return std::nullopt;
}

}  // namespace

std::optional<int> runBatchCommand(const QStringList& arguments) {
    if (arguments.size() < 2) return std::nullopt;
    installStopSignals();
    // A file too large for the machine ends the command with an error, not a crash (what the command
    // wrote on the way is gone: every file is written beside its name and renamed when complete).
    try {
        return runNamedCommand(arguments);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    std::fprintf(stderr, "The %s command ran out of memory\n", qPrintable(arguments.at(1)));
    return 1;
}

}  // namespace quorvant
