/*
 * Paints the timeline picture and holds the frame-to-pixel maths behind it. drawTimeline builds
 * one TimelineGeometry from its inputs and takes the spacing, the key columns and the row tops
 * from it, so a pointer position resolved with the same zoom and scroll lands on what was drawn.
 * fittedSpacing and smallestSpacing bound frameSpacing, which xOfFrame, frameAtX and contentWidth
 * build on. Painting runs back to front: the rows come first, the fixed band then covers rows
 * scrolled under it, and the guides and the playhead go on top.
 */
#include "timeline/TimelineDrawing.h"

#include <QPainterPath>
#include <QPolygonF>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>

#include "render/Paint.h"

namespace quorvant {

namespace {

const QColor kPanel("#13131a");
const QColor kPanel2("#1a1a26");
const QColor kAccent("#7c3aed");
constexpr int kKeySprite = 2;

bool contains(const std::vector<BoneId>& ids, BoneId id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

// A 10 × 10 square turned 45° (corners 5·√2 from the centre); a selected key is outlined.
void paintDiamond(QPainter& p, QPointF c, const QColor& fill, bool outlined) {
    const double r = 5 * std::numbers::sqrt2;
    const QPolygonF diamond{{c.x(), c.y() - r}, {c.x() + r, c.y()}, {c.x(), c.y() + r}, {c.x() - r, c.y()}};
    p.setBrush(fill);
    p.setPen(outlined ? canvasPen(QColor("#f5f3ff"), 1.5) : QPen(Qt::NoPen));
    p.drawPolygon(diamond);
}

}  // namespace

double TimelineGeometry::fittedSpacing() const {
    // Without frames there is nothing to divide by, so the minimum spacing stands in.
    if (duration <= 0) return kMinFrameSpacing;
    // At width 800, 60 frames get (800 - 120 - 50) / 60 = 10.5 px each. 100 frames would get 6.3
    // px and are held at 8, which makes the content wider than the view.
    return std::max(kMinFrameSpacing, (width - kLabelWidth - kRightMargin) / duration);
}

double TimelineGeometry::smallestSpacing() const {
    if (duration <= 0) return kMinFrameSpacing;
    const double all = (width - kLabelWidth - kRightMargin) / duration;  // every frame in view
    // With 100 frames at width 800 zooming out may go from 8 down to 6.3 px; with 60 frames both
    // bounds are 10.5, so it stops at once. A very long clip, or a width too small for the
    // margins, ends at 0.5, which keeps the spacing positive for the divisions by it.
    return std::clamp(all, 0.5, fittedSpacing());
}

double TimelineGeometry::frameSpacing() const {
    // A NaN zoom would pass through std::clamp unchanged and spoil every position, so a zoom that
    // is not finite counts as 1.
    const double zoomed = fittedSpacing() * (std::isfinite(zoom) ? zoom : 1);
    return std::clamp(zoomed, smallestSpacing(), fittedSpacing() * kMaxTimelineZoom);
}

double TimelineGeometry::xOfFrame(double frame) const { return kLabelWidth + frame * frameSpacing() - scrollX; }

int TimelineGeometry::frameAtX(double x) const {
    // The inverse of xOfFrame, rounded to the nearest frame: at 10.5 px per frame and no scroll, x
    // = 230 gives 10.48 and so frame 10, x = 231 gives 10.57 and so frame 11. The clamp turns the
    // label column into frame 0 and everything past the end into the last frame, which is
    // `duration` itself.
    const double f = std::clamp((x + scrollX - kLabelWidth) / frameSpacing(), 0.0, static_cast<double>(std::max(0, duration)));
    return static_cast<int>(std::floor(f + 0.5));
}

double TimelineGeometry::rowTop(int index) const { return headerHeight() + kRowHeight * index - scrollY; }

std::optional<int> TimelineGeometry::rowAtY(double y, int rowCount) const {
    if (y < headerHeight()) return std::nullopt;  // the ruler and the audio lane lie over the rows
    const double index = std::floor((y + scrollY - headerHeight()) / kRowHeight);
    // Written as a negation so that NaN is refused too; converting it to int below would be
    // undefined.
    if (!(index >= 0) || index >= rowCount) return std::nullopt;
    return static_cast<int>(index);
}

// 20 and 56 are the ruler's height and the ruler plus the lane, so they have to move with those
// constants. Both ends count as inside, and y = 56 is also the first y that rowAtY accepts.
bool TimelineGeometry::inAudioBand(double y) const { return audio && y >= 20 && y <= 56; }

double TimelineGeometry::height(int rowCount) const { return headerHeight() + kRowHeight * rowCount; }

double TimelineGeometry::contentWidth() const { return kLabelWidth + std::max(0, duration) * frameSpacing() + kRightMargin; }

// An absent easing compares unequal to every name and so gets the last colour, the same as an
// unknown one.
QColor easingColor(const std::optional<std::string>& easing) {
    if (easing == "easeIn") return QColor("#60a5fa");
    if (easing == "easeOut") return QColor("#34d399");
    if (easing == "easeInOut") return QColor("#f472b6");
    if (easing == "stepped") return QColor("#94a3b8");
    if (easing == "bezier") return QColor("#22d3ee");
    return QColor("#f59e0b");
}

std::vector<double> computePeaks(const std::vector<float>& samples, int buckets) {
    std::vector<double> peaks;
    if (samples.empty() || buckets <= 0) return peaks;
    const std::size_t count = samples.size();
    // With fewer samples than buckets the size stays 1: 100 samples in 240 buckets fill the first
    // 100, and the rest begin past the end, run no loop and stay 0.
    const std::size_t size = std::max<std::size_t>(1, count / static_cast<std::size_t>(buckets));
    peaks.assign(static_cast<std::size_t>(buckets), 0.0);
    double largest = 0;
    for (std::size_t i = 0; i < peaks.size(); ++i) {
        const std::size_t begin = i * size;
        const std::size_t end = std::min(count, begin + size);
        double peak = 0;
        // `peak` has to be the first argument: std::max then keeps it when the sample is NaN.
        for (std::size_t k = begin; k < end; ++k) peak = std::max(peak, static_cast<double>(std::fabs(samples[k])));
        peaks[i] = peak;
        largest = std::max(largest, peak);
    }
    // The lower limit keeps silence at 0 instead of dividing 0 by 0. Below it the largest peak
    // stays under 1: 0.00005 becomes 0.5.
    const double scale = largest < 0.0001 ? 0.0001 : largest;
    for (double& p : peaks) p /= scale;
    return peaks;
}

void drawTimeline(QPainter& p, const TimelineInputs& in) {
    const double W = in.width;
    const double H = in.height;
    const int D = in.duration;
    const TimelineGeometry g{W, D, in.audio.enabled, in.zoom, in.scrollX, in.scrollY};
    const double s = g.frameSpacing();
    const double header = g.headerHeight();
    // Frames scrolled to the left slide under the label column; unscrolled, a key or the playhead at
    // frame 0 still shows whole across the column's edge.
    const double frameLeft = kLabelWidth - 8 + std::clamp(in.scrollX, 0.0, 8.0);
    // The frames' clip starts at x = 112 when unscrolled and at 120, the column's edge, from a
    // scroll of 8 px on.
    const QRectF frameArea(frameLeft, 0, std::max(0.0, W - frameLeft), H);

    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // 1. Background. The whole surface is filled first: rows are drawn with see-through colours, and
    // nothing of an earlier picture may show through them.
    p.fillRect(QRectF(0, 0, W, H), kPanel);

    // 2. Bone rows, under the fixed band at the top.
    const QFont nameFont = monoFont(10);
    // A set, because every visible key is looked up in it.
    std::set<std::pair<BoneId, int>> selected;
    for (const KeyRef& k : in.selectedKeys) selected.emplace(k.boneId, k.frame);
    p.save();
    p.setClipRect(QRectF(0, header, W, std::max(0.0, H - header)));
    // Scrolled by 70 px, the first row is floor(70 / 28) = 2. Its top lies 14 px above the band's
    // lower edge, and the clip cuts that part off.
    const int firstRow = std::max(0, static_cast<int>(std::floor(in.scrollY / kRowHeight)));
    for (std::size_t i = static_cast<std::size_t>(firstRow); i < in.bones.size(); ++i) {
        const Bone& bone = in.bones[i];
        const double y = g.rowTop(static_cast<int>(i));
        if (y > H) break;
        const bool boneSelected = contains(in.selectedBoneIds, bone.id) || in.selectedBoneId == bone.id;
        if (boneSelected) p.fillRect(QRectF(0, y, W, kRowHeight), rgba(124, 58, 237, 0.15));
        else if (i % 2 == 1) p.fillRect(QRectF(0, y, W, kRowHeight), QColor("#111119"));  // even rows: the background
        if (auto keys = in.keyframes.find(bone.id); keys != in.keyframes.end() && keys->second) {
            p.save();
            // setClipRect replaces the clip in force rather than narrowing it, so the area under
            // the band is intersected in again. The restore after the keys brings back the wider
            // clip that the bone's name needs.
            p.setClipRect(frameArea.intersected(QRectF(0, header, W, std::max(0.0, H - header))));
            // Only the keys in view are looked at: a long timeline scrolled far keeps its cost.
            const auto& frames = *keys->second;
            // The 10 px of slack take in a key whose centre is outside the clip but whose corner,
            // about 7 px out, still reaches into it. With s = 10.5 and a scroll of 500 the search
            // starts at floor((120 - 10 + 500 - 120) / 10.5) = 46. The break below leaves the same
            // slack on the right.
            const int fromFrame = static_cast<int>(std::floor((frameLeft - 10 + in.scrollX - kLabelWidth) / s));
            for (auto it = frames.lower_bound(fromFrame); it != frames.end(); ++it) {
                const auto& [frame, key] = *it;
                const double cx = g.xOfFrame(frame);
                if (cx > W + 10) break;
                const bool isSelected = selected.contains({bone.id, frame});
                // Thousands of keys share a handful of looks: each is painted once and blitted.
                const QColor fill = isSelected ? kAccent : easingColor(key.easing);
                // The colour sits above one bit for the outline, so different looks never share a
                // number; 64 bits, since the colour alone fills 32. Anything else that came to
                // change the diamond's appearance would have to go into this number as well.
                const quint64 look = (static_cast<quint64>(fill.rgba()) << 1) | (isSelected ? 1 : 0);
                drawSprite(p, QPointF(cx, y + 14), 9, kKeySprite, look,
                           [&](QPainter& sp, QPointF at) { paintDiamond(sp, at, fill, isSelected); });
            }
            p.restore();
        }
        p.setFont(nameFont);
        p.setPen(boneSelected ? QColor("#a855f7") : QColor("#94a3b8"));
        p.drawText(QPointF(8, y + 18), QString::fromStdString(bone.name));
        p.fillRect(QRectF(0, y, 3, kRowHeight), skinColor(in.skins, bone.skinId, kAccent));
        drawHorizontalLine(p, 0, W, y + kRowHeight, 1, rgba(42, 42, 61, 0.5));
    }
    p.restore();

    // 3. The fixed band: the ruler and its ticks.
    p.fillRect(QRectF(0, 0, W, header), kPanel);
    p.fillRect(QRectF(kLabelWidth, 0, W - kLabelWidth, kRulerHeight), kPanel2);
    p.save();
    p.setClipRect(QRectF(kLabelWidth, 0, std::max(0.0, W - kLabelWidth), kRulerHeight));
    p.setFont(monoFont(9));
    const QPen major = canvasPen(rgba(255, 255, 255, 0.3), 1);
    const QPen middle = canvasPen(rgba(255, 255, 255, 0.15), 1);
    const QPen minor = canvasPen(rgba(255, 255, 255, 0.05), 1);
    // Numbers every 10 frames, or every 50 or 100 when frames lie too close for that.
    const int labelEvery = s * 10 >= 30 ? 10 : s * 50 >= 30 ? 50 : 100;
    const int firstTick = std::max(0, static_cast<int>(std::floor((in.scrollX) / s)));
    for (int t = firstTick; t <= D; ++t) {
        const double x = g.xOfFrame(t);
        if (x > W + 1) break;  // the rest lies past the right edge
        if (t % 10 == 0) {
            p.setPen(major);
            p.drawLine(QPointF(x, 0), QPointF(x, 20));
            // At 2 px per frame ten frames take only 20 px, so numbers come every 50; at 0.5 px
            // even 50 frames take 25 px and they come every 100.
            if (x < W && t % labelEvery == 0) {
                p.setPen(rgba(255, 255, 255, 0.4));
                p.drawText(QPointF(x + 2, 14), QString::number(t));
            }
        } else if (t % 5 == 0) {
            if (s < 2) continue;  // too dense to read: the tens carry the ruler
            p.setPen(middle);
            p.drawLine(QPointF(x, 6), QPointF(x, 20));
        } else {
            if (s < 4) continue;
            p.setPen(minor);
            p.drawLine(QPointF(x, 12), QPointF(x, 20));
        }
    }
    p.restore();

    // 4. Audio lane.
    if (in.audio.enabled) {
        const double L = W - kLabelWidth;
        const int o = in.audio.offsetFrames;
        const int n = in.audio.audioDurationFrames;
        p.fillRect(QRectF(0, 20, W, 36), rgba(124, 58, 237, 0.12));
        p.setFont(monoFont(10));
        p.setPen(QColor("#c4b5fd"));
        p.drawText(QPointF(8, 34), QStringLiteral("Audio"));
        p.setFont(monoFont(9));
        p.setPen(kAccent);
        p.drawText(QPointF(8, 46), in.audio.name ? QString::fromStdString(*in.audio.name) : QStringLiteral("Track"));
        const QRectF strip(kLabelWidth, 24, L, 28);
        p.fillRect(strip, rgba(124, 58, 237, 0.18));
        const auto& peaks = in.audio.waveformPeaks;
        p.save();
        p.setClipRect(strip);
        // In 64 bits: the offset may be anywhere in the int range.
        const long long offset = o;
        // Two peaks are the least that can be spread out, because the step below divides by their
        // count less one. The last test skips a wave with no part between frame 0 and the end,
        // such as offset -30 with 20 frames.
        if (n > 0 && peaks.size() >= 2 && std::min<long long>(D, offset + n) > std::max(0LL, offset)) {
            QPainterPath wave;
            const double last = static_cast<double>(peaks.size() - 1);
            for (std::size_t k = 0; k < peaks.size(); ++k) {
                // The first peak lies on the offset and the last on offset + n: with offset 10 and
                // 48 frames they are at frames 10 and 58.
                const double x = g.xOfFrame(o + (k / last) * n);
                const double a = std::isfinite(peaks[k]) ? std::clamp(peaks[k], 0.0, 1.0) : 0.0;
                // 38 is the middle of the strip (24 + 14), and a full peak of 11 leaves 3 px free
                // above and below.
                wave.moveTo(x, 38 - 11 * a);
                wave.lineTo(x, 38 + 11 * a);
            }
            p.setPen(canvasPen(QColor("#c084fc"), 1));
            p.drawPath(wave);
        }
        const double x0 = g.xOfFrame(o);
        p.setPen(canvasPen(kAccent, 2));
        p.drawLine(QPointF(x0, 22), QPointF(x0, 54));
        // The tint ends with the audio or the timeline, whichever comes first: with D = 60, an
        // offset of 50 and 48 frames it covers 10 frames. An offset past the end gives 0 and no
        // tint.
        const double x1 = x0 + static_cast<double>(std::max(0LL, std::min<long long>(static_cast<long long>(D) - o, n))) * s;
        if (x1 > x0) p.fillRect(QRectF(x0, 24, x1 - x0, 28), rgba(124, 58, 237, 0.1));
        p.restore();
        drawHorizontalLine(p, 0, W, 56, 1, rgba(42, 42, 61, 0.5));
    }
    p.setBrush(Qt::NoBrush);

    // 5. Label column edge.
    drawVerticalLine(p, kLabelWidth, 0, H, 1, QColor("#2a2a3d"));

    // 6. Guides at the selected keys' frames, and 7. the playhead, over the frames only.
    p.save();
    p.setClipRect(frameArea);
    // Keys of several bones on one frame share a single guide; the see-through colour would grow
    // stronger with each line drawn over another.
    std::set<int> guideFrames;
    for (const KeyRef& k : in.selectedKeys) guideFrames.insert(k.frame);
    for (int f : guideFrames) drawVerticalLine(p, g.xOfFrame(f), 0, H, 1, rgba(124, 58, 237, 0.45));
    const double x = g.xOfFrame(in.frame);
    drawVerticalLine(p, x, 0, H, 2, kAccent);
    p.setPen(Qt::NoPen);
    p.setBrush(kAccent);
    p.drawPolygon(QPolygonF{{x - 6, 0}, {x + 6, 0}, {x, 10}});
    p.restore();
    p.restore();
}

}  // namespace quorvant
