// Clip commands: listing the project's animations (clips), making, renaming and deleting them, and
// choosing the one the timeline shows. The key commands take an optional `clip` to edit another clip
// without showing it (see inClip).
#include <algorithm>

#include "mcp/CommandContext.h"

namespace quorvant::mcp {

namespace {

using C = CommandContext;

Json clipSummary(const AnimationState& s, int i) {
    const ClipContent content = s.contentOf(i);
    std::size_t keys = 0;
    int keyedBones = 0;
    for (const auto& [id, frames] : content.keyframes) {
        if (!frames || frames->empty()) continue;
        keys += frames->size();
        ++keyedBones;
    }
    return {{"name", s.clips[static_cast<std::size_t>(i)].name},
            {"duration", content.duration},
            {"fps", content.fps},
            {"keyedBones", keyedBones},
            {"keyCount", keys},
            {"hasAudio", !content.audioData.isEmpty()},
            {"active", i == s.activeClip}};
}

// The names and the active one, as every clip command answers them.
Json clipsNow(const C& c) {
    const AnimationState& s = c.doc.animation.state();
    return {{"clips", s.clipNames()}, {"activeClip", s.activeClipName()}};
}

Json withClips(const C& c, Json members) {
    Json now = clipsNow(c);
    for (auto& [key, value] : now.items()) members[key] = std::move(value);
    return members;
}

// A new name: trimmed, and free.
std::string newClipName(const C& c, const Json& p, const char* field, std::optional<int> except = std::nullopt) {
    const auto given = C::name(p, field);
    if (!given) fail(std::string("Missing \"") + field + "\": the clip's new name");
    if (const auto problem = clipNameProblem(c.doc.animation.state(), *given, except)) {
        fail(*problem + " (the clips are: " + C::nearestFirst(*given, c.doc.animation.state().clipNames()) + ")");
    }
    return *given;
}

Json listClips(C& c, const Json&) {
    const AnimationState& s = c.doc.animation.state();
    Json list = Json::array();
    for (std::size_t i = 0; i < s.clips.size(); ++i) list.push_back(clipSummary(s, static_cast<int>(i)));
    return {{"clips", std::move(list)}, {"activeClip", s.activeClipName()}};
}

Json createClip(C& c, const Json& p) {
    const std::string name = newClipName(c, p, "name");
    const bool duplicate = C::truth(p, "duplicate");
    const std::string source = c.doc.animation.state().activeClipName();
    if (const auto problem = c.doc.animation.createClip(name, duplicate)) fail(*problem);
    c.reapply();
    Json members = {{"name", name}, {"duplicate", duplicate}};
    if (duplicate) members["duplicatedFrom"] = source;
    return withClips(c, std::move(members));
}

Json renameClip(C& c, const Json& p) {
    const int index = c.clipIndex(p, "clip");
    const std::string before = c.doc.animation.state().clips[static_cast<std::size_t>(index)].name;
    const std::string name = newClipName(c, p, "name", index);
    if (const auto problem = c.doc.animation.renameClip(index, name)) fail(*problem);
    return withClips(c, {{"from", before}, {"name", name}});
}

Json deleteClip(C& c, const Json& p) {
    const int index = c.clipIndex(p, "clip");
    const std::string name = c.doc.animation.state().clips[static_cast<std::size_t>(index)].name;
    if (const auto problem = c.doc.animation.deleteClip(index)) fail(*problem + " (\"" + name + "\" is the only clip)");
    c.reapply();
    return withClips(c, {{"deleted", name}});
}

// The keys of one bone, or of every keyed bone, in the clip named by `clip` (the one shown when
// absent), read without showing it.
Json getKeyframes(C& c, const Json& p) {
    const AnimationState& an = c.doc.animation.state();
    const int index = jsonread::member(p, "clip").is_null() ? an.activeClip : c.clipIndex(p, "clip");
    const ClipContent content = an.contentOf(index);
    const auto keysOf = [&](const Bone& bone) {
        Json keys = Json::object();
        if (const auto it = content.keyframes.find(bone.id); it != content.keyframes.end() && it->second) {
            for (const auto& [frame, key] : *it->second) keys[std::to_string(frame)] = toJson(key);
        }
        return Json{{"boneId", bone.id}, {"boneName", bone.name}, {"keyframes", std::move(keys)}};
    };
    Json bones = Json::array();
    if (C::given(p, "boneId") || C::given(p, "boneName")) {
        const Bone* bone = c.findBone(p);
        if (!bone) c.failBone(p, "Bone not found for get_keyframes");
        bones.push_back(keysOf(*bone));
    } else {
        for (const Bone& bone : c.doc.skeleton.state().bones) {
            const auto it = content.keyframes.find(bone.id);
            if (it != content.keyframes.end() && it->second && !it->second->empty()) bones.push_back(keysOf(bone));
        }
    }
    return {{"clip", an.clips[static_cast<std::size_t>(index)].name},
            {"shown", index == an.activeClip},
            {"duration", content.duration},
            {"fps", content.fps},
            {"bones", std::move(bones)}};
}

// Showing another clip is a view change, as moving to another frame is: it takes no undo step and
// keeps the steps that can be redone (undo and redo bring back the clip each step was made in).
Json setActiveClip(C& c, const Json& p) {
    const int index = c.clipIndex(p, "clip");
    c.doc.animation.setActiveClip(index);
    c.reapply();
    return withClips(c, {{"frame", c.doc.animation.state().frame}});
}

}  // namespace

SyncHandler inClip(SyncHandler run) {
    return [run = std::move(run)](C& c, const Json& p) -> Json {
        const Json& field = jsonread::member(p, "clip");
        if (field.is_null()) return run(c, p);
        const int index = c.clipIndex(p, "clip");
        const int shown = c.doc.animation.state().activeClip;
        if (index == shown) return run(c, p);
        // The named clip's content is made live for the command (the frame limited to its length, as a
        // switch would) and put back after it, with the frame the timeline showed. The bones keep the
        // pose they had: a key command poses them from the keys it wrote, which are not the clip shown
        // (and in setup mode the bones' own values are the setup pose, which must not take a key's).
        struct Visit {
            C& c;
            int shown;
            int frame;
            std::shared_ptr<const SkeletonState> skeleton;
            ~Visit() {
                c.doc.animation.set([&](AnimationState& s) {
                    s.activate(shown);
                    s.frame = frame;
                });
                if (c.doc.skeleton.shared() != skeleton) c.doc.skeleton.replace(*skeleton);
                c.reapply();
            }
        } visit{c, shown, c.doc.animation.state().frame, c.doc.skeleton.shared()};
        c.doc.animation.set([&](AnimationState& s) {
            s.activate(index);
            s.frame = std::clamp(s.frame, 0, std::max(0, s.duration));
        });
        Json result = run(c, p);
        if (result.is_object()) result["clip"] = c.doc.animation.state().clips[static_cast<std::size_t>(index)].name;
        return result;
    };
}

void addClipCommands(CommandTable& t) {
    t.add("list_clips", "MCP list_clips:", kTakesNoStep, listClips);
    t.add("create_clip", "MCP create_clip:", kEdit, createClip);
    t.add("rename_clip", "MCP rename_clip:", kEdit, renameClip);
    t.add("delete_clip", "MCP delete_clip:", kEdit, deleteClip);
    t.add("set_active_clip", "MCP set_active_clip:", kTakesNoStep, setActiveClip);
    t.add("get_keyframes", "MCP get_keyframes:", kTakesNoStep, getKeyframes);
}

}  // namespace quorvant::mcp
