// Timeline commands: the current frame, playback range, length, frame rate, playback, the timeline's
// key navigation, and the preview audio track.
#include <algorithm>

#include "mcp/CommandContext.h"
#include "render/DataUrl.h"
#include "timeline/AudioDecode.h"

namespace quorvant::mcp {

namespace {

using C = CommandContext;

// In setup mode the bones hold the setup pose whatever the frame: a frame's keys are applied in
// animate mode only.
Json setFrame(C& c, const Json& p) {
    const int frame = c.frameRule(p, "frame");
    c.doc.animation.setFrame(frame);
    // Must follow setFrame, so that the pose is worked out for the new frame and not the one just
    // left.
    c.reapply();
    return {{"frame", frame}};
}

Json setPlaybackRange(C& c, const Json& p) {
    const int start = C::clamp(C::clampedNumber(p, "startFrame").value_or(0), 0, kMaxFrameNumber);
    std::optional<int> end;
    // The upper bound is never below the start, which std::clamp needs. In a clip of 60 frames,
    // start 10 with end 200 gives 60, while start 80 gives 80 whatever end is asked for.
    if (const auto given = C::clampedNumber(p, "endFrame"))
        end = C::clamp(*given, start, std::max(start, c.doc.animation.state().duration));
    // Without endFrame the end stays unset, both in the editor and as null in the answer; it is
    // not filled in with the clip's length.
    c.doc.editor.setPlaybackRange(start, end ? std::optional<double>(*end) : std::nullopt);
    return {{"startFrame", start}, {"endFrame", orNull(end)}};
}

Json setDuration(C& c, const Json& p) {
    const auto given = C::clampedNumber(p, "duration");
    if (!given) fail("Missing duration");
    // A length out of range is limited and not refused, so the answer gives the length applied,
    // which may differ from the one asked for.
    const int duration = C::clamp(*given, kMinDuration, kMaxDuration);
    c.doc.animation.setDuration(duration);
    return {{"duration", duration}};
}

Json setFps(C& c, const Json& p) {
    const auto given = C::clampedNumber(p, "fps");
    if (!given) fail("Missing fps");
    // Limited in the same way: 240 becomes 120, and 0 becomes 1.
    const int fps = C::clamp(*given, 1, 120);
    c.doc.animation.setFps(fps);
    return {{"fps", fps}};
}

Json audioState(const C& c) {
    const AnimationState& a = c.doc.animation.state();
    // A null string is reported as JSON null and an empty one as text, but hasAudio is false for
    // both.
    return {{"audioData", a.audioData.isNull() ? Json(nullptr) : Json(a.audioData.str())},
            {"audioName", orNull(a.audioName)},
            {"audioVolume", a.audioVolume},
            {"audioOffsetFrames", a.audioOffsetFrames},
            {"hasAudio", !a.audioData.isEmpty()}};
}

Json setAudioTrack(C& c, const Json& p) {
    const auto file = c.media(p, {"path"});
    if (!file) fail("Missing path for set_audio_track (give path, or the file's bytes in data)");
    // Only sound that decodes is taken: an image or a damaged file would play as silence.
    const auto bytes = mediaBytes(file->media);
    // Bytes that cannot be read are turned into a failed decode, so that one check below covers
    // both cases.
    const auto decoded = bytes ? decodeAudio(bytes->bytes) : Result<DecodedAudio>(Error{"unreadable data"});
    // Sound that decodes but has no length is refused as well; as there is no decoder error then,
    // the message says that it holds no samples.
    if (!decoded || decoded->durationSeconds <= 0)
        fail("Not audio for set_audio_track: " + file->path.value_or(file->name) + " does not decode as sound (" +
             (decoded ? std::string("it holds no samples") : decoded.error()) + ")");
    // The decoded samples served only as a test: what is stored is the media as it was given.
    c.doc.animation.setAudioTrack(file->media, file->name);
    return {{"audioName", file->name}, {"path", orNull(file->path)}};
}

Json setAudioLevels(C& c, const Json& p) {
    // Both numbers are read before either is applied: one refused number leaves both as they were.
    const auto volume = C::number(p, "volume");
    const auto offset = C::number(p, "offsetFrames");
    // The volume is limited to 0..1, so 1.5 is set as 1; the offset is passed on as given. A
    // number left out leaves its setting alone.
    if (volume) c.doc.animation.setAudioVolume(std::clamp(*volume, 0.0, 1.0));
    if (offset) c.doc.animation.setAudioOffsetFrames(*offset);
    // Read back after the changes, so the caller sees the values now stored, including the one it
    // did not set.
    return audioState(c);
}

}  // namespace

void addTimelineCommands(CommandTable& t) {
    t.add("set_frame", "MCP set_frame:", kTakesNoStep, setFrame);
    t.add("set_playback_range", "MCP set_playback_range:", kTakesNoStep, setPlaybackRange);
    t.add("set_duration", "MCP set_duration:", kInClip, setDuration);
    t.add("set_fps", "MCP set_fps:", kInClip, setFps);
    t.add("play_animation", "MCP playback:", kTakesNoStep, [](C& c, const Json&) {
        c.doc.animation.play();
        return Json{{"playing", true}};
    });
    t.add("pause_animation", "MCP playback:", kTakesNoStep, [](C& c, const Json&) {
        c.doc.animation.stop();
        return Json{{"playing", false}, {"paused", true}};
    });
    // Pausing leaves the frame where it is; stopping also returns to frame 0 and then reapplies
    // the pose for it.
    t.add("stop_animation", "MCP playback:", kTakesNoStep, [](C& c, const Json&) {
        c.doc.animation.stop();
        c.doc.animation.setFrame(0);
        c.reapply();
        return Json{{"playing", false}, {"frame", 0}};
    });
    // These commands do no work on the document here: each sends a window event, and the answer
    // says only which command was sent, not what it selected or where it moved.
    for (const auto& [type, event] :
         {std::pair{"prev_keyframe", "quorv:timeline-prev-key"}, std::pair{"next_keyframe", "quorv:timeline-next-key"},
          std::pair{"select_frame_keyframes", "quorv:timeline-select-frame-keys"}}) {
        // The handler is kept in the table after the loop has ended, so it holds its own string
        // copies of the type and the event.
        t.add(type, "MCP timeline UI:", kTakesNoStep, [type = std::string(type), event = std::string(event)](C& c, const Json&) {
            c.env.windowEvent(event);
            return Json{{"commandType", type}};
        });
    }
    t.add("set_audio_track", "MCP audio:", kInClip, setAudioTrack);
    t.add("clear_audio_track", "MCP audio:", kInClip, [](C& c, const Json&) {
        c.doc.animation.clearAudioTrack();
        return Json::object();
    });
    // Both commands use the same handler, so either name can set the volume, the offset or both in
    // one call.
    t.add("set_audio_volume", "MCP audio:", kInClip, setAudioLevels);
    t.add("set_audio_offset_frames", "MCP audio:", kInClip, setAudioLevels);
}

}  // namespace quorvant::mcp
