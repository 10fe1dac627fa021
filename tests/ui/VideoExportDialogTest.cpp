/*
 * Drives the video export dialog through its own controls and checks what it offers, refuses and
 * remembers. The dialogs in a test share nothing but the application's settings: accepting one
 * writes its choices there, and the next one built starts from them. The fixture therefore clears
 * those settings before and after each test, so the first dialog shows the defaults. Each test
 * builds a dialog, looks up its controls, changes them, and reads the outcome from the controls,
 * from options() or from savedVideoOptions().
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QTest>

#include "WindowTest.h"
#include "ui/VideoExportDialog.h"

namespace quorvant {
namespace {

// The dialog's controls, found by name as a person finds them by their labels.
struct Controls {
    // findChild gives null when no child has both that type and that name, so found() tells a
    // renamed control apart from a wrong value before the pointers are used. The dialog owns the
    // controls, so this struct must not outlive it.
    explicit Controls(VideoExportDialog& d)
        : dialog(d), format(d.findChild<QComboBox*>("videoFormat")), width(d.findChild<QSpinBox*>("videoWidth")),
          height(d.findChild<QSpinBox*>("videoHeight")), camera(d.findChild<QRadioButton*>("videoFramingCamera")),
          fit(d.findChild<QRadioButton*>("videoFramingFit")), audio(d.findChild<QCheckBox*>("videoAudio")),
          audioNote(d.findChild<QLabel*>("videoAudioNote")), problem(d.findChild<QLabel*>("videoProblem")),
          ok(d.findChild<QPushButton*>("videoOk")), cancel(d.findChild<QPushButton*>("videoCancel")) {}
    bool found() const { return format && width && height && camera && fit && audio && audioNote && problem && ok && cancel; }
    // The whole label must match, so "WebM" does not pick "WebM with transparency". A failed
    // ASSERT here returns from this helper only: the calling test carries on with the format
    // unchanged.
    void choose(const char* formatLabel) {
        const int index = format->findText(formatLabel);
        ASSERT_GE(index, 0) << formatLabel;
        format->setCurrentIndex(index);
    }

    VideoExportDialog& dialog;
    QComboBox* format;
    QSpinBox* width;
    QSpinBox* height;
    QRadioButton* camera;
    QRadioButton* fit;
    QCheckBox* audio;
    QLabel* audioNote;
    QLabel* problem;
    QPushButton* ok;
    QPushButton* cancel;
};

class VideoExportDialogTest : public ::testing::Test {
protected:
    test::FreshSettings before;  // no choices left by an earlier test
    // Leaves no accepted choices behind for tests that use the same settings without clearing them
    // first.
    ~VideoExportDialogTest() override { QSettings("Quorvant", "Quorvant").clear(); }
};

// The inner blocks destroy each dialog before the next is built, so a value seen again can only
// have come through the settings.
TEST_F(VideoExportDialogTest, TheLastChoicesAcceptedAreShownNextTime) {
    {
        VideoExportDialog dialog(true);
        Controls c(dialog);
        ASSERT_TRUE(c.found());
        EXPECT_EQ(c.format->currentText(), "WebM");
        EXPECT_EQ(c.width->value(), 1920);
        EXPECT_EQ(c.height->value(), 1080);
        EXPECT_TRUE(c.camera->isChecked());
        EXPECT_TRUE(c.audio->isChecked());
        EXPECT_EQ(c.format->count(), 4);
        EXPECT_EQ(c.width->minimum(), 64);
        EXPECT_EQ(c.width->maximum(), 4096);
        // show() returns at once, unlike exec(), so the test itself can click and then read
        // result().
        dialog.show();
        // On a 1280 × 720 screen, window frame included.
        EXPECT_LE(dialog.sizeHint().width(), 1200);
        EXPECT_LE(dialog.sizeHint().height(), 600);
        c.choose("MP4 (H.264)");
        c.width->setValue(1280);
        c.height->setValue(720);
        QTest::mouseClick(c.fit, Qt::LeftButton);
        // The box starts checked, so one click turns the sound off.
        QTest::mouseClick(c.audio, Qt::LeftButton);
        QTest::mouseClick(c.ok, Qt::LeftButton);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        const VideoOptions chosen = dialog.options();
        EXPECT_EQ(chosen.format, VideoFormat::Mp4);
        EXPECT_EQ(chosen.width, 1280);
        EXPECT_EQ(chosen.height, 720);
        EXPECT_TRUE(chosen.fit);
        EXPECT_FALSE(chosen.audio);
    }
    {
        VideoExportDialog dialog(true);
        Controls c(dialog);
        ASSERT_TRUE(c.found());
        EXPECT_EQ(c.format->currentText(), "MP4 (H.264)");
        EXPECT_EQ(c.width->value(), 1280);
        EXPECT_EQ(c.height->value(), 720);
        EXPECT_TRUE(c.fit->isChecked());
        EXPECT_FALSE(c.audio->isChecked());
        // Changed, then cancelled: the choices kept are still the accepted ones.
        dialog.show();
        c.choose("GIF");
        c.width->setValue(300);
        QTest::mouseClick(c.camera, Qt::LeftButton);
        QTest::mouseClick(c.cancel, Qt::LeftButton);
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
    // Never shown: building the dialog is enough to fill its controls. The cancelled GIF and width
    // of 300 must not appear here.
    VideoExportDialog dialog(true);
    Controls c(dialog);
    EXPECT_EQ(c.format->currentText(), "MP4 (H.264)");
    EXPECT_EQ(c.width->value(), 1280);
    EXPECT_TRUE(c.fit->isChecked());
    EXPECT_EQ(savedVideoOptions().format, VideoFormat::Mp4);
}

TEST_F(VideoExportDialogTest, TheSoundBoxIsOffAndSaysWhyWithoutAudioOrForAGif) {
    {
        VideoExportDialog dialog(false);
        Controls c(dialog);
        ASSERT_TRUE(c.found());
        // isVisible() is false for any child of a hidden window, so the note can be checked only
        // once the dialog is shown.
        dialog.show();
        EXPECT_FALSE(c.audio->isEnabled());
        EXPECT_FALSE(c.audio->isChecked());
        EXPECT_TRUE(c.audioNote->isVisible());
        EXPECT_TRUE(c.audioNote->text().contains("no audio track")) << c.audioNote->text().toStdString();
        EXPECT_FALSE(dialog.options().audio);
    }
    VideoExportDialog dialog(true);
    Controls c(dialog);
    ASSERT_TRUE(c.found());
    dialog.show();
    EXPECT_TRUE(c.audio->isEnabled());
    EXPECT_TRUE(c.audio->isChecked());
    EXPECT_FALSE(c.audioNote->isVisible());
    EXPECT_TRUE(dialog.options().audio);
    c.choose("GIF");
    EXPECT_FALSE(c.audio->isEnabled());
    EXPECT_FALSE(c.audio->isChecked());
    EXPECT_TRUE(c.audioNote->isVisible());
    EXPECT_TRUE(c.audioNote->text().contains("GIF")) << c.audioNote->text().toStdString();
    EXPECT_FALSE(dialog.options().audio) << "a GIF carries no sound";
    c.choose("WebM with transparency");
    EXPECT_TRUE(c.audio->isEnabled());
    EXPECT_TRUE(c.audio->isChecked()) << "the wish for sound comes back with a format that has it";
    // Accepted as a GIF, the wish for sound is still kept for the next video with sound.
    c.choose("GIF");
    QTest::mouseClick(c.ok, Qt::LeftButton);
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    // The GIF was accepted with the box unchecked, yet MP4 brings the check back here, so what is
    // saved is the wish and not the box's state at that moment.
    VideoExportDialog next(true);
    Controls n(next);
    EXPECT_EQ(n.format->currentText(), "GIF");
    EXPECT_FALSE(n.audio->isEnabled());
    n.choose("MP4 (H.264)");
    EXPECT_TRUE(n.audio->isChecked());
}

// MP4 refuses odd sizes (the file is the size typed or none): OK is unavailable and the dialog says why.
TEST_F(VideoExportDialogTest, Mp4RefusesAnOddSizeAndSaysWhy) {
    VideoExportDialog dialog(true);
    Controls c(dialog);
    ASSERT_TRUE(c.found());
    dialog.show();
    c.choose("MP4 (H.264)");
    // The default 1920 × 1080 is even both ways, so MP4 accepts it as it stands.
    EXPECT_TRUE(c.ok->isEnabled());
    EXPECT_FALSE(c.problem->isVisible());
    c.width->setValue(1281);
    EXPECT_FALSE(c.ok->isEnabled());
    EXPECT_TRUE(c.problem->isVisible());
    EXPECT_TRUE(c.problem->text().contains("even")) << c.problem->text().toStdString();
    EXPECT_TRUE(c.problem->text().contains("1281")) << c.problem->text().toStdString();
    // Calling accept() goes past the disabled button, so the dialog has to check the size there
    // too.
    dialog.accept();  // as Enter would
    EXPECT_TRUE(dialog.isVisible()) << "not accepted with an odd size";
    // With cleared settings, 1920 is the default width; 1281 here would mean the refused size was
    // stored.
    EXPECT_EQ(savedVideoOptions().width, 1920) << "nothing saved";
    // The width is even again, so the odd height of 721 alone must keep OK unavailable.
    c.width->setValue(1280);
    c.height->setValue(721);
    EXPECT_FALSE(c.ok->isEnabled());
    EXPECT_TRUE(c.problem->text().contains("721")) << c.problem->text().toStdString();
    c.height->setValue(720);
    EXPECT_TRUE(c.ok->isEnabled());
    EXPECT_FALSE(c.problem->isVisible());
    QTest::mouseClick(c.ok, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(savedVideoOptions().height, 720);
}

}  // namespace
}  // namespace quorvant
