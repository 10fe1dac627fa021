/*
 * Exercises the timeline at two levels: the panel alone beside a document, and the panel inside
 * the main window, where keys, focus and playback are wired. Input arrives as Qt mouse, wheel and
 * key events or as direct store calls, and results are read from the document, the controls and
 * the controller's view state. A change in a store must show in the controls, and an edit in a
 * control must reach the stores. The audio tests have the ffmpeg program write their tones, so it
 * must be on the path, and they wait for decoding that finishes later.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <cmath>
#include <functional>

#include "../project/TestDoubles.h"
#include "core/Document.h"
#include "render/DataUrl.h"
#include "ui/MainWindow.h"
#include "ui/TimelinePanel.h"

namespace quorvant {
namespace {

// Has ffmpeg write a sine tone into dir and returns it as a data URL, the form in which the tests
// hand audio to the document. The file stays in dir, and the import test relies on that.
std::string toneDataUrl(const QTemporaryDir& dir, const QString& name, double seconds) {
    const QString path = dir.filePath(name);
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                            QString("sine=frequency=440:sample_rate=8000:duration=%1").arg(seconds), path});
    // EXPECT and not ASSERT, because ASSERT leaves with a bare return and so does not compile in a
    // function that returns a value.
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
    // Declared last: members are built in order and destroyed in reverse, so the document, the
    // file access and the events passed in here exist for the panel's whole life.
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
    // isVisibleTo asks whether the control would show whenever the panel does, so the answer
    // depends on the control's own state and not on the window's.
    EXPECT_FALSE(panel.control("start")->isVisibleTo(&panel));
    Bone b;
    const BoneId id = doc.skeleton.addBone(b).id;
    doc.editor.selectBone(id);
    EXPECT_TRUE(panel.control("key")->isEnabled());
    QTest::mouseClick(static_cast<QPushButton*>(panel.control("key")), Qt::LeftButton);
    EXPECT_EQ(doc.animation.getKeyframesForBone(id), (std::vector<int>{0}));
    // Selects the key just made at frame 0. Easing applies to selected keys, so its selector is
    // enabled only now.
    QTest::mouseClick(static_cast<QPushButton*>(panel.control("frameKeys")), Qt::LeftButton);
    EXPECT_TRUE(panel.control("easing")->isEnabled());
}

TEST_F(TimelinePanelTest, FpsAndDurationCommitOnLeavingTheField) {
    auto* fps = static_cast<QLineEdit*>(panel.control("fps"));
    fps->setFocus();
    fps->selectAll();
    // 500 is held to the upper limit of 120, and the field then shows the stored number instead of
    // the typed one. The duration below is cut from 250000 to 100000 in the same way.
    QTest::keyClicks(fps, "500");
    QTest::keyClick(fps, Qt::Key_Return);
    EXPECT_EQ(doc.animation.state().fps, 120);
    EXPECT_EQ(fps->text(), "120");
    auto* duration = static_cast<QLineEdit*>(panel.control("duration"));
    duration->setFocus();
    duration->selectAll();
    QTest::keyClicks(duration, "250000");
    QTest::keyClick(duration, Qt::Key_Return);
    EXPECT_EQ(doc.animation.state().duration, 100000);
    EXPECT_EQ(duration->text(), "100000");
    EXPECT_EQ(doc.history.state().past.size(), 2u);
}

TEST_F(TimelinePanelTest, WaveformDecodesAndAStaleDecodeIsDropped) {
    // Both tones are made before either track is set. Making the second one in between would give
    // the first decode time to finish, and there would be no stale result to drop.
    const std::string first = toneDataUrl(dir, "first.wav", 3.0);
    const std::string second = toneDataUrl(dir, "second.wav", 1.0);
    doc.animation.setAudioTrack(Blob(first), "first.wav");
    doc.animation.setAudioTrack(Blob(second), "second.wav");  // before the first decode reports back
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.audioSeconds() > 0; }, 10000));
    QTest::qWait(300);  // let the first decode finish too
    // One second belongs to the second file; about 3 would mean that the first file's late result
    // had replaced it.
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
    // The player's position follows the frame with some delay, so it is polled, with a tolerance
    // of 0.05 s.
    EXPECT_TRUE(QTest::qWaitFor([&] { return std::fabs(audio.position() - 1.0) <= 0.05; }, 3000)) << audio.position();
    doc.animation.setAudioOffsetFrames(12);  // the audio starts at frame 12: frame 24 is 0.5 s in
    EXPECT_TRUE(QTest::qWaitFor([&] { return std::fabs(audio.position() - 0.5) <= 0.05; }, 3000)) << audio.position();
    EXPECT_FALSE(audio.isPlaying());

    doc.editor.setMode("animate");
    doc.animation.play();
    EXPECT_TRUE(QTest::qWaitFor([&] { return audio.isPlaying(); }, 3000));
    doc.animation.stop();
    // Checked without a wait: the audio has to be silent by the time stop returns, whereas
    // starting may take a moment.
    EXPECT_FALSE(audio.isPlaying());
    // Frame 2 lies 10 frames before the offset of 12, which would work out as a negative position;
    // it is held at 0 instead.
    doc.animation.setFrame(2);  // before the audio starts: silent, waiting at 0
    EXPECT_TRUE(QTest::qWaitFor([&] { return audio.position() <= 0.05; }, 3000)) << audio.position();
}

TEST_F(TimelinePanelTest, ImportingAudioUsesThePicker) {
    const QString path = dir.filePath("voice.wav");
    // Called for the file it leaves in dir; the returned URL is not needed.
    toneDataUrl(dir, "voice.wav", 0.5);
    // The scripted dialogs answer from this queue, so the path has to be in it before the click
    // opens the picker.
    dialogs.answers.push_back(path.toStdString());
    // An offset other than 0, so that the check below shows the import putting it back to 0.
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
    // Frame 8 lies between the keys: next goes to 12, and previous then goes to 4, the
    // neighbouring key, and not back to 8.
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
    // Now both the bone and its key are selected, so the first Delete has to choose. It takes the
    // key, and with no key left selected the second one reaches the bone.
    window.timeline()->controller().selectFrameKeys();
    QTest::keyClick(&window, Qt::Key_Delete);
    EXPECT_TRUE(doc.animation.getKeyframesForBone(id).empty());
    EXPECT_EQ(doc.skeleton.state().bones.size(), 1u) << "the bone stays";
    QTest::keyClick(&window, Qt::Key_Delete);
    EXPECT_TRUE(doc.skeleton.state().bones.empty()) << "no keys selected: the selected bone goes";
}

TEST_F(TimelinePanelTest, RepaintsLeaveNothingOfTheLastPicture) {
    Bone b;
    const BoneId id = doc.skeleton.addBone(b).id;
    doc.skeleton.addBone(b);
    doc.editor.selectBone(id);  // a row drawn in a see-through colour
    doc.animation.insertKeyframe(id, LocalPose{});
    TimelineSurface* surface = panel.surface();
    // Empty render flags leave out the background fill and the child widgets, so the image
    // receives just what the surface itself paints.
    auto paint = [&](QImage& onto) { surface->render(&onto, QPoint(), QRegion(), QWidget::RenderFlags()); };
    auto fresh = [&] {
        QImage image(surface->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        paint(image);
        return image;
    };

    // The surface repaints over what it showed before, as the window does.
    QImage shown(surface->size(), QImage::Format_ARGB32_Premultiplied);
    // This image starts white and fresh() starts black, so a pixel that the surface leaves bare or
    // only tints would differ between the two.
    shown.fill(Qt::white);
    paint(shown);
    EXPECT_EQ(shown, fresh()) << "nothing under the picture shows through";
    paint(shown);
    paint(shown);
    EXPECT_EQ(shown, fresh()) << "the selected row does not darken with every paint";

    // Scrub, drag the key to frame 5, then delete it: no old playhead or diamond stays behind.
    doc.animation.setFrame(30);
    paint(shown);
    doc.animation.moveKeyframe(id, 0, 5);
    paint(shown);
    doc.animation.deleteKeyframe(id, 5);
    paint(shown);
    // This image has been painted over through all three changes while fresh() starts from a plain
    // one, so they match only if the last paint covered everything before it.
    EXPECT_EQ(shown, fresh());
}

// Every frame and every row can be reached: a long timeline scrolls sideways (scroll bar, Shift+wheel)
// and zooms (Ctrl+wheel, around the pointer); many rows scroll under the ruler, which stays on top.
TEST_F(TimelinePanelTest, LongTimelinesScrollAndZoomAndTheRulerStaysOnTop) {
    for (int i = 0; i < 12; ++i) {
        Bone b;
        b.name = "bone" + std::to_string(i);
        doc.skeleton.addBone(b);
    }
    // At the starting 8 px a frame, 300 frames take 2400 px, twice the panel's whole width of
    // 1200.
    doc.animation.setDuration(300);
    LocalPose pose;
    doc.animation.setFrame(300);
    doc.animation.insertKeyframe(11, pose);
    doc.animation.setFrame(0);
    TimelineSurface* surface = panel.surface();
    TimelineController& view = panel.controller();
    auto* sideways = panel.findChild<QScrollBar*>("timelineHorizontalScroll");
    auto* downwards = panel.findChild<QScrollBar*>("timelineVerticalScroll");
    ASSERT_TRUE(sideways && downwards);
    // Lets the pending layout and scroll range updates run before the bars' visibility is read.
    QApplication::processEvents();
    EXPECT_TRUE(sideways->isVisible()) << "300 frames at 8 px do not fit";
    EXPECT_TRUE(downwards->isVisible()) << "12 rows do not fit";
    EXPECT_LT(view.geometry().frameAtX(surface->width() - 1), 300);

    // The scroll bar reaches the last frame, which can then be picked.
    sideways->setValue(sideways->maximum());
    const TimelineGeometry end = view.geometry();
    // Scrolled to the end, the last frame sits kRightMargin short of the surface's right edge.
    EXPECT_EQ(end.frameAtX(surface->width() - kRightMargin), 300);
    const double x300 = end.xOfFrame(300);
    ASSERT_LT(x300, surface->width());
    QTest::mouseClick(surface, Qt::LeftButton, Qt::NoModifier, QPoint(qRound(x300), 10));
    EXPECT_EQ(doc.animation.state().frame, 300);

    // Shift+wheel scrolls the frames; the plain wheel scrolls the rows.
    const double before = view.scrollX();
    // 120 is one wheel notch in Qt's eighths of a degree. The view stands at its right end, so
    // this turn has room to scroll back to the left.
    QWheelEvent shiftWheel(QPointF(300, 60), surface->mapToGlobal(QPointF(300, 60)), QPoint(), QPoint(0, 120), Qt::NoButton,
                           Qt::ShiftModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(surface, &shiftWheel);
    EXPECT_LT(view.scrollX(), before);
    EXPECT_EQ(sideways->value(), qRound(view.scrollX())) << "the bar follows";
    QWheelEvent wheel(QPointF(300, 60), surface->mapToGlobal(QPointF(300, 60)), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(surface, &wheel);
    EXPECT_GT(view.scrollY(), 0);
    EXPECT_EQ(downwards->value(), qRound(view.scrollY()));
    // Scrolled rows pass under the ruler: the top band is still the ruler, and no row is hit there.
    EXPECT_FALSE(view.geometry().rowAtY(kRulerHeight - 1, 12));
    QImage picture(surface->size(), QImage::Format_ARGB32);
    surface->render(&picture);
    // Sampled 3 px right of the name column and 2 px from the top, where a scrolled row would show
    // if it were painted over the ruler.
    EXPECT_EQ(QColor(picture.pixel(kLabelWidth + 3, 2)), QColor("#1a1a26")) << "the ruler band";

    // Ctrl+wheel zooms in around the pointer: the frame under it stays under it.
    const int anchorX = 400;
    const int anchorFrame = view.geometry().frameAtX(anchorX);
    const double spacing = view.geometry().frameSpacing();
    QWheelEvent zoom(QPointF(anchorX, 60), surface->mapToGlobal(QPointF(anchorX, 60)), QPoint(), QPoint(0, 240), Qt::NoButton,
                     Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(surface, &zoom);
    EXPECT_GT(view.geometry().frameSpacing(), spacing * 1.4);
    // frameAtX gives whole frames, so rounding may move the answer by one even when the anchor
    // holds.
    EXPECT_NEAR(view.geometry().frameAtX(anchorX), anchorFrame, 1);
    // Zoomed out as far as it goes, every frame is in view.
    for (int i = 0; i < 20; ++i) view.zoomBy(0.5, anchorX);
    EXPECT_EQ(view.geometry().frameAtX(surface->width() - kRightMargin), 300);
    EXPECT_DOUBLE_EQ(view.scrollX(), 0);

    // Playback and stepping keep the playhead in view.
    view.zoomBy(8, 0);
    doc.animation.setFrame(250);
    const double playhead = view.geometry().xOfFrame(250);
    EXPECT_GE(playhead, kLabelWidth);
    EXPECT_LE(playhead, surface->width());
}

TEST_F(TimelinePanelTest, FrameNumberKeepsItsWidth) {
    auto* number = panel.findChild<QLabel*>("frameNumber");
    ASSERT_NE(number, nullptr);
    QApplication::processEvents();
    // Measured while the number is a single digit, so a label that sized itself to its text would
    // grow at 12345 and push the controls to its right.
    const int width = number->width();
    const int volumeAt = panel.control("volume")->x();
    doc.animation.setFrame(12345);
    QApplication::processEvents();
    EXPECT_EQ(number->text(), "12345");
    EXPECT_EQ(number->width(), width);
    EXPECT_EQ(panel.control("volume")->x(), volumeAt) << "nothing right of the number moves";
}

// The timeline as the window wires it: the surface, its panel, and the window's key handler.
class TimelineInWindowTest : public ::testing::Test {
protected:
    Document doc;
    test::ScriptedDialogs dialogs;
    MainWindow window{doc, dialogs, nullptr, nullptr, nullptr};
    BoneId bone = 0;

    void SetUp() override {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QApplication::setActiveWindow(&window);
        // Keyboard focus needs an active window, so this is waited for before a test sends its
        // first key.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        Bone b;
        b.name = "arm";
        bone = doc.skeleton.addBone(b).id;
    }
    TimelineSurface* surface() { return window.timeline()->surface(); }
    TimelineController& controller() { return window.timeline()->controller(); }
    // Works out where a key is drawn from the current geometry on each call, so it stays right
    // after scrolling or zooming. Row 0 belongs to the only bone, and 14 px below its top lies on
    // the keys.
    QPoint keyAt(int frame) {
        const TimelineGeometry g = controller().geometry();
        return QPoint(qRound(g.xOfFrame(frame)), qRound(g.rowTop(0) + 14));
    }
    // insertKeyframe works at the current frame, so the frame is moved first, and it stays there:
    // after key(10, 20) the document stands at frame 10.
    void key(int frame, double x) {
        LocalPose pose;
        pose.x = x;
        doc.animation.setFrame(frame);
        doc.animation.insertKeyframe(bone, pose);
    }
    // Keys go where a real key press goes: to the focused widget, or the window.
    void press(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(window.windowHandle(), k, modifiers);
    }
};

TEST_F(TimelineInWindowTest, DraggedKeysStaySelectedAndDeleteTakesThem) {
    key(0, 10);
    key(1, 20);
    QTest::mouseClick(surface(), Qt::LeftButton, Qt::NoModifier, keyAt(0));
    QTest::mouseClick(surface(), Qt::LeftButton, Qt::ShiftModifier, keyAt(1));
    ASSERT_EQ(controller().selectedKeys(), (std::vector<KeyRef>{{bone, 0}, {bone, 1}}));

    // The press lands on a key that is already selected, so the drag moves the whole selection one
    // frame right: 0 to 1 and 1 to 2. The key arriving at 1 must not destroy the one leaving it,
    // and x 20 at frame 2 shows that it got away intact.
    QTest::mousePress(surface(), Qt::LeftButton, Qt::NoModifier, keyAt(1));
    QTest::mouseMove(surface(), keyAt(2));
    QTest::mouseRelease(surface(), Qt::LeftButton, Qt::NoModifier, keyAt(2));
    EXPECT_EQ(doc.animation.getKeyframesForBone(bone), (std::vector<int>{1, 2}));
    EXPECT_EQ(doc.animation.state().keysOf(bone)->at(2).x, 20);
    // The selection names keys by bone and frame, so it has to be rewritten when they move. Old
    // entries would point at frame 0, now empty, and miss the key at 2, and Delete would leave
    // that one behind.
    EXPECT_EQ(controller().selectedKeys(), (std::vector<KeyRef>{{bone, 1}, {bone, 2}}));

    press(Qt::Key_Delete);
    EXPECT_TRUE(doc.animation.getKeyframesForBone(bone).empty());
    EXPECT_EQ(doc.skeleton.state().bones.size(), 1u) << "the keys went, not the bone";

    // A single key dragged alone stays selected too.
    key(4, 40);
    QTest::mousePress(surface(), Qt::LeftButton, Qt::NoModifier, keyAt(4));
    QTest::mouseMove(surface(), keyAt(7));
    QTest::mouseRelease(surface(), Qt::LeftButton, Qt::NoModifier, keyAt(7));
    EXPECT_EQ(controller().selectedKeys(), (std::vector<KeyRef>{{bone, 7}}));
}

// After a key edit in animate mode the bones show the keys' pose at the current frame: the next K keys
// what the clip says there, never a pose the edit left behind.
TEST_F(TimelineInWindowTest, EveryKeyEditInAnimateModePosesTheBonesFromTheKeys) {
    // Gives the bone a known pose to fall back on once Clear has removed its keys.
    doc.skeleton.saveSetupPose();  // x 0
    press(Qt::Key_E);
    ASSERT_EQ(doc.editor.state().mode, "animate");
    const auto shownX = [&] { return doc.skeleton.state().findBone(bone)->x; };
    // Keys x 10 at frame 0 and x 20 at frame 10, the bone shown at `frame`.
    const auto keyed = [&](int frame) {
        // Rebuilds the same start for each case, because the cases delete and change keys. key
        // leaves the frame at 10, so the wanted frame is set after both keys, and only then are
        // the bones posed.
        doc.animation.clearKeyframes(bone);
        key(0, 10);
        key(10, 20);
        doc.animation.setFrame(frame);
        doc.animation.applyKeyframes();
        doc.editor.selectBone(bone);
        // A key still selected from the case before could change what the next edit acts on.
        controller().clearKeySelection();
    };
    const auto click = [&](const char* control) {
        QTest::mouseClick(static_cast<QWidget*>(window.timeline()->control(control)), Qt::LeftButton);
    };
    // Each case runs one edit from its frame and gives the x to be shown afterwards. 1st Key and F
    // write the first key's 10 over the 20 at frame 10. Deleting the key at 10 leaves the one at
    // frame 0, whose 10 then holds for the later frames too. Clear leaves no keys, so the setup x
    // of 0 returns.
    const struct {
        const char* edit;
        int frame;
        std::function<void()> run;
        double shown;  // the bone's x afterwards
    } cases[] = {
        {"Loop (back to frame 0)", 10, [&] { click("loop"); }, 10},
        {"1st Key", 10, [&] { click("first"); }, 10},
        {"F", 10, [&] { press(Qt::Key_F); }, 10},
        {"Delete of the selected key", 0,
         [&] {
             QTest::mouseClick(surface(), Qt::LeftButton, Qt::NoModifier, keyAt(10));
             press(Qt::Key_Delete);
         },
         10},
        {"x on the hovered key", 10,
         [&] {
             QTest::mouseMove(surface(), keyAt(10));
             press(Qt::Key_X);
         },
         10},
        {"Clear (the setup pose)", 5, [&] { click("clear"); }, 0},
        {"Stepped easing", 0,
         [&] {
             QTest::mouseClick(surface(), Qt::LeftButton, Qt::NoModifier, keyAt(0));
             // Five steps from frame 0 reach frame 5, halfway between x 10 and x 20, so linear
             // easing shows 15. Stepped easing holds the first key's 10 there, and the bone must
             // change without the frame moving.
             for (int i = 0; i < 5; ++i) press(Qt::Key_Right);
             ASSERT_EQ(shownX(), 15);
             auto* easing = static_cast<QComboBox*>(window.timeline()->control("easing"));
             // Qt sends activated when a person picks an entry, not when code sets the index, so
             // the test emits it directly.
             Q_EMIT easing->activated(easing->findData("stepped"));
         },
         10},
    };
    for (const auto& c : cases) {
        // Adds the case's name to a failure message, since the cases share the same checks.
        SCOPED_TRACE(c.edit);
        keyed(c.frame);
        c.run();
        EXPECT_EQ(shownX(), c.shown);
    }

    // K after Loop keys frame 0 as the clip has it.
    keyed(10);
    click("loop");
    // A 20 stored here would mean that K had keyed the pose left over from frame 10.
    press(Qt::Key_K);
    EXPECT_EQ(doc.animation.state().keysOf(bone)->at(0).x, 10);

    // In setup mode the bones keep the setup pose, whatever the keys do.
    press(Qt::Key_W);
    // 3 is neither a key's x nor the saved setup x, so an edit that posed the bone from either
    // would show.
    doc.skeleton.updateBone(bone, BonePatch{.x = 3});
    click("loop");
    click("first");
    click("clear");
    EXPECT_EQ(shownX(), 3);

    // Back in animate mode (E) at frame 10 the bone shows the keys there at once: K keys that pose.
    keyed(10);
    doc.skeleton.updateBone(bone, BonePatch{.x = 0});  // the setup pose again: no shift on entering
    ASSERT_EQ(shownX(), 0);
    press(Qt::Key_E);
    EXPECT_EQ(shownX(), 20);
    press(Qt::Key_K);
    EXPECT_EQ(doc.animation.state().keysOf(bone)->at(10).x, 20);
}

TEST_F(TimelineInWindowTest, LeavingTheSurfaceForgetsTheHoveredKey) {
    key(10, 0);
    doc.editor.selectBone(bone);
    QTest::mouseMove(surface(), keyAt(10));
    // Makes sure there is a hover to forget; without one the check after the leave event would
    // prove nothing.
    ASSERT_TRUE(controller().hoveredKey());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(surface(), &leave);
    EXPECT_FALSE(controller().hoveredKey());
    press(Qt::Key_Delete);
    EXPECT_TRUE(doc.skeleton.state().bones.empty()) << "Delete went to the selected bone, not a stale hover";
}

TEST_F(TimelineInWindowTest, EasingSelectorFollowsTheKeySelection) {
    key(10, 0);
    auto* easing = static_cast<QComboBox*>(window.timeline()->control("easing"));
    QTest::mouseClick(surface(), Qt::LeftButton, Qt::NoModifier, keyAt(10));
    ASSERT_TRUE(easing->isEnabled());
    EXPECT_EQ(easing->currentText(), "Linear");
    // A press on the bone's name keeps the bone selected and clears the selected keys.
    QTest::mouseClick(surface(), Qt::LeftButton, Qt::NoModifier, QPoint(30, keyAt(10).y()));
    EXPECT_TRUE(controller().selectedKeys().empty());
    EXPECT_FALSE(easing->isEnabled());
    EXPECT_EQ(easing->currentText(), "No key");
}

TEST_F(TimelineInWindowTest, EnterCommitsAndLeavesTheFieldWhichThenFollowsTheStore) {
    auto* fps = static_cast<QLineEdit*>(window.timeline()->control("fps"));
    QTest::mouseClick(fps, Qt::LeftButton);
    ASSERT_TRUE(fps->hasFocus());
    fps->selectAll();
    QTest::keyClicks(fps, "30");
    // Goes through the window, as a real press does. Return has to give up the focus as well as
    // commit, or the next Space would be typed into the field instead of starting playback.
    press(Qt::Key_Return);
    EXPECT_EQ(doc.animation.state().fps, 30);
    EXPECT_FALSE(fps->hasFocus());
    EXPECT_EQ(doc.history.state().past.size(), 1u);

    press(Qt::Key_Space);  // the editor's keys work again at once
    EXPECT_TRUE(doc.animation.state().playing);
    press(Qt::Key_Space);
    EXPECT_FALSE(doc.animation.state().playing);
    // The volume slider is dragged with the pointer and keeps no keys from the editor.
    QTest::mouseClick(static_cast<QWidget*>(window.timeline()->control("volume")), Qt::LeftButton);
    press(Qt::Key_Space);
    EXPECT_TRUE(doc.animation.state().playing);
    press(Qt::Key_Space);

    // The fps commit is the only undo step, as playing and the volume add none, so a single undo
    // returns to 24 and leaves the history empty.
    press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(doc.animation.state().fps, 24);
    EXPECT_EQ(fps->text(), "24") << "the field shows the undone value";
    QTest::mouseClick(fps, Qt::LeftButton);
    // Losing the focus is a moment to commit too, so an unchanged value has to be told apart, or a
    // mere visit to the field would cost an undo step.
    fps->clearFocus();
    EXPECT_EQ(doc.animation.state().fps, 24) << "leaving the field untouched commits nothing";
    EXPECT_TRUE(doc.history.state().past.empty());

    // Escape drops what was typed.
    QTest::mouseClick(fps, Qt::LeftButton);
    fps->selectAll();
    QTest::keyClicks(fps, "99");
    // The typed text has to be dropped before the focus goes: leaving the field commits what it
    // holds, so in the other order 99 would be stored.
    press(Qt::Key_Escape);
    EXPECT_EQ(doc.animation.state().fps, 24);
    EXPECT_EQ(fps->text(), "24");
    EXPECT_FALSE(fps->hasFocus());
}

}  // namespace
}  // namespace quorvant
