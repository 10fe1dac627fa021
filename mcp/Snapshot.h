// The editor-state snapshot that agents read: one JSON text built from the stores, pushed to the host
// once the document or the editor state has settled for 120 ms after a change.
#pragma once

#include <QObject>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

#include "core/Document.h"
#include "core/Result.h"

namespace quorvant::mcp {

// The snapshot of the stores as they are now: editor state, camera, bones with their cached world
// placement, groups, skins, slots, attachments (no image data), the animation and every key. The
// background image and the audio track are included as their full data URLs.
std::string buildSnapshotText(const Document& doc);

inline constexpr int kSnapshotDebounceMs = 120;

// Pushes a snapshot after every change of the skeleton, animation, editor or slots, once no further
// change has come for 120 ms (camera changes alone push nothing), and once right after it starts.
class SnapshotSync : public QObject {
    Q_OBJECT
public:
    using Push = std::function<Status(std::string snapshotJson)>;
    // `failed` hears the console line of a push that failed.
    SnapshotSync(Document& doc, Push push, QObject* parent = nullptr);
    ~SnapshotSync() override;

    // Pushes now if a push is pending (tests, shutdown).
    void flush();
    bool pending() const { return timer_.isActive(); }
    int pushes() const { return pushes_; }

private:
    void schedule();
    void pushNow();

    Document& doc_;
    Push push_;
    QTimer timer_;
    std::vector<Subscription> subscriptions_;
    int pushes_ = 0;
};

}  // namespace quorvant::mcp
