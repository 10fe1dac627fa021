#include "ui/ExportRunner.h"

#include "export/ClipExports.h"

#include <QMetaObject>
#include <QProgressBar>
#include <QProgressDialog>
#include <QWidget>
#include <QtDebug>

#include <optional>
#include <tuple>
#include <utility>

#include "export/DragonBones.h"
#include "export/ExportTarget.h"
#include "export/Lottie.h"
#include "export/PngSequence.h"
#include "export/SpriteSheet.h"
#include "export/Video.h"
#include "host/ProjectFileCommands.h"
#include "project/ProjectDocument.h"
#include "render/DataUrl.h"
#include "ui/VideoExportDialog.h"

namespace quorvant {

namespace {

struct KindInfo {
    const char* suffix;
    FileFilter filter;
    const char* what;        // for the progress dialog
    const char* consolePrefix;
    const char* alert;
};

KindInfo info(ExportRunner::Kind kind) {
    switch (kind) {
    case ExportRunner::Kind::Video:
        return {"-animation.webm", {"WebM Video", {"webm"}}, "video", "Video export failed:",
                "Video export failed. Check console for details."};
    case ExportRunner::Kind::SpriteSheet:
        return {"-spritesheet.zip", {"ZIP Archive", {"zip"}}, "sprite sheet", "Sprite sheet export failed:",
                "Sprite sheet export failed. Check console for details."};
    case ExportRunner::Kind::Lottie:
        return {"-lottie.json", {"Lottie Animation", {"json"}}, "Lottie animation", "Lottie export failed:",
                "Lottie export failed. Check console for details."};
    case ExportRunner::Kind::DragonBones:
        return {"-dragonbones.zip", {"ZIP Archive", {"zip"}}, "DragonBones skeleton", "DragonBones export failed:",
                "DragonBones export failed. Check console for details."};
    case ExportRunner::Kind::PngSequence:
        break;
    }
    return {"-png-sequence.zip", {"ZIP Archive", {"zip"}}, "PNG sequence", "PNG sequence export failed:",
            "PNG sequence export failed. Check console for details."};
}

ExportKind exportKindOf(ExportRunner::Kind kind) {
    switch (kind) {
    case ExportRunner::Kind::Video:
        return ExportKind::Video;
    case ExportRunner::Kind::SpriteSheet:
        return ExportKind::SpriteSheet;
    case ExportRunner::Kind::Lottie:
        return ExportKind::Lottie;
    case ExportRunner::Kind::DragonBones:
        return ExportKind::DragonBones;
    case ExportRunner::Kind::PngSequence:
        break;
    }
    return ExportKind::PngSequence;
}

// The video file's name ending and save filter follow its format; transparent WebM is WebM too.
std::pair<const char*, FileFilter> videoTarget(VideoFormat format) {
    switch (format) {
    case VideoFormat::Mp4:
        return {"-animation.mp4", {"MP4 Video", {"mp4"}}};
    case VideoFormat::Gif:
        return {"-animation.gif", {"GIF Animation", {"gif"}}};
    case VideoFormat::WebM:
    case VideoFormat::TransparentWebM:
        break;
    }
    return {"-animation.webm", {"WebM Video", {"webm"}}};
}

}  // namespace

ExportRunner::ExportRunner(Document& doc, FileAccess& files, QWidget* dialogParent)
    : doc_(doc), files_(files), dialogParent_(dialogParent) {}

ExportRunner::~ExportRunner() {
    for (auto& job : jobs_) job->cancel = true;
    for (auto& job : jobs_) {
        if (job->thread.joinable()) job->thread.join();
        delete job->dialog;
    }
}

QProgressDialog* ExportRunner::progressDialog() const { return jobs_.empty() ? nullptr : jobs_.back()->dialog.data(); }

void ExportRunner::start(Kind kind) {
    KindInfo what = info(kind);
    // The copy the export works on, taken now: the editor can go on changing the document.
    ExportInputs inputs = exportInputsFrom(doc_);
    const bool hasAudio = !doc_.animation.state().audioData.isEmpty();
    if (kind != Kind::Video) {
        inputs.frameWidth = 1024;
        inputs.frameHeight = 1024;
    }
    // The active clip is what goes out (every clip, for the runtime exports); with several clips, the
    // file is named after the active one too.
    const bool runtime = kind == Kind::Lottie || kind == Kind::DragonBones;
    std::string base = stem(defaultFileName(doc_.editor.state().currentProjectPath));
    if (const AnimationState& an = doc_.animation.state(); an.clips.size() > 1 && !runtime)
        base += "-" + clipFolderNames({an.activeClipName()}).front();
    const std::vector<ClipExport> clips = runtime ? runtimeExportClips(doc_, inputs, std::nullopt) : std::vector<ClipExport>{};
    const std::string title = runtimeExportName(doc_);
    VideoOptions videoOptions;
    if (kind == Kind::Video) {
        // The video's choices come first: they decide the file's ending. Cancelled: nothing to say.
        const VideoOptions last = savedVideoOptions();
        const auto chosen = videoOptionsAsker_ ? videoOptionsAsker_(last, hasAudio) : VideoExportDialog::ask(dialogParent_, hasAudio);
        if (!chosen) return;
        videoOptions = *chosen;
        std::tie(what.suffix, what.filter) = videoTarget(videoOptions.format);
    }
    std::string chosen;  // where the export goes, once asked
    const auto refuse = [&](const std::string& error) {
        qCritical("%s %s", what.consolePrefix, error.c_str());
        files_.dialogs().alert(what.alert, error);
        Q_EMIT finished(kind, false, QString::fromStdString(error), QString::fromStdString(chosen), QString());
    };
    // Every export's limits (frames and rate), before asking where to save: a refusal in words.
    if (const Status fits = runtime ? checkClipsExport(clips) : kind == Kind::Video ? checkVideoExport(inputs, videoOptions) : checkFrameExport(inputs);
        !fits)
        return refuse(fits.error());
    const std::string name = cutToBytes(base, kMaxFileNameBytes - std::string_view(what.suffix).size()) + what.suffix;
    // The name keeps the extension typed: a video named with another video format's is that format, never
    // "wave.gif.webm", and one that is no export's own (or another kind's) is refused below, never
    // "x.png.webm". A name without one gets the format's.
    const auto target = files_.askForTarget(name, {what.filter}, std::nullopt, what.filter.extensions.front(),
                                            FileAccess::TypedExtension::Kept);
    if (!target) return;  // cancelled: nothing to say
    chosen = *target;
    // Never over the open project; the name's extension has the last word on a video's format.
    ExportTargetRules rules;
    if (const auto& open = doc_.editor.state().currentProjectPath) rules.keep = {{*open, "the open project"}};
    const auto checked = checkExportTarget(exportKindOf(kind), *target, rules);
    if (!checked) return refuse(checked.error());
    if (kind == Kind::Video) {
        const VideoFormat named = checked->videoFormat.value_or(VideoFormat::WebM);
        if (!(named == VideoFormat::WebM && videoOptions.format == VideoFormat::TransparentWebM)) videoOptions.format = named;
        if (const auto problem = videoOptionsProblem(videoOptions)) return refuse(*problem);
        qInfo("Starting video export...");
    }

    // Within the limits checked above.
    int total = kind == Kind::Video ? std::max(1, inputs.duration) : static_cast<int>(exportFrameCount(inputs));
    if (runtime) {
        total = 0;
        for (const ClipExport& clip : clips) total += static_cast<int>(exportFrameCount(clip.inputs));
    }
    auto job = std::make_unique<Job>();
    job->kind = kind;
    job->path = *target;
    auto* dialog = new QProgressDialog(QString("Exporting %1\u2026").arg(what.what), "Cancel", 0, total, dialogParent_);
    dialog->setObjectName("exportProgress");
    // The label says how far it is ("12 / 48 frames"); a percentage drawn over the bar's fill is not
    // readable on the dark theme.
    auto* bar = new QProgressBar(dialog);
    bar->setTextVisible(false);
    dialog->setBar(bar);
    dialog->setRange(0, total);
    dialog->setWindowTitle("Quorvant");
    dialog->setWindowModality(Qt::NonModal);  // the editor stays usable
    dialog->setMinimumDuration(0);
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->setValue(0);
    dialog->setLabelText(QString("Exporting %1\u2026  0 / %2 frames").arg(what.what).arg(total));
    Job* raw = job.get();
    connect(dialog, &QProgressDialog::canceled, this, [raw] { raw->cancel = true; });
    job->dialog = dialog;
    dialog->show();

    const ExportProgress progress = [this, raw, what](int done, int all) {
        if (raw->cancel) return false;
        QMetaObject::invokeMethod(this, [raw, what, done, all] {
            if (!raw->dialog || raw->cancel) return;
            raw->dialog->setMaximum(all);
            raw->dialog->setValue(done);
            raw->dialog->setLabelText(QString("Exporting %1\u2026  %2 / %3 frames").arg(what.what).arg(done).arg(all));
        }, Qt::QueuedConnection);
        return true;
    };
    job->thread = std::thread([this, raw, kind, runtime, inputs = std::move(inputs), clips, title, path = *target, progress,
                               videoOptions] {
        std::optional<std::string> exportError;  // the export's own, as opposed to the file system's
        const host::FileWriter contents = [&](int fd) -> Result<std::uint64_t> {
            std::uint64_t size = 0;
            Status made = ok();
            if (runtime) {
                Result<std::uint64_t> written = Error{""};
                if (kind == Kind::Lottie) {
                    written = exportLottie(clips, LottieOptions{inputs.frameWidth, inputs.frameHeight, title}, fd, progress);
                } else if (auto files = buildDragonBones(clips, title, progress)) {
                    written = writeDragonBonesZip(*files, fd);
                    raw->warning = files->warning;
                } else {
                    written = Error{files.error()};
                }
                if (written) size = *written;
                else made = Error{written.error()};
            } else if (kind == Kind::Video) {
                auto video = exportVideo(inputs, fd, progress, std::nullopt, videoOptions);
                if (video) size = *video;
                else made = Error{video.error()};
            } else {
                FileSink sink(fd);  // the archive goes straight into the file
                made = kind == Kind::SpriteSheet ? exportSpriteSheet(inputs, sink, progress) : exportPngSequence(inputs, sink, progress);
                size = sink.bytesWritten();
            }
            // A Cancel pressed while the last frame was finished still stops the file taking its name.
            if (made && raw->cancel) made = Error{kExportCancelled};
            if (!made) return Error{*(exportError = made.error())};
            return size;
        };
        // Never written in place of an existing file: a stopped export must leave that file as it was.
        const Status written = guardedExport([&] { return host::replaceFileDurably(path, contents); });
        std::string error;
        if (!written) error = exportError ? *exportError : "Could not write " + path + ": " + written.error();
        QMetaObject::invokeMethod(this, [this, raw, error] { end(raw, error); }, Qt::QueuedConnection);
    });
    jobs_.push_back(std::move(job));
}

void ExportRunner::end(Job* job, const std::string& error) {
    auto it = std::find_if(jobs_.begin(), jobs_.end(), [&](const auto& j) { return j.get() == job; });
    if (it == jobs_.end()) return;
    std::unique_ptr<Job> done = std::move(*it);
    jobs_.erase(it);
    if (done->thread.joinable()) done->thread.join();
    if (done->dialog) {
        // Its Cancel must not reach the job that is gone.
        done->dialog->disconnect(this);
        done->dialog->hide();
        done->dialog->deleteLater();
    }
    const KindInfo what = info(done->kind);
    if (error == kExportCancelled) {
        // Cancelled: nothing was written and nothing is said.
    } else if (!error.empty()) {
        qCritical("%s %s", what.consolePrefix, error.c_str());
        files_.dialogs().alert(what.alert, error);
    } else if (done->kind == Kind::Video) {
        qInfo("Video export completed!");
    }
    if (error.empty() && !done->warning.empty()) qWarning("Export warning: %s", done->warning.c_str());
    Q_EMIT finished(done->kind, error.empty(), QString::fromStdString(error), QString::fromStdString(done->path),
                    error.empty() ? QString::fromStdString(done->warning) : QString());
}

}  // namespace quorvant
