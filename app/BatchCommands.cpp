#include "app/BatchCommands.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <QImage>
#include <QPainter>
#include <QRegularExpression>

#include "core/Document.h"
#include "viewport/ImageCache.h"
#include "viewport/PoolPainting.h"
#include "viewport/SceneRenderer.h"
#include "project/Package.h"
#include "project/ProjectDocument.h"
#include "project/ProjectFlows.h"

namespace quorvant {

namespace {

// Batch commands never ask: a dialog request is a cancel.
class NoDialogs : public Dialogs {
public:
    std::optional<std::string> openFile(const std::vector<FileFilter>&, const std::optional<std::string>&) override {
        return std::nullopt;
    }
    std::optional<std::string> saveFile(const std::string&, const std::vector<FileFilter>&) override { return std::nullopt; }
    void alert(const std::string& message) override { std::fprintf(stderr, "%s\n", message.c_str()); }
};

int fail(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return 1;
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
    out["summary"] = summary->toJson();
    out["bones"] = doc.skeleton.state().bones.size();
    out["slots"] = doc.slots.state().slots.size();
    out["attachments"] = doc.slots.state().attachments.size();
    out["keyedBones"] = keyed;
    out["duration"] = doc.animation.state().duration;
    out["fps"] = doc.animation.state().fps;
    std::printf("%s\n", out.dump(2).c_str());
    return 0;
}

int convert(const std::string& in, const std::string& out) {
    NoDialogs dialogs;
    FileAccess files(dialogs);
    Document doc;
    ProjectFlows flows(doc, files, nullptr);
    auto opened = flows.openPath(in);
    if (!opened) return fail(opened.error());
    auto saved = flows.saveTo(out);
    if (!saved) return fail(saved.error());
    return 0;
}

struct RenderOptions {
    std::string project;
    int frame = 0;
    QSize size{800, 600};
    std::string output;
};

std::optional<RenderOptions> parseRenderOptions(const QStringList& args, std::string& error) {
    RenderOptions o;
    bool haveOutput = false;
    for (qsizetype i = 2; i < args.size(); ++i) {
        const QString a = args.at(i);
        const bool hasValue = i + 1 < args.size();
        if ((a == "--frame") && hasValue) {
            bool ok = false;
            o.frame = args.at(++i).toInt(&ok);
            if (!ok) return error = "--frame takes a whole number", std::nullopt;
        } else if (a == "--size" && hasValue) {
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
    if (o.project.empty() || !haveOutput) return error = "usage: quorvant render-scene PROJECT [--frame N] [--size WxH] -o OUT.png", std::nullopt;
    return o;
}

// Opens the project as Open does, shows frame N in animate mode and draws the scene as the viewport
// would with the editor as it starts: pose tool, nothing selected or hovered, camera at the origin.
int renderScene(const QStringList& args) {
    std::string error;
    const auto options = parseRenderOptions(args, error);
    if (!options) return fail(error);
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

    // The viewport draws an image once it has decoded; a picture on disk waits for all of them.
    ImageCache& cache = ImageCache::instance();
    for (const Attachment& a : doc.slots.state().attachments) {
        if (!a.imageData.isNull()) cache.loadNow(a.imageData);
    }
    std::optional<QImage> background;
    if (const Blob& bg = doc.editor.state().backgroundImage; !bg.isNull()) {
        background = cache.loadNow(bg);
        if (!background) std::fprintf(stderr, "Failed to load background image\n");
    }

    QImage image(options->size, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return fail("Could not make a picture of that size");
    image.fill(Qt::transparent);
    paintOnPoolThread([&] {
        QPainter painter(&image);
        const SceneInputs inputs{doc.editor.state(), doc.skeleton.state(), doc.animation.state(), doc.camera.state(),
                                 doc.slots.state(),  std::nullopt,          background ? &*background : nullptr, {}};
        drawScene(painter, options->size, inputs);
    });
    if (!image.save(QString::fromStdString(options->output), "PNG")) return fail("Could not write " + options->output);
    return 0;
}

}  // namespace

bool isBatchCommand(int argc, char** argv) {
    return argc >= 2 && (std::strcmp(argv[1], "info") == 0 || std::strcmp(argv[1], "convert") == 0 ||
                         std::strcmp(argv[1], "render-scene") == 0);
}

std::optional<int> runBatchCommand(const QStringList& arguments) {
    if (arguments.size() < 2) return std::nullopt;
    const QString command = arguments.at(1);
    if (command == "info") {
        if (arguments.size() != 3) return fail("usage: quorvant info FILE");
        return info(arguments.at(2).toStdString());
    }
    if (command == "convert") {
        if (arguments.size() != 4) return fail("usage: quorvant convert IN OUT");
        return convert(arguments.at(2).toStdString(), arguments.at(3).toStdString());
    }
    if (command == "render-scene") return renderScene(arguments);
    return std::nullopt;
}

}  // namespace quorvant
