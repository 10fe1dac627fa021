// Project commands: new, open, save, project information, the recent-projects list, and an export
// command for each format of export/Formats.h, written to a path the agent names. Agents are never asked questions: a new or
// opened project replaces the document at once, and a save that needs the save dialog either shows it (a person at the window
// answers it while other commands go on) or, headless, fails.
#include <QtDebug>

#include <cmath>

#include "export/ClipExports.h"
#include "export/ExportTarget.h"
#include "export/Formats.h"
#include "mcp/CommandContext.h"
#include "project/Package.h"
#include "project/ProjectDocument.h"
#include "project/ZipArchive.h"
#include "render/DataUrl.h"

namespace quorvant::mcp {

namespace {

using C = CommandContext;

Json newProject(C& c, const Json&) {
    c.env.flows->newProject();
    c.doc.editor.setShowProjectBrowser(false);
    return Json::object();
}

Json openProject(C& c, const Json& p) {
    const auto path = c.resolvedPath(p, "path");
    if (!path) fail("Missing path for open_project");
    auto opened = c.env.flows->openPath(*path);
    if (!opened) fail(opened.error());
    c.doc.editor.setShowProjectBrowser(false);
    return {{"path", *opened}};
}

Json save(C& c, const Json& p, bool saveAs) {
    // A target named by the agent is written without a dialog.
    if (const auto target = c.resolvedPath(p, "path")) {
        // A package under a ".json" name would never open again (such names are read as legacy JSON
        // projects), and a legacy project at that path would be lost.
        if (isLegacyJsonName(*target)) fail("Projects are saved as .qvp packages, not under a .json name: " + *target);
        auto saved = c.env.flows->saveTo(*target);
        if (!saved) fail(saved.error());
        return {{"path", *saved}};
    }
    const auto& current = c.doc.editor.state().currentProjectPath;
    const bool forced = saveAs || C::truth(p, "forceDialog");
    const bool dialog = forced || !current || isLegacyJsonName(*current);
    if (dialog && !c.env.dialogsAvailable)
        fail("Saving needs the save dialog, which the headless editor cannot show: give the target file in \"path\"");
    auto saved = c.env.flows->save(forced);
    if (!saved) fail(saved.error());
    // The person at the window chose not to save: an answer, not a failure.
    if (!*saved) return {{"cancelled", true}, {"path", nullptr}};
    return {{"path", **saved}};
}

Json projectInfo(C& c, const Json&) {
    const auto& current = c.doc.editor.state().currentProjectPath;
    return {{"currentProjectPath", orNull(current)}, {"suggestedProjectFileName", defaultFileName(current)}};
}

Json recentProjects(C& c, const Json&) {
    Json list = Json::array();
    if (c.env.recent) {
        for (Json& entry : c.env.recent->listRecent()) list.push_back(std::move(entry));
    }
    return {{"recentProjects", list}};
}

Json removeRecent(C& c, const Json& p) {
    const auto path = C::path(p, "path");
    if (!path) fail("Missing path for remove_recent_project");
    if (c.env.recent) c.env.recent->removeRecent(*path);
    return {{"path", *path}};
}

// The target an agent named, checked before anything is made: never the open project, the format its
// extension says, an existing file replaced only with `overwrite`, missing folders made (later, just
// before writing) only with `createFolders`. Only a format that agents may write into a folder does so.
ExportTarget targetOf(C& c, const Json& p, const ExportFormat& format, const std::string& outputPath, const std::string& name) {
    ExportTargetRules rules;
    rules.foldersAllowed = format.takesFromAgents(kOptionFolder);
    if (const auto& open = c.doc.editor.state().currentProjectPath) rules.keep = {{*open, "the open project"}};
    rules.overwrite = C::truth(p, "overwrite");
    rules.createFolders = C::truth(p, "createFolders");
    rules.overwriteHint = "pass overwrite: true to replace it";
    rules.createFoldersHint = "pass createFolders: true to make it";
    if (format.folderFiles) rules.folderFiles = format.folderFiles(name, {});
    auto target = checkExportTarget(format.kind, outputPath, rules);
    if (!target) fail(target.error());
    return *target;
}

// The export runs on a thread of its own from a copy of the document taken now; the editor (and other
// commands) go on meanwhile. The file is written beside its target and renamed into place, so a
// failed export leaves nothing half-written at the path.
void runExport(C& c, const Json& p, const ExportFormat& format, std::function<void(CommandResult)> done) {
    const auto outputPath = c.resolvedPath(p, "outputPath");
    if (!outputPath) fail("Missing outputPath for export");
    const bool video = format.kind == ExportKind::Video;
    // The runtime exports carry every clip, or the one named in `clip`; the others show the clip named
    // in `clip`, or the active one, without showing it in the editor.
    const std::optional<int> clip = !jsonread::member(p, "clip").is_null() ? std::optional(c.clipIndex(p, "clip")) : std::nullopt;
    ExportJob job;
    job.name = runtimeExportName(c.doc);
    job.inputs = exportInputsFrom(c.doc, clip);
    if (!video && format.takesFromAgents(kOptionSize)) {
        job.inputs.frameWidth = C::clamp(C::number(p, "x").value_or(format.size.defaultWidth), format.size.minSide,
                                         format.size.maxSide);
        job.inputs.frameHeight = C::clamp(C::number(p, "y").value_or(format.size.defaultHeight), format.size.minSide,
                                          format.size.maxSide);
    }
    job.inputs.includeBackground = format.takesFromAgents(kOptionBackground) && C::truth(p, "value");
    if (format.runtime) job.clips = runtimeExportClips(c.doc, job.inputs, clip);
    job.video.fit = format.takesFromAgents(kOptionFit) && C::truth(p, "fit");
    // Every export's limits (frames and rate), before anything is made: a refusal in words.
    if (const Status fits = format.checkLimits(job); !fits) fail(fits.error());
    const ExportTarget target = targetOf(c, p, format, *outputPath, job.name);
    const std::string type = format.agentCommand;
    if (video) {
        job.video.format = target.videoFormat.value_or(VideoFormat::WebM);
        if (format.takesFromAgents(kOptionTransparent) && C::truth(p, "transparent")) {
            if (job.video.format != VideoFormat::WebM) fail("transparent needs a .webm outputPath for " + type);
            job.video.format = VideoFormat::TransparentWebM;
        }
        // A size outside what the encoders take is refused (below), not changed into another.
        const double width = C::number(p, "x").value_or(format.size.defaultWidth),
                     height = C::number(p, "y").value_or(format.size.defaultHeight);
        if (width != std::floor(width) || height != std::floor(height)) fail("x and y are whole numbers of pixels for " + type);
        job.video.width = static_cast<int>(width);
        job.video.height = static_cast<int>(height);
        job.video.audio = !format.takesFromAgents(kOptionNoAudio) || C::truth(p, "audio", true);
        if (const auto problem = videoOptionsProblem(job.video)) fail(*problem + " for " + type);
    }
    // A framed export can be limited to frames startFrame..endFrame (each defaulting to the ends of
    // the animation); the frames keep their numbers and the fit of the whole animation.
    const int count = format.frameCount(job);
    if (format.takesFromAgents(kOptionFrames) && (C::clampedNumber(p, "startFrame") || C::clampedNumber(p, "endFrame"))) {
        const int last = std::max(0, count - 1);
        job.range = FrameRange{C::clamp(C::clampedNumber(p, "startFrame").value_or(0), 0, last),
                               C::clamp(C::clampedNumber(p, "endFrame").value_or(last), 0, last)};
        if (job.range->last < job.range->first) fail("endFrame is before startFrame for " + type);
    }
    // Part K of N nearly equal ranges, as one task of a split render.
    if (format.takesFromAgents(kOptionPart) && (C::number(p, "part") || C::number(p, "parts"))) {
        if (job.range) fail("part and startFrame / endFrame cannot be used together for " + type);
        const auto parts = C::number(p, "parts"), part = C::number(p, "part");
        if (!parts || !part || *parts < 1 || *parts > 10000 || *part != std::floor(*part) || *parts != std::floor(*parts) ||
            *part < 1 || *part > *parts)
            fail("part and parts go together: part K (from 1) of parts N, N from 1 to 10000, for " + type);
        job.range = partRange(count, static_cast<int>(*part), static_cast<int>(*parts));
        if (!job.range)
            fail("Part " + std::to_string(static_cast<int>(*part)) + " of " + std::to_string(static_cast<int>(*parts)) +
                 " holds no frame: the export has " + std::to_string(count));
    }
    job.folder = target.folder;
    const std::string path = *outputPath;
    c.runInBackground(
        [&format, target, job = std::move(job), path](const std::atomic<bool>& cancel) mutable -> CommandResult {
            ExportJob& run = job;  // runs once: the job is the run's own
            run.progress = [&cancel](int, int) { return !cancel.load(); };
            // The folders asked for are made only now, just before writing, and go again when the export
            // then fails: a refused or failed export leaves nothing behind.
            std::vector<std::string> madeFolders;
            run.beforeWrite = [&]() -> Status {
                auto made = makeTargetFolders(target);
                if (!made) return Error{made.error()};
                madeFolders = std::move(*made);
                return ok();
            };
            const auto written = format.run(run, path);
            if (!written) {
                removeMadeFolders(madeFolders);
                return Error{written.error()};
            }
            Json result{{"outputPath", path}};
            if (!written->warning.empty()) result["warning"] = written->warning;
            return result;
        },
        std::move(done));
}

}  // namespace

void addProjectCommands(CommandTable& t) {
    t.add("new_project", "MCP project state:", kTakesNoStep | kOutsideBatches | kRunsUnheld, newProject);
    t.add("open_project", "MCP project IO:", kTakesNoStep | kOutsideBatches | kRunsUnheld, openProject);
    t.add("save_project", "MCP project IO:", kTakesNoStep | kOutsideBatches,
          [](C& c, const Json& p) { return save(c, p, false); });
    t.add("save_project_as", "MCP project IO:", kTakesNoStep | kOutsideBatches,
          [](C& c, const Json& p) { return save(c, p, true); });
    t.add("get_project_info", "MCP project IO:", kTakesNoStep, projectInfo);
    t.add("list_recent_projects", "MCP recent projects:", kTakesNoStep, recentProjects);
    t.add("remove_recent_project", "MCP mutate recent projects:", kTakesNoStep | kOutsideBatches, removeRecent);
    t.add("clear_recent_projects", "MCP mutate recent projects:", kTakesNoStep | kOutsideBatches, [](C& c, const Json&) {
        if (c.env.recent) c.env.recent->clearRecent();
        return Json::object();
    });
    for (const ExportFormat& format : exportFormats()) {
        t.addAsync(format.agentCommand, "MCP export:", [&format](C& c, const Json& p, std::function<void(CommandResult)> done) {
            runExport(c, p, format, std::move(done));
        });
    }
}

}  // namespace quorvant::mcp
