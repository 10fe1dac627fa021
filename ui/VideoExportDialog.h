// File ▸ Export Video's choices: the format, the frame size, the framing (through the camera, or the
// whole animation fitted as the PNG sequence frames it) and whether the clip's preview audio goes in.
// The last choices accepted are kept in the settings and offered again next time, in this run and the
// next.
#pragma once

#include <QDialog>

#include <optional>

#include "export/Video.h"

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QRadioButton;
class QSpinBox;

namespace quorvant {

inline constexpr int kVideoMinSide = 64;
inline constexpr int kVideoMaxSide = kMaxFrameSide;

// The choices last accepted in the dialog (the defaults when there are none, or when they are damaged).
VideoOptions savedVideoOptions();
void saveVideoOptions(const VideoOptions& options);

class VideoExportDialog : public QDialog {
    Q_OBJECT
public:
    // Shows the saved choices. `hasAudio`: whether the clip being exported has a preview audio track.
    explicit VideoExportDialog(bool hasAudio, QWidget* parent = nullptr);

    // The choices as the controls show them; no audio when the sound box is off or disabled.
    VideoOptions options() const;

    // Runs the dialog modally: the choices accepted (and saved), or nothing when cancelled.
    static std::optional<VideoOptions> ask(QWidget* parent, bool hasAudio);

    void accept() override;  // refused while the choices cannot be encoded; saves them otherwise

private:
    void showOptions(const VideoOptions& options);
    void refresh();  // the sound box and the size problem follow the other controls
    void fitHeight();

    bool hasAudio_;
    // What the sound box says while it can be used; kept while it is disabled for a GIF or a clip
    // without audio, so the choice comes back with a format or clip that has sound.
    bool wantAudio_ = true;
    QComboBox* format_;
    QLabel* formatNote_;
    QSpinBox* width_;
    QSpinBox* height_;
    QLabel* sizeProblem_;
    QRadioButton* camera_;
    QRadioButton* fit_;
    QCheckBox* audio_;
    QLabel* audioNote_;
    QDialogButtonBox* buttons_;
};

}  // namespace quorvant
