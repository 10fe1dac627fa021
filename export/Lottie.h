// The Lottie export: the skeleton itself as one self-contained Lottie JSON file that lottie-web,
// the mobile players, rlottie, Skottie and Qt play. Bones become parented null layers, the shown
// attachments image layers (embedded PNG data URLs, each distinct image once), and the keys Lottie
// keyframes with the same easing curves. Clips follow one another on the one timeline, each marked by
// a marker named after it, and each framed as the PNG sequence export frames it at the same size.
//
// Lottie's layer transforms compose fully down the parent chain, while a bone's scale here reaches
// only its children's offsets and its own images, and mirroring follows the sign of the scale
// product. So bone layers carry position and rotation only; an image layer carries its bone's scale;
// and a value that depends on two bones' keys (an offset under a parent whose scale is keyed, an
// image offset whose mirroring flips) is baked per frame, so that every frame a player draws equals
// the editor's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/Result.h"
#include "export/ClipExports.h"

namespace quorvant {

struct LottieOptions {
    int width = 1024;
    int height = 1024;
    std::string name = "animation";
};

// The frames of each clip on the Lottie timeline: clip i covers [start, start + frames). The file plays
// at the first clip's frame rate; a clip with another rate has each of its frames last `step` Lottie
// frames, so that it plays at its own speed. For clips within every export's limits (checkClipsExport).
struct LottieClipSpan {
    std::string name;
    int start = 0;
    int frames = 1;
    double step = 1;
};
std::vector<LottieClipSpan> lottieClipSpans(const std::vector<ClipExport>& clips);

// The Lottie document as JSON text. Fails when an image cannot be decoded.
// `progress` hears the frames posed; answering false stops it with kExportCancelled.
Result<std::string> exportLottie(const std::vector<ClipExport>& clips, const LottieOptions& options,
                                 const ExportProgress& progress = {});
// The same written to an open file; the answer is the bytes written.
Result<std::uint64_t> exportLottie(const std::vector<ClipExport>& clips, const LottieOptions& options, int fd,
                                   const ExportProgress& progress = {});

}  // namespace quorvant
