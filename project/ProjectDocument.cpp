#include "project/ProjectDocument.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "render/DataUrl.h"

namespace quorvant {

namespace {

using jsonread::member;

template <class Record>
Json writeList(const std::vector<Record>& records) {
    Json array = Json::array();
    for (const Record& r : records) array.push_back(toJson(r));
    return array;
}

// Next id after the largest present (at least 0): 1 for an empty list.
template <class Record>
int counterAfter(const std::vector<Record>& records) {
    int largest = 0;
    for (const Record& r : records) largest = std::max(largest, r.id);
    return largest == std::numeric_limits<int>::max() ? largest : largest + 1;
}

// A damaged file may link parents in a cycle; walk each chain once and cut the link that closes one.
void breakParentCycles(std::vector<Bone>& bones) {
    std::unordered_map<BoneId, std::size_t> index;
    for (std::size_t i = 0; i < bones.size(); ++i) index.try_emplace(bones[i].id, i);
    enum : unsigned char { kUnvisited, kWalking, kDone };
    std::vector<unsigned char> status(bones.size(), kUnvisited);
    std::vector<std::size_t> walk;
    for (std::size_t start = 0; start < bones.size(); ++start) {
        walk.clear();
        std::size_t current = start;
        while (status[current] == kUnvisited) {
            status[current] = kWalking;
            walk.push_back(current);
            const auto& parent = bones[current].parentId;
            auto it = parent ? index.find(*parent) : index.end();
            if (it == index.end()) break;
            if (status[it->second] == kWalking) {
                bones[current].parentId.reset();  // this link closes the cycle
                break;
            }
            current = it->second;
        }
        for (std::size_t i : walk) status[i] = kDone;
    }
}

// A bone whose parent is not in the file is drawn where its cached world placement puts it, at every
// frame (nothing above it moves it). It opens as a root placed there: its own fields, its setup-pose
// entry and its keys in every clip take that world position and rotation; scales and easing stay.
void rootDanglingBones(SkeletonState& skeleton, AnimationState& animation) {
    std::unordered_set<BoneId> present;
    for (const Bone& b : skeleton.bones) present.insert(b.id);
    std::unordered_map<BoneId, PoseFields> placed;
    for (Bone& b : skeleton.bones) {
        if (!b.parentId || present.contains(*b.parentId)) continue;
        b.parentId.reset();
        b.x = b._wx;
        b.y = b._wy;
        b.rotation = b._wrot;
        placed[b.id] = b.pose();
    }
    if (placed.empty()) return;
    const auto place = [](PoseFields& fields, const PoseFields& at) {
        fields.x = at.x;
        fields.y = at.y;
        fields.rotation = at.rotation;
    };
    for (auto& [id, entry] : skeleton.setupPose) {
        if (auto it = placed.find(id); it != placed.end()) place(entry, it->second);
    }
    const auto placeKeys = [&](KeyframeMap& keys) {
        for (auto& [id, frames] : keys) {
            auto it = placed.find(id);
            if (it == placed.end() || !frames) continue;
            BoneKeys moved = *frames;
            for (auto& [frame, key] : moved) place(key, it->second);
            frames = std::make_shared<const BoneKeys>(std::move(moved));
        }
    };
    placeKeys(animation.keyframes);
    for (Clip& clip : animation.clips) {
        if (!clip.parked) continue;
        ClipContent content = *clip.parked;
        placeKeys(content.keyframes);
        clip.parked = std::make_shared<const ClipContent>(std::move(content));
    }
}

// Keys of bones that are gone are not saved. Frames are saved as they stand, so that every clip reads
// back exactly as it was.
Json keyframesJson(const KeyframeMap& keys, const std::unordered_set<BoneId>& present) {
    Json out = Json::object();
    for (const auto& [id, frames] : keys) {
        if (!present.contains(id)) continue;
        Json perBone = Json::object();
        if (frames) {
            for (const auto& [frame, key] : *frames) perBone[std::to_string(frame)] = toJson(key);
        }
        out[std::to_string(id)] = std::move(perBone);
    }
    return out;
}

// A clip's length as a file gives it, kept within what the editor takes.
int clipDuration(const Json& value) {
    const double given = jsonread::number(value, kDefaultDuration);
    return static_cast<int>(std::clamp(std::round(given), double(kMinDuration), double(kMaxDuration)));
}

// Reads one clip's fields from `from` (the document itself for the first clip); `takeMedia` takes the
// audio track.
template <class TakeMedia>
ClipContent clipFromJson(Json& from, TakeMedia&& takeMedia) {
    ClipContent c;
    c.keyframes = keyframeMapFromJson(member(from, "keyframes"));
    c.duration = clipDuration(member(from, "duration"));
    c.fps = jsonread::integer(member(from, "fps"), kDefaultFps);
    c.audioData = from.is_object() ? takeMedia(from["audioData"]) : Blob();
    c.audioName = jsonread::optionalString(member(from, "audioName"));
    c.audioVolume = jsonread::number(member(from, "audioVolume"), kDefaultAudioVolume);
    c.audioOffsetFrames = jsonread::integer(member(from, "audioOffsetFrames"), 0);
    return c;
}

// Clip names read from a file: a damaged file's missing, empty, too long or repeated name becomes a
// free one, so that names stay unique and every clip stays reachable by name. A hostile file may hold
// a great many clips, all of one name: the names taken are a set and each name's next number is kept.
class ClipNamer {
public:
    std::string take(const Json& value, const std::string& fallback) {
        std::string name = value.is_string() ? value.get<std::string>() : std::string();
        if (name.empty() || characterCount(name) > kMaxClipNameLength) name = fallback;
        std::string candidate = name;
        if (taken_.contains(candidate)) {
            name = cutToCharacters(name, kMaxClipNameLength - 12);  // room for the number: it reads back the same
            int& n = next_.try_emplace(name, 2).first->second;
            do candidate = name + " " + std::to_string(n++);
            while (taken_.contains(candidate));
        }
        taken_.insert(candidate);
        return candidate;
    }

private:
    std::unordered_set<std::string> taken_;
    std::unordered_map<std::string, int> next_;
};

}  // namespace

Json serialize(const Document& doc, MediaRefs* refs) {
    const SkeletonState& sk = doc.skeleton.state();
    const AnimationState& an = doc.animation.state();
    const SlotState& sl = doc.slots.state();
    const EditorState& ed = doc.editor.state();

    // Only what belongs to a bone that exists is saved: slots (with their attachments), keys and setup
    // entries that name no bone (as a file written by an older editor can hold) stay out of the file.
    std::unordered_set<BoneId> present;
    std::unordered_map<BoneId, int> childCount;
    for (const Bone& b : sk.bones) {
        present.insert(b.id);
        if (b.parentId) childCount[*b.parentId] += 1;
    }

    // The saved pose: the bones' own values in setup mode; the setup pose in animate mode, where the
    // bones show the pose of the current frame.
    SetupPose saved;
    if (ed.mode == "animate" && !sk.setupPose.empty()) {
        saved = sk.setupPose;
        std::erase_if(saved, [&](const auto& entry) { return !present.contains(entry.first); });
    } else {
        for (const Bone& b : sk.bones) static_cast<PoseFields&>(saved[b.id]) = b.pose();
    }

    Json bones = Json::array();
    for (const Bone& b : sk.bones) {
        Bone written = b;
        if (auto it = saved.find(b.id); it != saved.end()) written.setPose(it->second);
        bones.push_back(toJson(written));
    }
    Json groups = Json::array();
    for (BoneGroup g : sk.boneGroups) {
        std::erase_if(g.boneIds, [&](BoneId id) { return !present.contains(id); });
        groups.push_back(toJson(g));
    }
    std::vector<BoneId> ikRoots;
    for (BoneId id : sk.ikChainRootIds) {
        auto children = childCount.find(id);
        if (present.contains(id) && children != childCount.end() && children->second == 1) ikRoots.push_back(id);
    }

    Json d = Json::object();
    d["version"] = kDocumentVersion;
    d["bones"] = std::move(bones);
    d["boneGroups"] = std::move(groups);
    d["skins"] = writeList(sk.skins);
    d["activeSkinId"] = sk.activeSkinId;
    d["ikChainRootIds"] = ikRoots;
    d["setupPose"] = setupPoseToJson(saved);
    Json slots = Json::array();
    std::unordered_set<int> droppedSlots;
    for (const Slot& slot : sl.slots) {
        if (present.contains(slot.boneId)) slots.push_back(toJson(slot));
        else droppedSlots.insert(slot.id);
    }
    d["slots"] = std::move(slots);
    // A media field is the blob's text, or a reference to it when the caller collects them.
    auto mediaField = [&](const Blob& blob) -> Json {
        // Empty media is no media: written as it is, never as an asset.
        if (!refs || blob.isEmpty()) return JsonBuilder::toJson(blob);
        return refs->add(blob);
    };
    Json attachments = Json::array();
    for (const Attachment& a : sl.attachments) {
        if (droppedSlots.contains(a.slotId)) continue;
        Json j;
        JsonBuilder builder(j);
        Attachment fields = a;  // shares the image text
        fields.imageData = Blob();
        writeFields(builder, fields);
        j["imageData"] = mediaField(a.imageData);
        attachments.push_back(std::move(j));
    }
    d["attachments"] = std::move(attachments);
    // The top-level animation fields hold the first clip, so a reader that knows one animation reads
    // it; the other clips follow in "clips", each with the same fields.
    const auto writeClip = [&](Json& into, const ClipContent& c, bool withBackground) {
        into["keyframes"] = keyframesJson(c.keyframes, present);
        into["duration"] = c.duration;
        into["fps"] = c.fps;
        if (withBackground) into["backgroundImage"] = mediaField(ed.backgroundImage);
        into["audioData"] = mediaField(c.audioData);
        into["audioName"] = JsonBuilder::toJson(c.audioName);
        into["audioVolume"] = JsonBuilder::toJson(c.audioVolume);
        into["audioOffsetFrames"] = c.audioOffsetFrames;
    };
    writeClip(d, an.contentOf(0), true);
    d["clipName"] = an.clips.front().name;
    Json others = Json::array();
    for (std::size_t i = 1; i < an.clips.size(); ++i) {
        Json clip = Json::object();
        clip["name"] = an.clips[i].name;
        writeClip(clip, an.contentOf(static_cast<int>(i)), false);
        others.push_back(std::move(clip));
    }
    d["clips"] = std::move(others);
    d["activeClip"] = an.activeClipName();
    return d;
}

void load(Document& doc, Json document, std::optional<std::string> path, const MediaRefs* refs) {
    if (!document.is_object()) document = Json::object();  // nothing of a project in it: an empty one
    std::vector<Bone> bones = recordListFromJson(member(document, "bones"), &boneFromJson);
    breakParentCycles(bones);
    std::vector<BoneGroup> groups = recordListFromJson(member(document, "boneGroups"), &boneGroupFromJson);
    // A bone belongs to one group at most: a damaged file that lists it more than once keeps it in the
    // first group that lists it.
    std::unordered_set<BoneId> grouped;
    for (BoneGroup& g : groups) std::erase_if(g.boneIds, [&](BoneId id) { return !grouped.insert(id).second; });
    const Json& skinsJson = member(document, "skins");
    std::vector<Skin> skins = skinsJson.is_array() ? recordListFromJson(skinsJson, &skinFromJson) : SkeletonState{}.skins;
    const int activeSkin = jsonread::integer(member(document, "activeSkinId"), skins.empty() ? 0 : skins.front().id);

    SkeletonState skeleton;
    skeleton.boneIdCounter = counterAfter(bones);
    skeleton.boneGroupIdCounter = counterAfter(groups);
    skeleton.skinIdCounter = counterAfter(skins);
    skeleton.bones = std::move(bones);
    skeleton.boneGroups = std::move(groups);
    skeleton.skins = std::move(skins);
    skeleton.activeSkinId = activeSkin;
    skeleton.ikChainRootIds = jsonread::integerList(member(document, "ikChainRootIds"));
    skeleton.setupPose = setupPoseFromJson(member(document, "setupPose"));
    const bool hadSetupPose = !skeleton.setupPose.empty();

    // Media are held as their bytes (a data URL text is decoded once, here), and a text shared by
    // several records is held once.
    std::unordered_map<std::string, Blob, LargeTextHash, std::equal_to<>> media;
    auto takeMedia = [&](Json& value) -> Blob {
        // An empty media text names no image or track: it loads as none.
        if (!value.is_string() || value.get_ref<const std::string&>().empty()) return {};
        std::string& text = value.get_ref<std::string&>();
        if (const Blob* referenced = refs ? refs->find(text) : nullptr) return referenced->isEmpty() ? Blob() : *referenced;
        auto it = media.find(std::string_view(text));
        if (it == media.end()) {
            Blob blob = mediaFromDataUrl(text);
            it = media.emplace(std::move(text), std::move(blob)).first;
        }
        value = nullptr;
        return it->second;
    };

    SlotState slots;
    slots.slots = recordListFromJson(member(document, "slots"), &slotFromJson);
    if (Json& list = document["attachments"]; list.is_array()) {
        for (Json& item : list) {
            if (!item.is_object()) continue;
            const bool hasImage = item.contains("imageData") && item["imageData"].is_string() &&
                                  !item["imageData"].get_ref<const std::string&>().empty();
            Blob image = hasImage ? takeMedia(item["imageData"]) : Blob();
            Attachment a = attachmentFromJson(item);
            a.imageData = std::move(image);  // none for an empty or missing image
            slots.attachments.push_back(std::move(a));
        }
    }
    slots.nextSlotId = counterAfter(slots.slots);

    // A file without clips holds one animation: it opens as one clip named "animation".
    AnimationState animation;
    {
        ClipContent first = clipFromJson(document, takeMedia);
        animation.keyframes = std::move(first.keyframes);
        animation.duration = first.duration;
        animation.fps = first.fps;
        animation.audioData = std::move(first.audioData);
        animation.audioName = std::move(first.audioName);
        animation.audioVolume = first.audioVolume;
        animation.audioOffsetFrames = first.audioOffsetFrames;
    }
    animation.clips.clear();
    ClipNamer namer;
    animation.clips.push_back(Clip{namer.take(member(document, "clipName"), kDefaultClipName), nullptr});
    if (Json& others = document["clips"]; others.is_array()) {
        for (Json& item : others) {
            if (!item.is_object()) continue;
            std::string name = namer.take(member(item, "name"), "clip");
            animation.clips.push_back(Clip{std::move(name), std::make_shared<const ClipContent>(clipFromJson(item, takeMedia))});
        }
    }
    if (const Json& active = member(document, "activeClip"); active.is_string()) {
        if (const auto index = animation.findClip(active.get_ref<const std::string&>())) animation.activate(*index);
    }

    rootDanglingBones(skeleton, animation);
    doc.skeleton.replace(std::move(skeleton));
    doc.slots.replace(std::move(slots));
    doc.animation.replace(std::move(animation));
    const Blob background = takeMedia(document["backgroundImage"]);
    doc.editor.set([&](EditorState& s) {
        s.backgroundImage = background;
        s.currentProjectPath = std::move(path);
        s.selectedBoneId.reset();
        s.selectedBoneIds.clear();
    });
    if (!hadSetupPose) doc.skeleton.saveSetupPose();
    doc.skeleton.restoreSetupPose();
    doc.history.clearHistory();
}

void newProject(Document& doc) {
    doc.skeleton.replace(SkeletonState{});
    doc.slots.replace(SlotState{});
    doc.animation.replace(AnimationState{});
    doc.editor.set([](EditorState& s) {
        s.tool = "pose";
        s.mode = "setup";
        s.selectedBoneId.reset();
        s.selectedBoneIds.clear();
        s.attachmentDragEnabled = false;
        s.backgroundImage = Blob();
        s.currentProjectPath.reset();
    });
    doc.camera.set([](CameraState& s) {
        s.x = 0;
        s.y = 0;
        s.zoom = 1;
    });
    doc.history.clearHistory();
}

std::string defaultFileName(const std::optional<std::string>& currentPath) {
    if (!currentPath) return "quorvant-project.qvp";
    return stem(baseName(*currentPath)) + ".qvp";
}

}  // namespace quorvant
