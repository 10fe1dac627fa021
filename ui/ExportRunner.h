// The editor's exports (every format of export/Formats.h). Each takes a copy of the document at
// once, asks where to save (starting in the folder of the last export written, when it still exists;
// the video first asks its format, size, framing and sound), and runs on a
// thread of its own with a progress dialog and Cancel, so the editor stays usable meanwhile. A target
// that is the open project is refused, a video takes the format its name's extension says, a name
// typed with an extension that is not the format's own is refused in words, and one without an
// extension is given the format's. The file
// goes through a temporary file beside the chosen one: a failed or cancelled export leaves nothing at
// the chosen path.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <thread>

#include "core/Document.h"
#include "export/ExportTarget.h"
#include "export/Video.h"
#include "project/FileAccess.h"

class QProgressDialog;
class QWidget;

namespace quorvant {

class ExportRunner : public QObject {
    Q_OBJECT
public:
    ExportRunner(Document& doc, FileAccess& files, QWidget* dialogParent);
    ~ExportRunner() override;  // running exports are cancelled and waited for

    // Asks the video's choices before its file, given the last ones accepted and whether the clip has a
    // preview audio track; nothing means cancelled.
    using VideoOptionsAsker = std::function<std::optional<VideoOptions>(const VideoOptions& last, bool hasAudio)>;
    // Replaces the video export dialog (tests answer it this way); an empty asker brings the dialog back,
    // which starts from those same last choices (it reads them from the settings itself) and saves the
    // ones accepted.
    void setVideoOptionsAsker(VideoOptionsAsker asker) { videoOptionsAsker_ = std::move(asker); }

    void start(ExportKind kind);
    int running() const { return static_cast<int>(jobs_.size()); }
    // The progress dialog of the newest running export (for tests), or null.
    QProgressDialog* progressDialog() const;

Q_SIGNALS:
    // An export ended: written to `path` (with what the user should know of the file in `warning`, or
    // nothing), failed (with its error) or cancelled (error "Export cancelled").
    void finished(quorvant::ExportKind kind, bool written, const QString& error, const QString& path, const QString& warning);

private:
    struct Job {
        ExportKind kind;
        std::string path;
        std::thread thread;
        std::atomic<bool> cancel{false};
        QPointer<QProgressDialog> dialog;
        std::string warning;  // written by the job's thread, read once it has been joined
    };
    void end(Job* job, const std::string& error);

    Document& doc_;
    FileAccess& files_;
    QPointer<QWidget> dialogParent_;
    std::list<std::unique_ptr<Job>> jobs_;
    VideoOptionsAsker videoOptionsAsker_;
};

}  // namespace quorvant
