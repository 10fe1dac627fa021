#include "ui/VideoExportDialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>

#include "project/Settings.h"

namespace quorvant {

namespace {

constexpr const char* kFormatKey = "quorvant:video-export/format";
constexpr const char* kWidthKey = "quorvant:video-export/width";
constexpr const char* kHeightKey = "quorvant:video-export/height";
constexpr const char* kFramingKey = "quorvant:video-export/framing";
constexpr const char* kAudioKey = "quorvant:video-export/audio";

struct FormatInfo {
    VideoFormat format;
    const char* settingsName;  // kept by name, so the setting survives a change in the list's order
    const char* label;
    const char* note;
};
// clang-format off
constexpr FormatInfo kFormats[] = {
    {VideoFormat::WebM, "webm", "WebM", "VP8 video over the background; plays in browsers."},
    {VideoFormat::Mp4, "mp4", "MP4 (H.264)", "Plays almost everywhere; even sizes only."},
    {VideoFormat::Gif, "gif", "GIF", "A looping animation, without sound."},
    {VideoFormat::TransparentWebM, "webm-transparent", "WebM with transparency",
     "VP9 with alpha: the character alone, no background."},
};
// clang-format on

const FormatInfo& formatInfo(VideoFormat format) {
    const auto it = std::find_if(std::begin(kFormats), std::end(kFormats),
                                 [&](const FormatInfo& f) { return f.format == format; });
    return it != std::end(kFormats) ? *it : kFormats[0];
}

// The dialog's own additions to the application's dark style sheet: notes a step dimmer than labels
// yet readable on the dialog's fill (the panels' #64748b hint colour is too faint at this size), the
// size problem in the theme's red, and OK, while refused, drawn as a plain disabled button rather than
// the accent-filled default one with faded text.
constexpr const char* kStyle = R"(
QLabel[note="true"] { color: #94a3b8; font-size: 11px; }
QLabel#videoProblem { color: #ff6467; font-size: 11px; }
QLabel#videoSizeTimes { color: #94a3b8; }
QPushButton#videoOk:disabled { background: #13131a; border-color: #2a2a3d; color: #64748b; }
QRadioButton, QCheckBox { spacing: 6px; }
QRadioButton:disabled, QCheckBox:disabled { color: #64748b; }
)";

QLabel* note(const QString& objectName) {
    auto* label = new QLabel;
    label->setObjectName(objectName);
    label->setProperty("note", true);
    label->setWordWrap(true);
    return label;
}

}  // namespace

VideoOptions savedVideoOptions() {
    const QSettings settings(kSettingsOrganization, kSettingsApplication);
    VideoOptions options;
    const QString format = settings.value(kFormatKey).toString();
    for (const FormatInfo& f : kFormats) {
        if (format == QLatin1String(f.settingsName)) options.format = f.format;
    }
    const auto side = [&](const char* key, int fallback) {
        bool isNumber = false;
        const int value = settings.value(key).toInt(&isNumber);
        return isNumber && value >= kVideoMinSide && value <= kVideoMaxSide ? value : fallback;
    };
    options.width = side(kWidthKey, kVideoWidth);
    options.height = side(kHeightKey, kVideoHeight);
    options.fit = settings.value(kFramingKey).toString() == QLatin1String("fit");
    options.audio = settings.value(kAudioKey, true).toBool();
    return options;
}

void saveVideoOptions(const VideoOptions& options) {
    QSettings settings(kSettingsOrganization, kSettingsApplication);
    settings.setValue(kFormatKey, QString::fromLatin1(formatInfo(options.format).settingsName));
    settings.setValue(kWidthKey, options.width);
    settings.setValue(kHeightKey, options.height);
    settings.setValue(kFramingKey, options.fit ? "fit" : "camera");
    settings.setValue(kAudioKey, options.audio);
}

VideoExportDialog::VideoExportDialog(bool hasAudio, QWidget* parent) : QDialog(parent), hasAudio_(hasAudio) {
    setObjectName("videoExportDialog");
    setWindowTitle("Export Video");
    setStyleSheet(kStyle);

    format_ = new QComboBox;
    format_->setObjectName("videoFormat");
    for (const FormatInfo& f : kFormats) format_->addItem(f.label, static_cast<int>(f.format));
    formatNote_ = note("videoFormatNote");

    const auto sideBox = [](const char* name) {
        auto* box = new QSpinBox;
        box->setObjectName(name);
        box->setRange(kVideoMinSide, kVideoMaxSide);
        box->setSuffix(" px");
        box->setMinimumWidth(96);
        // Typed, or stepped with the arrow keys and the wheel: the style sheet leaves the step buttons
        // as faint marks that read as a drawing fault, and the editor's other number fields have none.
        box->setButtonSymbols(QAbstractSpinBox::NoButtons);
        return box;
    };
    width_ = sideBox("videoWidth");
    height_ = sideBox("videoHeight");
    auto* times = new QLabel("\u00d7");
    times->setObjectName("videoSizeTimes");
    // Odd sizes for MP4 are refused, not rounded: the file is the size typed or none, and the dialog
    // says why OK is unavailable until the size is even.
    sizeProblem_ = new QLabel;
    sizeProblem_->setObjectName("videoProblem");
    sizeProblem_->setWordWrap(true);

    camera_ = new QRadioButton("Camera view");
    camera_->setObjectName("videoFramingCamera");
    fit_ = new QRadioButton("Fit the character");
    fit_->setObjectName("videoFramingFit");
    auto* framing = new QButtonGroup(this);
    framing->addButton(camera_);
    framing->addButton(fit_);
    auto* cameraNote = note("videoFramingCameraNote");
    cameraNote->setText("What the viewport's camera shows.");
    auto* fitNote = note("videoFramingFitNote");
    fitNote->setText("The whole animation fills the frame, as in the PNG sequence.");
    // The notes sit under their buttons' text, not under the round mark.
    const int indent = camera_->style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, camera_) + 6;
    cameraNote->setContentsMargins(indent, 0, 0, 2);
    fitNote->setContentsMargins(indent, 0, 0, 0);

    audio_ = new QCheckBox("Include the preview audio");
    audio_->setObjectName("videoAudio");
    audioNote_ = note("videoAudioNote");

    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons_->setObjectName("videoButtons");
    buttons_->button(QDialogButtonBox::Ok)->setObjectName("videoOk");
    buttons_->button(QDialogButtonBox::Cancel)->setObjectName("videoCancel");
    // Plain text buttons as in the editor's other dialogs, without the style's coloured stock icons.
    for (QAbstractButton* button : buttons_->buttons()) button->setIcon(QIcon());
    connect(buttons_, &QDialogButtonBox::accepted, this, &VideoExportDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &VideoExportDialog::reject);

    auto* sizeRow = new QHBoxLayout;
    sizeRow->setSpacing(6);
    sizeRow->addWidget(width_);
    sizeRow->addWidget(times);
    sizeRow->addWidget(height_);
    sizeRow->addStretch(1);
    auto* sizeColumn = new QVBoxLayout;
    sizeColumn->setSpacing(4);
    sizeColumn->addLayout(sizeRow);
    sizeColumn->addWidget(sizeProblem_);
    auto* formatColumn = new QVBoxLayout;
    formatColumn->setSpacing(4);
    formatColumn->addWidget(format_);
    formatColumn->addWidget(formatNote_);
    // The buttons keep their own width: a click beside their text, in a stretched row, would do nothing.
    auto* framingColumn = new QVBoxLayout;
    framingColumn->setSpacing(4);
    framingColumn->addWidget(camera_, 0, Qt::AlignLeft);
    framingColumn->addWidget(cameraNote);
    framingColumn->addWidget(fit_, 0, Qt::AlignLeft);
    framingColumn->addWidget(fitNote);
    auto* soundColumn = new QVBoxLayout;
    soundColumn->setSpacing(4);
    soundColumn->addWidget(audio_, 0, Qt::AlignLeft);
    soundColumn->addWidget(audioNote_);

    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignTop);
    form->setFormAlignment(Qt::AlignLeft | Qt::AlignTop);
    form->setHorizontalSpacing(16);
    form->setVerticalSpacing(14);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->addRow("Format", formatColumn);
    form->addRow("Size", sizeColumn);
    form->addRow("Framing", framingColumn);
    form->addRow("Sound", soundColumn);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 18, 20, 16);
    column->setSpacing(18);
    column->addLayout(form);
    column->addWidget(buttons_);
    // Wide enough for each note to stay on one line in the editor's font; far inside a 1280 × 720 screen.
    setMinimumWidth(540);

    showOptions(savedVideoOptions());
    connect(format_, &QComboBox::currentIndexChanged, this, &VideoExportDialog::refresh);
    connect(width_, &QSpinBox::valueChanged, this, &VideoExportDialog::refresh);
    connect(height_, &QSpinBox::valueChanged, this, &VideoExportDialog::refresh);
    connect(audio_, &QCheckBox::toggled, this, [this](bool on) {
        if (audio_->isEnabled()) wantAudio_ = on;
    });
}

void VideoExportDialog::showOptions(const VideoOptions& options) {
    format_->setCurrentIndex(std::max(0, format_->findData(static_cast<int>(options.format))));
    width_->setValue(options.width);
    height_->setValue(options.height);
    (options.fit ? fit_ : camera_)->setChecked(true);
    wantAudio_ = options.audio;
    refresh();
}

VideoOptions VideoExportDialog::options() const {
    VideoOptions options;
    options.format = static_cast<VideoFormat>(format_->currentData().toInt());
    options.width = width_->value();
    options.height = height_->value();
    options.fit = fit_->isChecked();
    options.audio = audio_->isEnabled() && audio_->isChecked();
    return options;
}

void VideoExportDialog::refresh() {
    const VideoOptions chosen = options();
    formatNote_->setText(formatInfo(chosen.format).note);

    const bool gif = chosen.format == VideoFormat::Gif;
    const bool soundPossible = hasAudio_ && !gif;
    {
        const QSignalBlocker quiet(audio_);  // showing "off" while disabled is not the user's choice
        audio_->setEnabled(soundPossible);
        audio_->setChecked(soundPossible && wantAudio_);
    }
    audioNote_->setText(!hasAudio_ ? "This clip has no audio track." : gif ? "A GIF carries no sound." : QString());
    audioNote_->setVisible(!soundPossible);

    QString problem;
    if (chosen.format == VideoFormat::Mp4 && (chosen.width % 2 != 0 || chosen.height % 2 != 0)) {
        const bool oddWidth = chosen.width % 2 != 0, oddHeight = chosen.height % 2 != 0;
        problem =
            oddWidth && oddHeight
                ? QString("MP4 needs even sizes: the width %1 and the height %2 are odd.").arg(chosen.width).arg(chosen.height)
            : oddWidth ? QString("MP4 needs even sizes: the width %1 is odd.").arg(chosen.width)
                       : QString("MP4 needs even sizes: the height %1 is odd.").arg(chosen.height);
    } else if (const auto encoderProblem = videoOptionsProblem(chosen)) {
        problem = QString::fromStdString(*encoderProblem);
    }
    sizeProblem_->setText(problem);
    sizeProblem_->setVisible(!problem.isEmpty());
    buttons_->button(QDialogButtonBox::Ok)->setEnabled(problem.isEmpty());
    fitHeight();
}

void VideoExportDialog::fitHeight() {
    // A window does not take the height its wrapped notes need at its width by itself (Qt sizes it from
    // the notes' one-line hints, and the notes come out cut): give it that height, now and whenever the
    // notes change.
    ensurePolished();  // measured in the style sheet's fonts, as it will be drawn
    QLayout* column = layout();
    column->activate();
    const int w = isVisible() ? std::max(width(), minimumWidth()) : minimumWidth();
    const int needed = column->hasHeightForWidth() ? column->totalHeightForWidth(w) : column->totalSizeHint().height();
    resize(w, std::max(needed, column->totalMinimumSize().height()));
}

void VideoExportDialog::accept() {
    if (!buttons_->button(QDialogButtonBox::Ok)->isEnabled()) return;
    VideoOptions remembered = options();
    remembered.audio = wantAudio_;  // the wish for sound, also when this clip or format has none
    saveVideoOptions(remembered);
    QDialog::accept();
}

std::optional<VideoOptions> VideoExportDialog::ask(QWidget* parent, bool hasAudio) {
    // On the heap, watched: the parent may go away while the dialog's event loop runs. Its parent is the
    // window, not the widget asking: the style sheet's rules for that widget's buttons (the toolbar's
    // flat ones) must not reach the dialog's.
    QPointer<VideoExportDialog> dialog = new VideoExportDialog(hasAudio, parent ? parent->window() : nullptr);
    const int answer = dialog->exec();
    if (!dialog) return std::nullopt;
    std::optional<VideoOptions> chosen;
    if (answer == QDialog::Accepted) chosen = dialog->options();
    delete dialog;
    return chosen;
}

}  // namespace quorvant
