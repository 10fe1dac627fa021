// The editor's window events: broadcasts without payload between its parts (the command executor
// asks the timeline to step between keys or select the frame's keys; the menu asks for exports).
#pragma once

#include <QObject>

#include "export/ExportTarget.h"

namespace quorvant {

class EditorEvents : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void timelinePrevKey();                      // "quorv:timeline-prev-key"
    void timelineNextKey();                      // "quorv:timeline-next-key"
    void timelineSelectFrameKeys();              // "quorv:timeline-select-frame-keys"
    void fileExport(quorvant::ExportKind kind);  // "quorv:file-export-…", one for each format's menu item
};

}  // namespace quorvant
