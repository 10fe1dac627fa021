/*
 * Writes the document's state as one JSON text and hands it to a push callback once changes have
 * settled. Changes in the skeleton, animation, editor and slot stores restart a single-shot timer;
 * when it fires, pushNow takes the next revision number, lets SnapshotBuffers build the text and
 * passes it on. Camera changes start no timer, so bringUpToDate compares the camera with the one
 * last pushed. Large media are turned into text on other threads beforehand, so that a push seldom
 * has to wait for them.
 */
#include "mcp/Snapshot.h"

#include <QtDebug>

#include "core/Pose.h"

namespace quorvant::mcp {

namespace {

// Adds only the braces; the fields come from the writeFields overload for the record's type.
// Bones, slots and attachments are written field by field below instead, so a new member of theirs
// must be added there to appear.
template <class Record>
void writeRecord(JsonTextWriter& w, const Record& record) {
    w.beginObject();
    writeFields(w, record);
    w.endObject();
}

}  // namespace

std::string buildSnapshotText(const Document& doc, std::int64_t revision) {
    std::string out;
    buildSnapshotText(doc, out, revision);
    return out;
}

std::shared_ptr<const std::string> SnapshotBuffers::build(const Document& doc, std::int64_t revision) {
    std::shared_ptr<std::string> buffer;
    // Taken by reference on purpose: a copied pointer would raise the count to 2 and no buffer
    // would ever look free.
    for (const auto& candidate : buffers_) {
        // A count of 1 means that only this pool holds the buffer, so no receiver of an earlier
        // snapshot sees its text change.
        if (candidate.use_count() == 1) {
            buffer = candidate;
            break;
        }
    }
    if (!buffer) {
        buffer = std::make_shared<std::string>();
        // Two are enough while pushes come one by one; more only while responses hold old ones.
        if (buffers_.size() < 2) buffers_.push_back(buffer);
    }
    // With two buffers pooled and both still held, this one stays outside the pool and is freed
    // when its last holder lets go.
    buildSnapshotText(doc, *buffer, revision);
    return buffer;
}

void buildSnapshotText(const Document& doc, std::string& out, std::int64_t revision) {
    const EditorState& editor = doc.editor.state();
    const CameraState& camera = doc.camera.state();
    const SkeletonState& skeleton = doc.skeleton.state();
    const SlotState& slots = doc.slots.state();
    const AnimationState& animation = doc.animation.state();
    // The world placement as the bones stand now, also when nothing has drawn them yet (headless).
    updateWorldTransforms(skeleton.bones);

    // The buffer may hold an earlier snapshot. The sizes reserved next are estimates, and the text
    // still grows if they fall short: 50 bones and 40 attachments without media reserve 4096 +
    // 11000 + 6400 = 21496 bytes. Asking for the media's str() here already waits for a conversion
    // that is still running.
    out.clear();
    // The two media are most of a large snapshot: room for them up front saves regrowing the text.
    out.reserve(4096 + editor.backgroundImage.str().size() + animation.audioData.str().size() + skeleton.bones.size() * 220 +
                slots.attachments.size() * 160);
    JsonTextWriter w(out);
    w.beginObject();
    w.field("ready", true);
    w.field("projectPath", editor.currentProjectPath);
    w.field("mode", editor.mode);
    w.field("tool", editor.tool);
    w.field("selectedBoneId", editor.selectedBoneId);
    w.field("selectedBoneIds", editor.selectedBoneIds);
    w.field("playbackRangeStart", editor.playbackRangeStart);
    w.field("playbackRangeEnd", editor.playbackRangeEnd);
    w.field("showBoneIndicators", editor.showBoneIndicators);
    w.field("onionSkinEnabled", editor.onionSkinEnabled);
    w.field("attachmentDragEnabled", editor.attachmentDragEnabled);
    w.field("backgroundImage", editor.backgroundImage);

    w.key("camera");
    w.beginObject();
    w.field("x", camera.x);
    w.field("y", camera.y);
    w.field("zoom", camera.zoom);
    w.field("canvasWidth", camera.canvasWidth);
    w.field("canvasHeight", camera.canvasHeight);
    w.endObject();

    w.key("bones");
    w.beginArray();
    for (const Bone& b : skeleton.bones) {
        w.beginObject();
        w.field("id", b.id);
        w.field("name", b.name);
        w.field("parentId", b.parentId);
        w.field("x", b.x);
        w.field("y", b.y);
        w.field("rotation", b.rotation);
        w.field("scaleX", b.scaleX);
        w.field("scaleY", b.scaleY);
        w.field("length", b.length);
        // Valid only because updateWorldTransforms ran at the top of this function; x, y and
        // rotation above are the bone's own values.
        w.field("worldX", b._wx);
        w.field("worldY", b._wy);
        w.field("worldRotation", b._wrot);
        w.endObject();
    }
    w.endArray();

    w.key("boneGroups");
    w.beginArray();
    for (const BoneGroup& g : skeleton.boneGroups) writeRecord(w, g);
    w.endArray();
    w.key("skins");
    w.beginArray();
    for (const Skin& s : skeleton.skins) writeRecord(w, s);
    w.endArray();
    w.field("activeSkinId", skeleton.activeSkinId);
    w.field("ikChainRootIds", skeleton.ikChainRootIds);

    w.field("boneCount", static_cast<std::int64_t>(skeleton.bones.size()));
    w.field("slotCount", static_cast<std::int64_t>(slots.slots.size()));
    w.field("attachmentCount", static_cast<std::int64_t>(slots.attachments.size()));
    // Counts the entries of the map, including bones whose key list is null and is written below
    // as an empty object.
    w.field("keyframeBoneCount", static_cast<std::int64_t>(animation.keyframes.size()));

    w.key("slots");
    w.beginArray();
    for (const Slot& s : slots.slots) {
        w.beginObject();
        w.field("id", s.id);
        w.field("name", s.name);
        w.field("boneId", s.boneId);
        w.field("drawOrder", s.drawOrder);
        w.field("attachmentName", s.attachmentName);
        w.endObject();
    }
    w.endArray();

    w.key("attachments");
    w.beginArray();
    for (const Attachment& a : slots.attachments) {
        w.beginObject();
        w.field("name", a.name);
        w.field("slotId", a.slotId);
        w.field("type", a.type);
        w.field("width", a.width);
        w.field("height", a.height);
        w.field("x", a.x);
        w.field("y", a.y);
        w.field("rotation", a.rotation);
        w.field("scaleX", a.scaleX);
        w.field("scaleY", a.scaleY);
        w.endObject();
    }
    w.endArray();

    w.field("frame", animation.frame);
    w.field("duration", animation.duration);
    w.field("fps", animation.fps);
    w.field("playing", animation.playing);
    w.field("audioData", animation.audioData);
    w.field("audioName", animation.audioName);
    w.field("audioVolume", animation.audioVolume);
    w.field("audioOffsetFrames", animation.audioOffsetFrames);
    w.key("clips");
    w.beginArray();
    for (const Clip& clip : animation.clips) w.value(clip.name);
    w.endArray();
    w.field("activeClip", animation.activeClipName());

    w.key("keyframes");
    w.beginObject();
    for (const auto& [boneId, keys] : animation.keyframes) {
        // JSON keys must be strings, so ids and frames are turned into text: a key of bone 3 at
        // frame 12 lands at "keyframes" → "3" → "12".
        w.key(std::to_string(boneId));
        w.beginObject();
        if (keys) {
            for (const auto& [frame, key] : *keys) {
                w.key(std::to_string(frame));
                writeRecord(w, key);
            }
        }
        w.endObject();
    }
    w.endObject();
    w.field("revision", revision);
    w.endObject();
}

SnapshotSync::SnapshotSync(Document& doc, Push push, QObject* parent) : QObject(parent), doc_(doc), push_(std::move(push)) {
    timer_.setSingleShot(true);
    // A coarse timer may fire up to 5 % early; the push waits the whole debounce after the last change.
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(kSnapshotDebounceMs);
    connect(&timer_, &QTimer::timeout, this, &SnapshotSync::pushNow);
    auto changed = [this](const auto&, const auto&) { schedule(); };
    subscriptions_.push_back(doc_.skeleton.subscribe(changed));
    subscriptions_.push_back(doc_.animation.subscribe([this](const AnimationState& next, const AnimationState& previous) {
        // Comparing buffers tells new audio from an ordinary animation change, such as a frame
        // step, without reading the media. Only new audio starts a conversion, but both schedule a
        // push.
        if (!next.audioData.sharesBufferWith(previous.audioData)) prepareText(next.audioData);
        schedule();
    }));
    subscriptions_.push_back(doc_.editor.subscribe([this](const EditorState& next, const EditorState& previous) {
        if (!next.backgroundImage.sharesBufferWith(previous.backgroundImage)) prepareText(next.backgroundImage);
        schedule();
    }));
    subscriptions_.push_back(doc_.slots.subscribe(changed));
    // Gets the first snapshot out even if nothing in the document changes.
    schedule();
}

// A push still waiting on the timer is dropped, not sent; call flush first if it matters. The
// subscriptions go before the wait, so that no store change can call into the object or add a job
// while it is being taken down.
SnapshotSync::~SnapshotSync() {
    timer_.stop();
    subscriptions_.clear();
    for (auto& job : preparing_) job.wait();
}

void SnapshotSync::prepareText(const Blob& media) {
    if (!media.bytes()) return;
    // Only finished jobs are dropped, which keeps the list short. Erasing a running one would
    // block here, since the future of a std::async task waits for it when destroyed.
    std::erase_if(preparing_, [](const std::future<void>& job) {
        return job.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    // The text is made once, whoever asks first; a push that needs it before it is done waits for it.
    preparing_.push_back(std::async(std::launch::async, [media] { (void)media.str(); }));
}

// Changes that keep coming closer together than the interval put the push off until they pause;
// flush and bringUpToDate cut that wait short.
void SnapshotSync::schedule() { timer_.start(); }  // restarting cancels the pending push

void SnapshotSync::flush() {
    // Does nothing unless a change is pending; a camera move alone does not count here, unlike in
    // bringUpToDate.
    if (!timer_.isActive()) return;
    timer_.stop();
    pushNow();
}

void SnapshotSync::bringUpToDate() {
    if (timer_.isActive() || doc_.camera.shared() != pushedCamera_) {
        // Stopped before pushing so that the same change is not pushed a second time when the
        // timer runs out.
        timer_.stop();
        pushNow();
    }
}

void SnapshotSync::pushNow() {
    pushedCamera_ = doc_.camera.shared();
    ++pushes_;
    // The counter was raised just before, so the first snapshot carries revision 1 and each later
    // one a higher number.
    const Status pushed = push_(buffers_.build(doc_, pushes_));
    // A failed push is logged and not repeated: its revision stays used and its camera counts as
    // pushed, so the next snapshot goes out with the next change.
    if (!pushed) qCritical("Failed to sync MCP editor state: %s", pushed.error().c_str());
}

}  // namespace quorvant::mcp
