// The timeline picture: the frame ruler, the audio lane with its waveform, one row of key diamonds
// per bone, guides at the selected keys' frames and the playhead; plus the frame/pixel geometry that
// drawing and pointer handling share, and the waveform peaks of a sample list.
#pragma once

#include <QPainter>

#include <optional>
#include <string>
#include <vector>

#include "core/AnimationStore.h"
#include "core/Records.h"

namespace quorvant {

inline constexpr double kRulerHeight = 20;
inline constexpr double kRowHeight = 28;
inline constexpr double kAudioLaneHeight = 36;
inline constexpr double kLabelWidth = 120;
inline constexpr double kRightMargin = 50;
inline constexpr double kMinFrameSpacing = 8;
inline constexpr int kWaveformPeaks = 240;

struct KeyRef {
    BoneId boneId = 0;
    int frame = 0;
    bool operator==(const KeyRef&) const = default;
};

struct AudioLane {
    bool enabled = false;
    std::optional<std::string> name;
    int offsetFrames = 0;
    int audioDurationFrames = 0;
    std::vector<double> waveformPeaks;
};

// Zoom factors of the frame spacing: at 1 the frames fill the width (or lie 8 px apart when they
// cannot), and zooming out stops once every frame is in view.
inline constexpr double kMaxTimelineZoom = 16;

// Frames to pixels and back for a view `width` wide showing `duration` frames, zoomed by `zoom` and
// scrolled by `scrollX` and `scrollY` (pixels of the content). The ruler, the audio lane and the label
// column stay where they are; frames and rows move under them.
struct TimelineGeometry {
    double width;
    int duration;
    bool audio;
    double zoom = 1;
    double scrollX = 0;
    double scrollY = 0;

    // Pixels per frame.
    double frameSpacing() const;
    // Pixels per frame at zoom 1, and the smallest spacing zooming out may reach.
    double fittedSpacing() const;
    double smallestSpacing() const;
    double xOfFrame(double frame) const;
    int frameAtX(double x) const;
    double audioLaneHeight() const { return audio ? kAudioLaneHeight : 0; }
    // Height of the fixed band at the top: the ruler and the audio lane.
    double headerHeight() const { return kRulerHeight + audioLaneHeight(); }
    double rowTop(int index) const;
    // The row index at y, when it names one of `rowCount` rows (never under the fixed band).
    std::optional<int> rowAtY(double y, int rowCount) const;
    bool inAudioBand(double y) const;
    // Height of all the content for `rowCount` bones (the band and every row).
    double height(int rowCount) const;
    // Width of all the content: the label column, every frame and the right margin.
    double contentWidth() const;
};

struct TimelineInputs {
    double width = 0;
    double height = 0;
    const std::vector<Bone>& bones;
    const std::vector<Skin>& skins;
    const KeyframeMap& keyframes;
    const std::vector<KeyRef>& selectedKeys;
    int frame = 0;
    int duration = 60;
    std::optional<BoneId> selectedBoneId;
    const std::vector<BoneId>& selectedBoneIds;
    AudioLane audio;
    // The view (TimelineGeometry's zoom and scroll).
    double zoom = 1;
    double scrollX = 0;
    double scrollY = 0;
};

void drawTimeline(QPainter& painter, const TimelineInputs& in);

// The fill colour of a key with this easing; unknown names are linear.
QColor easingColor(const std::optional<std::string>& easing);

// Largest absolute sample of each of `buckets` equal buckets, scaled so the largest peak is 1.
std::vector<double> computePeaks(const std::vector<float>& samples, int buckets);

}  // namespace quorvant
