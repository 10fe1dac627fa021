#include "app/BatchCommands.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/Document.h"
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

}  // namespace

bool isBatchCommand(int argc, char** argv) {
    return argc >= 2 && (std::strcmp(argv[1], "info") == 0 || std::strcmp(argv[1], "convert") == 0);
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
    return std::nullopt;
}

}  // namespace quorvant
