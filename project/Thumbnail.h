// The project's thumbnail: a small PNG of its active attachments in the saved pose, framed to fit,
// over the background image or the editor's gradient. Packages store it; the project browser shows it.
#pragma once

#include <QByteArray>

#include <vector>

#include "core/Json.h"
#include "core/Records.h"
#include "core/Result.h"

namespace quorvant {

inline constexpr int kThumbnailSize = 384;

// A 384 × 384 PNG of the document's active attachments in its saved pose, framed to fit.
// An image that cannot be decoded is left out of the picture.
Result<QByteArray> renderThumbnail(const Json& document);
// The same from records: `bones` carry the pose to show.
Result<QByteArray> renderThumbnail(std::vector<Bone> bones, const std::vector<Slot>& slots,
                                   const std::vector<Attachment>& attachments, const Blob& backgroundImage);

}  // namespace quorvant
