// `quorvant export spritesheet|png|video PROJECT -o OUT [--size WxH] [--background] [--frames A-B]`:
// the editor's exports on the command line, through the same code.
#pragma once

#include <QStringList>

namespace quorvant {

// The exit code: 0 when OUT is complete, 1 on an export failure, 2 on wrong arguments (OUT the project
// itself, or named as another kind of file, included), 130 when stopped with Ctrl+C (nothing is left at
// OUT then).
int runExportCommand(const QStringList& arguments);

}  // namespace quorvant
