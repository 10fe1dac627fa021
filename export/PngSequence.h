// The PNG sequence export: every exported frame as a full-size PNG picture (frames/frame_0000.png, …)
// with png-sequence.json describing them, in a ZIP archive or as plain files in a folder.
#pragma once

#include <QByteArray>

#include <optional>
#include <string>

#include "export/Export.h"
#include "project/ZipArchive.h"

namespace quorvant {

// Writes the archive into `sink` (an open file, say). Frames `range` only (their names keep their
// numbers; the fit is still that of the whole animation), when given.
Status exportPngSequence(const ExportInputs& in, ArchiveSink& sink, const ExportProgress& progress = {},
                         const std::optional<FrameRange>& range = std::nullopt);
// The archive's bytes.
Result<QByteArray> exportPngSequence(const ExportInputs& in, const ExportProgress& progress = {},
                                     const std::optional<FrameRange>& range = std::nullopt);
// The same entries as plain files in `folder` (made when missing), each frame written as soon as it is
// encoded. With a range, png-sequence.json describes the frames of every part of the same render
// written into the folder. On any failure, or when stopped, the files and folders it made are removed.
Status exportPngSequenceToFolder(const ExportInputs& in, const std::string& folder, const ExportProgress& progress = {},
                                 const std::optional<FrameRange>& range = std::nullopt);

}  // namespace quorvant
