#include "ui/ExportRunner.h"

#include "export/ClipExports.h"

#include <QDir>
#include <QMetaObject>
#include <QProgressBar>
#include <QProgressDialog>
#include <QWidget>
#include <QtDebug>

#include <optional>
#include <tuple>
#include <utility>

#include "export/ExportTarget.h"
#include "export/Formats.h"
#include "export/Video.h"
#include "project/ProjectDocument.h"
#include "render/DataUrl.h"
#include "ui/VideoExportDialog.h"

namespace quorvant {

namespace {

// The alert of a failed export: its details name the error, the console line says it again.
std::string alertText(const ExportFormat& format) {
    return std::string(format.title) + " export failed. Check console for details.";
}

// The video file's name ending and save filter follow its format; transparent WebM is WebM too.
std::pair<const char*, FileFilter> videoTarget(VideoFormat format) {
    switch (format) {
    case VideoFormat::Mp4: return {"-animation.mp4", {"MP4 Video", {"mp4"}}};
    case VideoFormat::Gif: return {"-animation.gif", {"GIF Animation", {"gif"}}};
    case VideoFormat::WebM:
    case VideoFormat::TransparentWebM: break;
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

void ExportRunner::start(ExportKind kind) {
    const ExportFormat& format = exportFormat(kind);
    const bool video = kind == ExportKind::Video;
    // The copy the export works on, taken now: the editor can go on changing the document.
    ExportJob job;
    job.inputs = exportInputsFrom(doc_);
    const bool hasAudio = !doc_.animation.state().audioData.isEmpty();
    if (!video) {
        job.inputs.frameWidth = format.size.defaultWidth;
        job.inputs.frameHeight = format.size.defaultHeight;
    }
    // The active clip is what goes out (every clip, for the runtime exports); with several clips, the
    // file is named after the active one too.
    std::string base = stem(defaultFileName(doc_.editor.state().currentProjectPath));
    if (const AnimationState& an = doc_.animation.state(); an.clips.size() > 1 && !format.runtime)
        base += "-" + clipFolderNames({an.activeClipName()}).front();
    if (format.runtime) job.clips = runtimeExportClips(doc_, job.inputs, std::nullopt);
    job.name = runtimeExportName(doc_);
    const char* suffix = format.fileSuffix;
    FileFilter filter{format.fileFilter, format.extensions};
    if (video) {
        // The video's choices come first: they decide the file's ending. Cancelled: nothing to say.
        const VideoOptions last = savedVideoOptions();
        const auto chosen = videoOptionsAsker_ ? videoOptionsAsker_(last, hasAudio)
                                               : VideoExportDialog::ask(dialogParent_, hasAudio);
        if (!chosen) return;
        job.video = *chosen;
        std::tie(suffix, filter) = videoTarget(job.video.format);
    }
    std::string chosen;  // where the export goes, once asked
    const auto refuse = [&](const std::string& error) {
        qCritical("%s export failed: %s", format.title, error.c_str());
        files_.dialogs().alert(alertText(format), error);
        Q_EMIT finished(kind, false, QString::fromStdString(error), QString::fromStdString(chosen), QString());
    };
    // Every export's limits (frames and rate), before asking where to save: a refusal in words.
    if (const Status fits = format.checkLimits(job); !fits) return refuse(fits.error());
    const std::string name = cutToBytes(base, kMaxFileNameBytes - std::string_view(suffix).size()) + suffix;
    // The name keeps the extension typed: a video named with another video format's is that format, never
    // "wave.gif.webm", and one that is no export's own (or another kind's) is refused below, never
    // "x.png.webm". A name without one gets the format's.
    // The dialog starts where the last export was written, whatever its format; without one (or once
    // that folder is gone), where the other dialogs start.
    std::optional<std::string> start;
    if (const auto folder = files_.lastExportFolder())
        start = QDir(QString::fromStdString(*folder)).filePath(QString::fromStdString(name)).toStdString();
    const auto target = files_.askForTarget(name, {filter}, start, filter.extensions.front(), FileAccess::TypedExtension::Kept);
    if (!target) return;  // cancelled: nothing to say
    chosen = *target;
    // Never over the open project; the name's extension has the last word on a video's format.
    ExportTargetRules rules;
    if (const auto& open = doc_.editor.state().currentProjectPath) rules.keep = {{*open, "the open project"}};
    const auto checked = checkExportTarget(kind, *target, rules);
    if (!checked) return refuse(checked.error());
    if (video) {
        const VideoFormat named = checked->videoFormat.value_or(VideoFormat::WebM);
        if (!(named == VideoFormat::WebM && job.video.format == VideoFormat::TransparentWebM)) job.video.format = named;
        if (const auto problem = videoOptionsProblem(job.video)) return refuse(*problem);
        qInfo("Starting video export...");
    }

    // Within the limits checked above.
    const int total = format.frameCount(job);
    auto running = std::make_unique<Job>();
    running->kind = kind;
    running->path = *target;
    const QString what = QString::fromUtf8(format.noun);
    auto* dialog = new QProgressDialog(QString("Exporting %1\u2026").arg(what), "Cancel", 0, total, dialogParent_);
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
    dialog->setLabelText(QString("Exporting %1\u2026  0 / %2 frames").arg(what).arg(total));
    Job* raw = running.get();
    connect(dialog, &QProgressDialog::canceled, this, [raw] { raw->cancel = true; });
    running->dialog = dialog;
    dialog->show();

    job.progress = [this, raw, what](int done, int all) {
        if (raw->cancel) return false;
        QMetaObject::invokeMethod(
            this,
            [raw, what, done, all] {
                if (!raw->dialog || raw->cancel) return;
                raw->dialog->setMaximum(all);
                raw->dialog->setValue(done);
                raw->dialog->setLabelText(QString("Exporting %1\u2026  %2 / %3 frames").arg(what).arg(done).arg(all));
            },
            Qt::QueuedConnection);
        return true;
    };
    // A Cancel pressed while the last frame was finished still stops the file taking its name.
    job.stopped = [raw] { return raw->cancel.load(); };
    running->thread = std::thread([this, raw, &format, job = std::move(job), path = *target] {
        // Never written in place of an existing file: a stopped export must leave that file as it was.
        const auto written = guardedExport([&] { return format.run(job, path); });
        std::string error;
        if (written) raw->warning = written->warning;
        else error = written.error();
        QMetaObject::invokeMethod(
            this, [this, raw, error] { end(raw, error); }, Qt::QueuedConnection);
    });
    jobs_.push_back(std::move(running));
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
    const ExportFormat& format = exportFormat(done->kind);
    if (error == kExportCancelled) {
        // Cancelled: nothing was written and nothing is said.
    } else if (!error.empty()) {
        qCritical("%s export failed: %s", format.title, error.c_str());
        files_.dialogs().alert(alertText(format), error);
    } else if (done->kind == ExportKind::Video) {
        qInfo("Video export completed!");
    }
    if (error.empty()) files_.rememberExportFolderOf(done->path);
    if (error.empty() && !done->warning.empty()) qWarning("Export warning: %s", done->warning.c_str());
    Q_EMIT finished(done->kind, error.empty(), QString::fromStdString(error), QString::fromStdString(done->path),
                    error.empty() ? QString::fromStdString(done->warning) : QString());
}

}  // namespace quorvant
