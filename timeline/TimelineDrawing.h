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

// Frames to pixels and back for a surface `width` wide showing `duration` frames.
struct TimelineGeometry {
    double width;
    int duration;
    bool audio;

    double frameSpacing() const;
    double xOfFrame(double frame) const;
    int frameAtX(double x) const;
    double audioLaneHeight() const { return audio ? kAudioLaneHeight : 0; }
    double rowTop(int index) const;
    // The row index at y, when it names one of `rowCount` rows.
    std::optional<int> rowAtY(double y, int rowCount) const;
    bool inAudioBand(double y) const;
    // Surface height for `rowCount` bones.
    double height(int rowCount) const;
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
};

void drawTimeline(QPainter& painter, const TimelineInputs& in);

// The fill colour of a key with this easing; unknown names are linear.
QColor easingColor(const std::optional<std::string>& easing);

// Largest absolute sample of each of `buckets` equal buckets, scaled so the largest peak is 1.
std::vector<double> computePeaks(const std::vector<float>& samples, int buckets);

}  // namespace quorvant
