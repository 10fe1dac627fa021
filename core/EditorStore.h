// The editor's working state that is not animation data (tool, mode, selection, display switches,
// background image, open file) and the camera that maps world to screen coordinates.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/Pose.h"
#include "core/Records.h"
#include "core/Store.h"

namespace quorvant {

struct EditorState {
    std::string tool = "pose";   // "pose", "bone", "move", "rotate" or "scale"
    std::string mode = "setup";  // "setup" or "animate"
    // Null exactly when selectedBoneIds is empty; otherwise its last entry.
    std::optional<BoneId> selectedBoneId;
    std::vector<BoneId> selectedBoneIds;
    int playbackRangeStart = 0;
    std::optional<int> playbackRangeEnd;
    bool showHelpDialog = false;
    bool showProjectBrowser = false;
    bool showBoneIndicators = true;  // the bones' shapes, joints and links ("Show Bones")
    bool showBoneNames = false;      // every bone's name, not only the selection's and the hovered one's
    bool onionSkinEnabled = false;
    bool attachmentDragEnabled = false;
    Blob backgroundImage;  // data URL or null
    std::optional<std::string> currentProjectPath;
};

class EditorStore : public Store<EditorState> {
public:
    void setTool(const std::string& tool);
    void setMode(const std::string& mode);
    void selectBone(std::optional<BoneId> id);
    void toggleBoneSelection(BoneId id);
    void setPlaybackRange(double start, std::optional<double> end);
    void setShowHelpDialog(bool show);
    void setShowProjectBrowser(bool show);
    void setShowBoneIndicators(bool show);
    void setShowBoneNames(bool show);
    void setOnionSkinEnabled(bool enabled);
    void toggleOnionSkin();
    void setAttachmentDragEnabled(bool enabled);
    void setBackgroundImage(Blob dataUrl);
    void setCurrentProjectPath(std::optional<std::string> path);

protected:
    // Dragging an image is turned on for the selected bone's image: choosing another bone (or none),
    // by any route, turns it off, so that it never moves an image the user did not pick.
    void keepRules(EditorState& next, const EditorState& previous) const override;
};

inline constexpr double kMinZoom = 0.1;
inline constexpr double kMaxZoom = 10.0;

struct CameraState {
    double x = 0;  // world point at the centre of the drawing surface
    double y = 0;
    double zoom = 1;  // screen pixels per world unit
    int canvasWidth = 800;
    int canvasHeight = 600;

    Point worldToScreen(double wx, double wy) const;
    Point screenToWorld(double sx, double sy) const;
};

class CameraStore : public Store<CameraState> {
public:
    void setCanvasSize(int width, int height);
    // Moves the scene with a pointer drag of (dx, dy) screen pixels.
    void pan(double dx, double dy);
    // Zooms about the centre of the surface, keeping the zoom within 0.1..10.
    void zoomBy(double factor);
    // Centres the view on the world box and zooms so that it fills the surface less a margin of
    // `margin` pixels on every side (the zoom kept within 0.1..10). A box that is a line is fitted
    // along its length; a box that is a point is only centred, at the zoom it had.
    void fitView(double left, double top, double right, double bottom, double margin);
    Point worldToScreen(double wx, double wy) const { return state().worldToScreen(wx, wy); }
    Point screenToWorld(double sx, double sy) const { return state().screenToWorld(sx, sy); }
};

// Nearest whole number with halves going up, clamped to the int range (NaN gives 0).
int roundHalfUp(double v);

}  // namespace quorvant
