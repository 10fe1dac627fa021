// Paints onto an offscreen image from a thread of Qt's global thread pool. Qt's raster engine splits
// large blends across that pool unless the painting thread is one of its own; on small machines the
// hand-offs cost several times the blending itself, so whole redraws are painted from a pool thread.
#pragma once

#include <functional>

namespace quorvant {

// Runs `paint` on a global-pool thread and waits for it (inline when already on one). `paint` must
// only paint on images (never on widgets) and must not wait for the calling thread.
void paintOnPoolThread(const std::function<void()>& paint);

}  // namespace quorvant
