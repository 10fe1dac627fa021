// The editor-state snapshot that agents read: one JSON text built from the stores, pushed to the host
// once the document or the editor state has settled for 120 ms after a change.
#pragma once

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core/Document.h"
#include "core/Result.h"

namespace quorvant::mcp {

// The snapshot of the stores as they are now: editor state, camera, bones with their cached world
// placement, groups, skins, slots, attachments (no image data), the animation and every key. The
// background image and the audio track are included as their full data URLs.
// `revision` (last member) numbers the pushes, so that a reader can tell a newer snapshot from an
// older one.
std::string buildSnapshotText(const Document& doc, std::int64_t revision = 0);
// The same, written into `out` (its old content is dropped; its memory is reused).
void buildSnapshotText(const Document& doc, std::string& out, std::int64_t revision = 0);

// Builds snapshots into recycled buffers: a snapshot of a large document is tens of megabytes (the
// background image and the audio track as data URLs), and writing it into memory already mapped is
// several times faster than into fresh memory. A buffer is reused only once nobody else (the host's
// store, a state response being written) holds it any more.
class SnapshotBuffers {
public:
    std::shared_ptr<const std::string> build(const Document& doc, std::int64_t revision = 0);

private:
    std::vector<std::shared_ptr<std::string>> buffers_;
};

inline constexpr int kSnapshotDebounceMs = 120;

// Pushes a snapshot after every change of the skeleton, animation, editor or slots, once no further
// change has come for 120 ms (camera changes alone push nothing), and once right after it starts.
class SnapshotSync : public QObject {
    Q_OBJECT
public:
    using Push = std::function<Status(std::shared_ptr<const std::string> snapshotJson)>;
    SnapshotSync(Document& doc, Push push, QObject* parent = nullptr);
    ~SnapshotSync() override;

    // Pushes now if a push is pending (tests, shutdown).
    void flush();
    // Pushes now if a push is pending or the camera moved since the last push: after an agent's
    // command, so that its answer and the reads after it see the state that command left.
    void bringUpToDate();
    bool pending() const { return timer_.isActive(); }
    int pushes() const { return pushes_; }
    // The revision of the latest push (1 for the first); 0 before any.
    std::int64_t revision() const { return pushes_; }

private:
    void schedule();
    void pushNow();
    // A new background image or audio track held as bytes gets its data URL text made on another
    // thread while the push waits out its 120 ms, so the push itself only copies it.
    void prepareText(const Blob& media);

    Document& doc_;
    Push push_;
    SnapshotBuffers buffers_;
    QTimer timer_;
    std::vector<Subscription> subscriptions_;
    std::vector<std::future<void>> preparing_;
    std::shared_ptr<const CameraState> pushedCamera_;
    int pushes_ = 0;
};

}  // namespace quorvant::mcp
