// Editor-state commands: mode, tool, selection, display switches, camera, background image, the
// guide and the project browser, and undo / redo.
#include <algorithm>

#include "core/ModeSwitch.h"
#include "mcp/CommandContext.h"
#include "render/ImageCache.h"

namespace quorvant::mcp {

namespace {

using C = CommandContext;

// As the window's mode switch does: the setup pose comes back into the bones in setup mode (so the
// current frame's pose never becomes the setup pose), and setup edits carry into the keys on leaving it.
Json setMode(C& c, const Json& p) {
    // Anything other than exactly "animate", a missing mode included, means setup. The answer
    // gives the mode that was chosen, not the text that was sent.
    const std::string mode = C::text(p, "mode") == std::optional<std::string>("animate") ? "animate" : "setup";
    if (mode == "animate") {
        switchToAnimateMode(c.doc);
    } else {
        switchToSetupMode(c.doc);
    }
    return {{"mode", mode}};
}

Json setTool(C& c, const Json& p) {
    static const char* const tools[] = {"pose", "bone", "move", "rotate", "scale"};
    const auto tool = C::text(p, "tool");
    // The name must match one of the list exactly. The test for a missing tool comes first,
    // because the comparison reads through the optional.
    if (!tool || std::none_of(std::begin(tools), std::end(tools), [&](const char* t) { return *tool == t; }))
        fail("Invalid tool for set_tool");
    c.doc.editor.setTool(*tool);
    return {{"tool", *tool}};
}

Json selectBone(C& c, const Json& p) {
    const Bone* bone = c.findBone(p);
    // A bone that cannot be found is no error here, unlike in the bone commands: the selection is
    // cleared and the answer holds null.
    const std::optional<BoneId> id = bone ? std::optional<BoneId>(bone->id) : std::nullopt;
    c.doc.editor.selectBone(id);
    return {{"selectedBoneId", orNull(id)}};
}

Json selectMultiple(C& c, const Json& p) {
    const std::vector<BoneId> ids = c.boneList(p);
    // The list and the single selected bone are written in one change, so they agree at the moment
    // the store reports it. The last id becomes the single one: 3, 7, 5 selects 5. An empty list
    // clears both.
    c.doc.editor.set([&](EditorState& s) {
        s.selectedBoneIds = ids;
        s.selectedBoneId = ids.empty() ? std::nullopt : std::optional<BoneId>(ids.back());
    });
    return {{"selectedBoneId", ids.empty() ? Json(nullptr) : Json(ids.back())}, {"selectedBoneIds", ids}};
}

// The camera commands answer with this after their write, so the caller sees the values the store
// kept, not the ones it asked for.
Json cameraState(const C& c) {
    const CameraState& cam = c.doc.camera.state();
    return {{"x", cam.x}, {"y", cam.y}, {"zoom", cam.zoom}};
}

Json setCamera(C& c, const Json& p) {
    const auto x = C::number(p, "x");
    const auto y = C::number(p, "y");
    const auto zoom = C::clampedNumber(p, "zoom");
    // Only the members given are changed: {"zoom": 2} leaves x and y where they are. The zoom is
    // held between kMinZoom and kMaxZoom rather than refused when it lies outside.
    c.doc.camera.set([&](CameraState& s) {
        if (x) s.x = *x;
        if (y) s.y = *y;
        if (zoom) s.zoom = std::clamp(*zoom, kMinZoom, kMaxZoom);
    });
    return cameraState(c);
}

Json setBackground(C& c, const Json& p) {
    const auto file = c.media(p, {"path"});
    if (!file) fail("Missing path for set_background (give path, or the image's bytes in data)");
    // The image is decoded before the editor state is touched, so a file that cannot be read as an
    // image leaves the old background in place. The decoded image serves only as this test here;
    // what gets stored is the media itself.
    const auto image = ImageCache::instance().loadNow(file->media);
    if (!image || image->isNull()) fail("Failed to decode image: " + file->path.value_or(file->name));
    c.doc.editor.setBackgroundImage(file->media);
    return {{"path", orNull(file->path)}, {"name", file->name}};
}

// Read after the step has run, so the counts tell how many further undos and redos are left.
Json history(const C& c) {
    return {{"pastCount", c.doc.history.state().past.size()}, {"futureCount", c.doc.history.state().future.size()}};
}

}  // namespace

// The flags separate edits from view changes: the mode and the background are registered as kEdit,
// while tool, selection, display switches, camera and dialogs take no undo step.
void addEditorStateCommands(CommandTable& t) {
    t.add("set_mode", "MCP set_mode:", kEdit, setMode);
    t.add("set_tool", "MCP set_tool:", kTakesNoStep, setTool);
    t.add("select_bone", "MCP select_bone:", kTakesNoStep, selectBone);
    t.add("select_multiple_bones", "MCP select_multiple_bones:", kTakesNoStep, selectMultiple);
    t.add("clear_selection", "MCP clear_selection:", kTakesNoStep, [](C& c, const Json&) {
        c.doc.editor.selectBone(std::nullopt);
        return Json::object();
    });
    t.add("set_onion_skin", "MCP view flags:", kTakesNoStep, [](C& c, const Json& p) {
        c.doc.editor.setOnionSkinEnabled(C::truth(p, "value"));
        // The answer is read back from the store instead of echoing the request, as in the other
        // switches here.
        return Json{{"onionSkinEnabled", c.doc.editor.state().onionSkinEnabled}};
    });
    t.add("set_bone_indicators", "MCP view flags:", kTakesNoStep, [](C& c, const Json& p) {
        c.doc.editor.setShowBoneIndicators(C::truth(p, "value"));
        return Json{{"showBoneIndicators", c.doc.editor.state().showBoneIndicators}};
    });
    t.add("toggle_attachment_drag", "MCP view flags:", kTakesNoStep, [](C& c, const Json& p) {
        c.doc.editor.setAttachmentDragEnabled(C::truth(p, "value"));
        return Json{{"attachmentDragEnabled", c.doc.editor.state().attachmentDragEnabled}};
    });
    t.add("set_camera", "MCP camera:", kTakesNoStep, setCamera);
    t.add("pan_camera", "MCP camera:", kTakesNoStep, [](C& c, const Json& p) {
        // A missing axis counts as 0, so a pan may give x or y alone.
        c.doc.camera.pan(C::number(p, "x").value_or(0), C::number(p, "y").value_or(0));
        return cameraState(c);
    });
    t.add("zoom_camera", "MCP camera:", kTakesNoStep, [](C& c, const Json& p) {
        // A missing factor counts as 1, which leaves the scale unchanged.
        c.doc.camera.zoomBy(C::number(p, "factor").value_or(1));
        return cameraState(c);
    });
    t.add("reset_camera", "MCP camera:", kTakesNoStep, [](C& c, const Json&) {
        c.doc.camera.set([](CameraState& s) {
            s.x = 0;
            s.y = 0;
            s.zoom = 1;
        });
        return cameraState(c);
    });
    t.add("set_background", "MCP background:", kEdit, setBackground);
    t.add("clear_background", "MCP background:", kEdit, [](C& c, const Json&) {
        // An empty Blob stands for having no background, and the answer shows it as null.
        c.doc.editor.setBackgroundImage(Blob());
        return Json{{"backgroundImage", nullptr}};
    });
    t.add("set_help_dialog", "MCP project state:", kTakesNoStep, [](C& c, const Json& p) {
        // The default passed here is true, so the command without a `value` opens the dialog;
        // closing it needs an explicit false. The project browser below works the same way.
        c.doc.editor.setShowHelpDialog(C::truth(p, "value", true));
        return Json{{"showHelpDialog", c.doc.editor.state().showHelpDialog}};
    });
    t.add("set_project_browser", "MCP project state:", kTakesNoStep, [](C& c, const Json& p) {
        c.doc.editor.setShowProjectBrowser(C::truth(p, "value", true));
        return Json{{"showProjectBrowser", c.doc.editor.state().showProjectBrowser}};
    });
    // With nothing to take back (or to bring back) the command fails: it changed nothing.
    t.add("undo", "MCP history:", kTakesNoStep | kOutsideBatches | kRunsUnheld, [](C& c, const Json&) {
        // The check has to come before the call, since the counts returned afterwards would not
        // tell the caller that nothing was undone.
        if (c.doc.history.state().past.empty()) fail("Nothing to undo: the history holds no step before the present state");
        c.doc.history.undo();
        return history(c);
    });
    t.add("redo", "MCP history:", kTakesNoStep | kOutsideBatches | kRunsUnheld, [](C& c, const Json&) {
        if (c.doc.history.state().future.empty())
            fail("Nothing to redo: no step was undone since the last edit (an edit after an undo drops the steps undone)");
        c.doc.history.redo();
        return history(c);
    });
}

}  // namespace quorvant::mcp
