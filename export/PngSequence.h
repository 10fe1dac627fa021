// The PNG sequence export: every exported frame as a full-size PNG picture (frames/frame_0000.png, …)
// with png-sequence.json describing them, in a ZIP archive or as plain files in a folder.
#pragma once

#include <QByteArray>

#include <optional>
#include <string>

#include "export/Export.h"

namespace quorvant {

// The archive's bytes. Frames `range` only (their names keep their numbers; the fit is still that of
// the whole animation), when given.
Result<QByteArray> exportPngSequence(const ExportInputs& in, const ExportProgress& progress = {},
                                     const std::optional<FrameRange>& range = std::nullopt);
// The same entries as plain files in `folder` (made when missing). On any failure, or when stopped,
// the files written are removed again.
Status exportPngSequenceToFolder(const ExportInputs& in, const std::string& folder, const ExportProgress& progress = {},
                                 const std::optional<FrameRange>& range = std::nullopt);

}  // namespace quorvant
