/*
 * Changes the editor's working state and the camera by passing small edits to the set function of
 * their stores. The selection edits keep selectedBoneId and selectedBoneIds in step, and keepRules
 * compares the new state with the previous one to decide whether image dragging stays on. On the
 * camera side, worldToScreen and screenToWorld undo each other, both reading the centre, zoom and
 * canvas size that pan, zoomBy, fitView and setCanvasSize write.
 */
#include "core/EditorStore.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvant {

// Clamping comes before the cast because converting a double outside the int range is undefined.
// Halves go up below zero too: 2.5 gives 3 and -2.5 gives -2.
int roundHalfUp(double v) {
    if (std::isnan(v)) return 0;
    const double r = std::floor(v + 0.5);
    constexpr double lo = std::numeric_limits<int>::min();
    constexpr double hi = std::numeric_limits<int>::max();
    return static_cast<int>(std::clamp(r, lo, hi));
}

void EditorStore::setTool(const std::string& tool) {
    set([&](EditorState& s) { s.tool = tool; });
}

void EditorStore::setMode(const std::string& mode) {
    set([&](EditorState& s) { s.mode = mode; });
}

void EditorStore::selectBone(std::optional<BoneId> id) {
    set([&](EditorState& s) {
        s.selectedBoneId = id;
        s.selectedBoneIds = id ? std::vector<BoneId>{*id} : std::vector<BoneId>{};
    });
}

void EditorStore::toggleBoneSelection(BoneId id) {
    set([&](EditorState& s) {
        auto it = std::find(s.selectedBoneIds.begin(), s.selectedBoneIds.end(), id);
        if (it == s.selectedBoneIds.end()) {
            s.selectedBoneIds.push_back(id);
            s.selectedBoneId = id;
            return;
        }
        s.selectedBoneIds.erase(it);
        // Only the loss of the primary bone moves the primary: with 3 and 5 selected in that
        // order, dropping 5 makes 3 primary, while dropping 3 leaves 5.
        if (s.selectedBoneId == id) {
            s.selectedBoneId = s.selectedBoneIds.empty() ? std::nullopt : std::optional<BoneId>(s.selectedBoneIds.back());
        }
    });
}

void EditorStore::setPlaybackRange(double start, std::optional<double> end) {
    set([&](EditorState& s) {
        s.playbackRangeStart = std::max(0, roundHalfUp(start));
        s.playbackRangeEnd = end ? std::optional<int>(std::max(0, roundHalfUp(*end))) : std::nullopt;
    });
}

void EditorStore::setShowHelpDialog(bool show) {
    set([&](EditorState& s) { s.showHelpDialog = show; });
}

void EditorStore::setShowProjectBrowser(bool show) {
    set([&](EditorState& s) { s.showProjectBrowser = show; });
}

void EditorStore::setShowBoneIndicators(bool show) {
    set([&](EditorState& s) { s.showBoneIndicators = show; });
}

void EditorStore::setShowBoneNames(bool show) {
    set([&](EditorState& s) { s.showBoneNames = show; });
}

void EditorStore::setOnionSkinEnabled(bool enabled) {
    set([&](EditorState& s) { s.onionSkinEnabled = enabled; });
}

void EditorStore::toggleOnionSkin() {
    set([](EditorState& s) { s.onionSkinEnabled = !s.onionSkinEnabled; });
}

void EditorStore::setAttachmentDragEnabled(bool enabled) {
    set([&](EditorState& s) { s.attachmentDragEnabled = enabled; });
}

void EditorStore::keepRules(EditorState& next, const EditorState& previous) const {
    // Only the primary bone counts, so an edit that both picks another bone and turns dragging on
    // ends with it off.
    if (next.selectedBoneId != previous.selectedBoneId) next.attachmentDragEnabled = false;
}

void EditorStore::setBackgroundImage(Blob dataUrl) {
    set([&](EditorState& s) { s.backgroundImage = std::move(dataUrl); });
}

void EditorStore::setCurrentProjectPath(std::optional<std::string> path) {
    set([&](EditorState& s) { s.currentProjectPath = std::move(path); });
}

Point CameraState::worldToScreen(double wx, double wy) const {
    return {(wx - x) * zoom + canvasWidth / 2.0, (wy - y) * zoom + canvasHeight / 2.0};
}

Point CameraState::screenToWorld(double sx, double sy) const {
    return {(sx - canvasWidth / 2.0) / zoom + x, (sy - canvasHeight / 2.0) / zoom + y};
}

void CameraStore::setCanvasSize(int width, int height) {
    set([&](CameraState& s) {
        s.canvasWidth = width;
        s.canvasHeight = height;
    });
}

void CameraStore::pan(double dx, double dy) {
    set([&](CameraState& s) {
        // Screen pixels become world units, and the centre moves against the drag: 30 pixels right
        // at zoom 2 takes x down by 15.
        s.x -= dx / s.zoom;
        s.y -= dy / s.zoom;
    });
}

void CameraStore::zoomBy(double factor) {
    set([&](CameraState& s) {
        const double next = s.zoom * factor;
        // std::clamp would let NaN through, so the old zoom stays then.
        s.zoom = std::isnan(next) ? s.zoom : std::clamp(next, kMinZoom, kMaxZoom);
    });
}

void CameraStore::fitView(double left, double top, double right, double bottom, double margin) {
    if (!std::isfinite(left) || !std::isfinite(top) || !std::isfinite(right) || !std::isfinite(bottom)) return;
    set([&](CameraState& s) {
        s.x = (left + right) / 2;
        s.y = (top + bottom) / 2;
        // A margin wider than half the canvas would leave no room; one pixel keeps the zoom
        // positive.
        const double roomX = std::max(1.0, s.canvasWidth - 2 * margin);
        const double roomY = std::max(1.0, s.canvasHeight - 2 * margin);
        const double width = right - left;
        const double height = bottom - top;
        if (width <= 0 && height <= 0) return;  // a point: only centred
        // In an 800 by 600 canvas with margin 50, a 200 by 100 box allows 3.5 across and 5 down,
        // so 3.5 wins. A side without extent is skipped, which avoids dividing by zero.
        double zoom = kMaxZoom;
        if (width > 0) zoom = std::min(zoom, roomX / width);
        if (height > 0) zoom = std::min(zoom, roomY / height);
        s.zoom = std::clamp(zoom, kMinZoom, kMaxZoom);
    });
}

}  // namespace quorvant
