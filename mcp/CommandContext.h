// What every command handler works with: the document, the environment, and the shared rules for
// reading an agent's fields (lookups by id or name, numbers, frames, truth values). Agent input is
// outside input: a field of the wrong type counts as absent, and a number too large to be a sensible
// coordinate is refused, so no command can put a non-finite value into the document.
#pragma once

#include <QObject>

#include <atomic>
#include <functional>
#include <initializer_list>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mcp/Executor.h"

namespace quorvant::mcp {

// The largest magnitude an agent's number may have (coordinates, angles, scales, volumes); frame
// numbers, lengths, rates and zooms are clamped instead, at any size.
inline constexpr double kMaxAgentNumber = kMaxRecordNumber;  // as a file's
// The largest frame number a range may name.
inline constexpr int kMaxFrameNumber = 1000000000;

// An optional value as JSON: the value, or null.
template <class T>
Json orNull(const std::optional<T>& v) {
    return v ? Json(*v) : Json(nullptr);
}

// Raises a command's error.
[[noreturn]] void fail(const std::string& message);

class CommandContext {
public:
    CommandContext(Document& doc, ExecutorEnvironment& env);
    ~CommandContext();

    Document& doc;
    ExecutorEnvironment& env;

    // ---- field readers ----
    // The member's number; absent when missing or of another type. A number beyond ±1e9 fails.
    static std::optional<double> number(const Json& payload, const char* field);
    // The member's number for a field that a clamp limits anyway (frames, length, rate, zoom): any
    // size is taken; absent when missing or of another type.
    static std::optional<double> clampedNumber(const Json& payload, const char* field);
    // The member's text as given; absent when missing or not a string.
    static std::optional<std::string> text(const Json& payload, const char* field);
    // The member's text trimmed; absent when missing, not a string or empty once trimmed.
    static std::optional<std::string> name(const Json& payload, const char* field);
    // A new name for a `what` ("bone", "slot", …): name(), refused in words when it is longer than a
    // name may be.
    static std::optional<std::string> newName(const Json& payload, const char* field, const std::string& what);
    // A file path: the member's text as given; absent when missing, not a string or empty.
    static std::optional<std::string> path(const Json& payload, const char* field);
    // The member taken as a truth value: false, 0, "", null and absence are false; anything else true.
    static bool truth(const Json& payload, const char* field, bool whenAbsent = false);
    // The member itself when it is an object, else an empty object.
    static const Json& object(const Json& payload, const char* field);
    // True when the member is a number or a string (a reference was given).
    static bool given(const Json& payload, const char* field);

    // ---- lookups ----
    // By `idField` when it is a number (no fallback to the name), else by `nameField` compared trimmed
    // and in lower case; null when there is none.
    const Bone* findBone(const Json& payload, const char* idField = "boneId", const char* nameField = "boneName") const;
    const Slot* findSlot(const Json& payload) const;
    // `boneIds` without repeats (ids of no bone kept), else the one bone of findBone, else none.
    std::vector<BoneId> boneList(const Json& payload) const;
    // `groupId` when it is a number (used as it is), else the group named `groupName`.
    std::optional<int> findGroup(const Json& payload) const;
    std::optional<int> findSkin(const Json& payload) const;

    // ---- failures that say what there is ----
    // `names` joined with ", ", those closest to `wanted` (ignoring case) first; lists longer than
    // `shown` end in "… (N in all)"; "none" when empty.
    static std::string nearestFirst(const std::string& wanted, std::vector<std::string> names, std::size_t shown = 20);
    // Fails with `message`, then what was asked for and the bones there are ("…: no bone is named
    // 'hed'; the bones are: head (id 1), …").
    [[noreturn]] void failBone(const Json& payload, const std::string& message, const char* idField = "boneId",
                               const char* nameField = "boneName") const;
    [[noreturn]] void failSlot(const Json& payload, const std::string& message) const;
    [[noreturn]] void failGroup(const Json& payload, const std::string& message) const;
    [[noreturn]] void failSkin(const Json& payload, const std::string& message) const;
    // The clip named by `field` (its name, exactly); fails with the names there are when none is.
    int clipIndex(const Json& payload, const char* field) const;
    // "No keyframe at frame 12 for remove_keyframe: arm has keys at frames 0, 10" (or "has no keys").
    [[noreturn]] void failKey(BoneId id, int frame, const std::string& command) const;
    // "keys at frames 0, 10", or "no keys".
    std::string keysText(BoneId id) const;
    bool hasKey(BoneId id, int frame) const;
    // "head_slot has no attachment 'hat'; it has: head".
    std::string missingAttachment(const Slot& slot, const std::string& name) const;
    bool hasAttachment(int slotId, const std::string& name) const;

    // ---- files and media ----
    // A path an agent gave: absolute as it is; relative against the open project's folder, or refused
    // when the project has no file (never the editor's working directory).
    std::string resolvePath(const std::string& given, const char* field) const;
    // The path field, resolved; absent as with path().
    std::optional<std::string> resolvedPath(const Json& payload, const char* field) const;
    // A file the agent hands over: its bytes in `data` (base64, or a data URL) with an optional
    // `fileName`, or else a path in the first of `pathFields` that is given. Absent when neither is.
    struct Media {
        std::string name;                 // base name (of the path, `fileName`, or "data.EXT")
        std::optional<std::string> path;  // the resolved path, for media read from a file
        Blob media;
        std::string mediaType;
    };
    std::optional<Media> media(const Json& payload, std::initializer_list<const char*> pathFields) const;

    // ---- numbers and frames ----
    // v rounded half up, then limited to lo..hi.
    static int clamp(double v, int lo, int hi);
    // A frame field: rounded and limited to 0..duration; the current frame when absent.
    int frameRule(const Json& payload, const char* field) const;
    // The frame a command writes a key at: `field` rounded, the current frame when absent. A frame
    // outside the clip shown (0..duration) is refused with the clip's range in words, unless `extend`
    // (the command's `extendDuration`) is set: the clip is then lengthened to reach it, up to
    // kMaxDuration. Writing the key at the nearest end instead would overwrite the key there.
    int keyTargetFrame(const Json& values, const char* field, const std::string& command, bool extend);
    // The frame a command finds a key at: `field` rounded, the current frame when absent. Not limited
    // to the duration: a clip made shorter keeps its later keys. A negative frame is refused.
    int keyFrameAt(const Json& values, const char* field, const std::string& command) const;
    // The five values of `values` (an object), each absent one taken from the bone as it is now.
    static PoseFields poseFrom(const Json& values, const Bone& bone);
    // In animate mode the current frame's keys are applied to the bones again.
    void reapply();
    // Keeps a bone's new values where the mode keeps them: a key at the current frame in animate
    // mode, its setup pose in setup mode.
    void keepPose(BoneId id, const PoseFields& pose);
    bool animateMode() const { return doc.editor.state().mode == "animate"; }

    // ---- the pose clipboard ----
    // The environment's, else the executor's own.
    PoseClipboard& poseClipboard() { return env.poseClipboard ? *env.poseClipboard : ownPoseClipboard_; }
    // The project shown (see ProjectFlows::documentGeneration); 0 without flows.
    int documentGeneration() const { return env.flows ? env.flows->documentGeneration() : 0; }

    // ---- work that finishes later (exports) ----
    // Runs `work` on a thread of its own; `finish` then runs on the editor's thread with its result,
    // unless the executor has gone. `work` sees the cancel flag, set when the executor goes.
    void runInBackground(std::function<CommandResult(const std::atomic<bool>& cancel)> work,
                         std::function<void(CommandResult)> finish);
    int running() const { return static_cast<int>(jobs_.size()); }

private:
    struct Job {
        std::thread thread;
        std::atomic<bool> cancel{false};
    };
    PoseClipboard ownPoseClipboard_;
    QObject anchor_;  // lives on the editor's thread: results of background work come back through it
    std::list<std::unique_ptr<Job>> jobs_;
};

}  // namespace quorvant::mcp
