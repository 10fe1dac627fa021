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
    t.add("list_clips", "MCP list_clips:", listClips);
    t.add("create_clip", "MCP create_clip:", createClip);
    t.add("rename_clip", "MCP rename_clip:", renameClip);
    t.add("delete_clip", "MCP delete_clip:", deleteClip);
    t.add("set_active_clip", "MCP set_active_clip:", setActiveClip);
}

}  // namespace quorvant::mcp
