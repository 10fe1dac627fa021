#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

#include "../project/TestDoubles.h"
#include "core/Document.h"
#include "ui/MainWindow.h"
#include "ui/TimelinePanel.h"
#include "viewport/DataUrl.h"

namespace quorvant {
namespace {

std::string toneDataUrl(const QTemporaryDir& dir, const QString& name, double seconds) {
    const QString path = dir.filePath(name);
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                            QString("sine=frequency=440:sample_rate=8000:duration=%1").arg(seconds), path});
    EXPECT_TRUE(ffmpeg.waitForFinished(30000));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return encodeDataUrl(file.readAll(), mediaTypeForFileName(name.toStdString()));
}

class TimelinePanelTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    Document doc;
    test::ScriptedDialogs dialogs;
    FileAccess files{dialogs};
    EditorEvents events;
    TimelinePanel panel{doc, files, &events};

    void SetUp() override {
        panel.resize(1200, 180);
        panel.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    }
};

TEST_F(TimelinePanelTest, ControlsFollowTheStores) {
    EXPECT_FALSE(panel.control("key")->isEnabled());
    EXPECT_FALSE(panel.control("first")->isEnabled());
    EXPECT_FALSE(panel.control("easing")->isEnabled());
    EXPECT_FALSE(panel.control("removeAudio")->isEnabled());
    EXPECT_FALSE(panel.control("start")->isVisibleTo(&panel));
    Bone b;
    const BoneId id = doc.skeleton.addBone(b).id;
    doc.editor.selectBone(id);
    EXPECT_TRUE(panel.control("key")->isEnabled());
    QTest::mouseClick(static_cast<QPushButton*>(panel.control("key")), Qt::LeftButton);
    EXPECT_EQ(doc.animation.getKeyframesForBone(id), (std::vector<int>{0}));
    QTest::mouseClick(static_cast<QPushButton*>(panel.control("frameKeys")), Qt::LeftButton);
    EXPECT_TRUE(panel.control("easing")->isEnabled());
}

TEST_F(TimelinePanelTest, FpsAndDurationCommitOnLeavingTheField) {
    auto* fps = static_cast<QLineEdit*>(panel.control("fps"));
    fps->setFocus();
    fps->selectAll();
    QTest::keyClicks(fps, "500");
    QTest::keyClick(fps, Qt::Key_Return);
    EXPECT_EQ(doc.animation.state().fps, 120);
    EXPECT_EQ(fps->text(), "120");
    auto* duration = static_cast<QLineEdit*>(panel.control("duration"));
    duration->setFocus();
    duration->selectAll();
    QTest::keyClicks(duration, "abc");
    QTest::keyClick(duration, Qt::Key_Return);
    EXPECT_EQ(doc.animation.state().duration, 10);
    EXPECT_EQ(doc.history.state().past.size(), 2u);
}

TEST_F(TimelinePanelTest, WaveformDecodesAndAStaleDecodeIsDropped) {
    const std::string first = toneDataUrl(dir, "first.wav", 3.0);
    const std::string second = toneDataUrl(dir, "second.wav", 1.0);
    doc.animation.setAudioTrack(Blob(first), "first.wav");
    doc.animation.setAudioTrack(Blob(second), "second.wav");  // before the first decode reports back
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.audioSeconds() > 0; }, 10000));
    QTest::qWait(300);  // let the first decode finish too
    EXPECT_NEAR(panel.audioSeconds(), 1.0, 0.05);
    EXPECT_TRUE(panel.control("start")->isVisibleTo(&panel));
    doc.animation.clearAudioTrack();
    EXPECT_EQ(panel.audioSeconds(), 0);
}

TEST_F(TimelinePanelTest, PreviewAudioFollowsTheFrameWithoutASoundDevice) {
    doc.animation.setAudioTrack(Blob(toneDataUrl(dir, "three.wav", 3.0)), "three.wav");
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.audioSeconds() > 0; }, 10000));
    PreviewAudio& audio = panel.previewAudio();
    doc.animation.setFrame(24);  // 1 s at 24 fps
    EXPECT_TRUE(QTest::qWaitFor([&] { return std::fabs(audio.position() - 1.0) <= 0.05; }, 3000)) << audio.position();
    doc.animation.setAudioOffsetFrames(12);  // the audio starts at frame 12: frame 24 is 0.5 s in
    EXPECT_TRUE(QTest::qWaitFor([&] { return std::fabs(audio.position() - 0.5) <= 0.05; }, 3000)) << audio.position();
    EXPECT_FALSE(audio.isPlaying());

    doc.editor.setMode("animate");
    doc.animation.play();
    EXPECT_TRUE(QTest::qWaitFor([&] { return audio.isPlaying(); }, 3000));
    doc.animation.stop();
    EXPECT_FALSE(audio.isPlaying());
    doc.animation.setFrame(2);  // before the audio starts: silent, waiting at 0
    EXPECT_TRUE(QTest::qWaitFor([&] { return audio.position() <= 0.05; }, 3000)) << audio.position();
}

TEST_F(TimelinePanelTest, ImportingAudioUsesThePicker) {
    const QString path = dir.filePath("voice.wav");
    toneDataUrl(dir, "voice.wav", 0.5);
    dialogs.answers.push_back(path.toStdString());
    doc.animation.setAudioOffsetFrames(12);
    QTest::mouseClick(static_cast<QPushButton*>(panel.control("importAudio")), Qt::LeftButton);
    EXPECT_EQ(doc.animation.state().audioName, "voice.wav");
    EXPECT_EQ(doc.animation.state().audioOffsetFrames, 0);
    QTest::mouseClick(static_cast<QPushButton*>(panel.control("removeAudio")), Qt::LeftButton);
    EXPECT_TRUE(doc.animation.state().audioData.isNull());
}

TEST_F(TimelinePanelTest, WindowEventsStepAndSelect) {
    Bone b;
    const BoneId id = doc.skeleton.addBone(b).id;
    for (int f : {4, 12}) {
        doc.animation.setFrame(f);
        doc.animation.insertKeyframe(id, LocalPose{});
    }
    doc.editor.selectBone(id);
    doc.animation.setFrame(8);
    Q_EMIT events.timelineNextKey();
    EXPECT_EQ(doc.animation.state().frame, 12);
    Q_EMIT events.timelinePrevKey();
    EXPECT_EQ(doc.animation.state().frame, 4);
    Q_EMIT events.timelineSelectFrameKeys();
    EXPECT_EQ(panel.controller().selectedKeys(), (std::vector<KeyRef>{{id, 4}}));
}

TEST(TimelineKeys, DeleteRemovesSelectedKeysBeforeBones) {
    Document doc;
    test::ScriptedDialogs dialogs;
    MainWindow window(doc, dialogs, nullptr, nullptr, nullptr);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QApplication::setActiveWindow(&window);
    Bone b;
    const BoneId id = doc.skeleton.addBone(b).id;
    doc.animation.insertKeyframe(id, LocalPose{});
    doc.editor.selectBone(id);
    window.timeline()->controller().selectFrameKeys();
    QTest::keyClick(&window, Qt::Key_Delete);
    EXPECT_TRUE(doc.animation.getKeyframesForBone(id).empty());
    EXPECT_EQ(doc.skeleton.state().bones.size(), 1u) << "the bone stays";
    QTest::keyClick(&window, Qt::Key_Delete);
    EXPECT_TRUE(doc.skeleton.state().bones.empty()) << "no keys selected: the selected bone goes";
}

}  // namespace
}  // namespace quorvant
