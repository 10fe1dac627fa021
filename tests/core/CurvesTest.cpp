// Custom bezier easings and stepped keys: sampling against values computed independently (by
// bisection on the curve's parametric form), files, and what a reader that knows only the named
// easings makes of them.
#include <gtest/gtest.h>

#include "Helpers.h"
#include "core/Document.h"
#include "core/Pose.h"

namespace quorvant {
namespace {

using test::boneFields;
using test::keyAt;
using test::pose;

TEST(Curves, BezierEasingsMatchValuesComputedIndependently) {
    const struct {
        BezierCurve curve;
        double x;
        double expected;
    } cases[] = {
        // CSS's ease-in-out handles.
        {{0.42, 0, 0.58, 1}, 0.1, 0.019722453548},
        {{0.42, 0, 0.58, 1}, 0.25, 0.129161931047},
        {{0.42, 0, 0.58, 1}, 0.5, 0.5},
        {{0.42, 0, 0.58, 1}, 0.75, 0.870838068953},
        {{0.42, 0, 0.58, 1}, 0.9, 0.980277546452},
        // Overshooting both ends.
        {{0.3, -0.5, 0.7, 1.5}, 0.1, -0.080791609825},
        {{0.3, -0.5, 0.7, 1.5}, 0.25, 0.028078038037},
        {{0.3, -0.5, 0.7, 1.5}, 0.9, 1.080791609825},
        // x handles at 0 and 1.
        {{0, 0, 1, 1}, 0.25, 0.25},
        {{0, 1, 1, 0}, 0.1, 0.387400316977},
        {{0, 1, 1, 0}, 0.75, 0.520944533001},
        // x handles at 1 and 0: x(t) is flat in the middle.
        {{1, 0, 0, 1}, 0.25, 0.029724605512},
        {{1, 0, 0, 1}, 0.5, 0.5},
        {{1, 0, 0, 1}, 0.9, 0.996238325042},
        // Both x handles near 1: x(t) is steep near the start and flat near the end.
        {{0.99, 0, 1, 1}, 0.5, 0.112167840377},
        {{0.99, 0, 1, 1}, 0.999, 0.976319339829},
        {{0.99, 0.2, 1, 1.4}, 0.9999, 1.039256168329},
        // The ends are the ends, whatever the handles.
        {{0.3, -0.5, 0.7, 1.5}, 0, 0},
        {{0.3, -0.5, 0.7, 1.5}, 1, 1},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(bezierAt(c.curve, c.x), c.expected, 1e-6)
            << c.curve[0] << "," << c.curve[1] << "," << c.curve[2] << "," << c.curve[3] << " at " << c.x;
        EXPECT_NEAR(ease("bezier", c.x, c.curve), c.expected, 1e-6);
    }
}

TEST(Curves, NamedEasingsStayAsTheyWereAndUnknownOrIncompleteOnesAreLinear) {
    EXPECT_DOUBLE_EQ(ease("easeIn", 0.5), 0.125);
    EXPECT_DOUBLE_EQ(ease("easeInOut", 0.25), 0.0625);
    EXPECT_DOUBLE_EQ(ease("easeIn", 0.5, BezierCurve{0, 1, 0, 1}), 0.125) << "handles belong to bezier only";
    EXPECT_DOUBLE_EQ(ease("bezier", 0.3), 0.3) << "bezier without handles";
    EXPECT_DOUBLE_EQ(ease("springy", 0.3), 0.3);
}

class CurvesDocTest : public ::testing::Test {
protected:
    Document doc;
    BoneId bone = doc.skeleton.addBone(boneFields(std::nullopt, 0, 0)).id;
    double xAt(double frame) const { return sampleKeys(doc.animation.state().keysOf(bone), frame)->x; }
};

TEST_F(CurvesDocTest, SteppedKeysHoldUntilTheNextKeyThenJump) {
    keyAt(doc, bone, 0, pose(0, 0, 0, 1, 1, "stepped"));
    keyAt(doc, bone, 10, pose(100, 0, 0, 1, 1, "stepped"));
    keyAt(doc, bone, 20, pose(50));
    EXPECT_EQ(xAt(0), 0);
    EXPECT_EQ(xAt(9), 0) << "the frame before the next key";
    EXPECT_EQ(xAt(9.99), 0);
    EXPECT_EQ(xAt(10), 100) << "on the next key";
    EXPECT_EQ(xAt(19), 100);
    EXPECT_EQ(xAt(20), 50);
}

TEST_F(CurvesDocTest, ACustomCurveShapesItsSegmentInPlayback) {
    LocalPose first = pose(0);
    first.easing = "bezier";
    first.curve = BezierCurve{0.3, -0.5, 0.7, 1.5};
    keyAt(doc, bone, 0, first);
    keyAt(doc, bone, 10, pose(100));
    EXPECT_NEAR(xAt(1), -8.0791609825, 1e-6) << "overshoots below the first value";
    EXPECT_NEAR(xAt(9), 108.0791609825, 1e-6) << "and above the last";
    doc.animation.setFrame(9);
    doc.animation.applyKeyframes();
    EXPECT_NEAR(doc.skeleton.state().bones[0].x, 108.0791609825, 1e-6);
}

TEST_F(CurvesDocTest, EasingChangesKeepOrDropTheHandles) {
    keyAt(doc, bone, 0, pose(0));
    keyAt(doc, bone, 10, pose(10));
    const auto curveAt0 = [&] { return doc.animation.state().keysOf(bone)->at(0).curve; };
    doc.animation.updateKeyframeEasing(bone, 0, "bezier");
    EXPECT_EQ(curveAt0(), kDefaultBezierCurve) << "a key that had none gets ease-in-out's";
    doc.animation.updateKeyframeEasing(bone, 0, "bezier", BezierCurve{0.1, 0.2, 0.3, 0.4});
    doc.animation.updateKeyframeEasing(bone, 0, "bezier");
    EXPECT_EQ(curveAt0(), (BezierCurve{0.1, 0.2, 0.3, 0.4})) << "its own handles stay";
    doc.animation.shiftKeyframes({{bone, KeyDelta{5, 0, 0, 0, 0}}});
    EXPECT_EQ(curveAt0(), (BezierCurve{0.1, 0.2, 0.3, 0.4})) << "a shift keeps them";
    doc.animation.updateKeyframeEasing(bone, 0, "stepped");
    EXPECT_FALSE(curveAt0().has_value());
}

TEST_F(CurvesDocTest, HandlesTravelThroughFilesAndUndoAndDamagedOnesReadLinear) {
    LocalPose key = pose(0);
    key.easing = "bezier";
    key.curve = BezierCurve{0.25, -1.5, 0.75, 2.5};
    keyAt(doc, bone, 0, key);
    keyAt(doc, bone, 8, pose(10, 0, 0, 1, 1, "stepped"));
    const Json written = toJson(doc.animation.state().keysOf(bone)->at(0));
    EXPECT_EQ(written["easing"], "bezier");
    EXPECT_EQ(written["curve"], Json::parse("[0.25,-1.5,0.75,2.5]"));
    EXPECT_EQ(keyframeFromJson(written).curve, key.curve);
    EXPECT_FALSE(toJson(doc.animation.state().keysOf(bone)->at(8)).contains("curve"));

    doc.history.captureSnapshot();
    doc.animation.clearKeyframes(bone);
    doc.history.undo();
    EXPECT_EQ(doc.animation.state().keysOf(bone)->at(0).curve, key.curve);

    // x handles out of range are limited to 0..1; anything but four finite numbers is no curve, and a
    // "bezier" key without one eases linearly, as does every name a reader does not know.
    const struct {
        const char* json;
        std::optional<BezierCurve> curve;
    } files[] = {
        {R"({"x":0,"easing":"bezier","curve":[1.5,0,-2,1]})", BezierCurve{1, 0, 0, 1}},
        {R"({"x":0,"easing":"bezier","curve":[0.5,0,0.5]})", std::nullopt},
        {R"({"x":0,"easing":"bezier","curve":[0.5,"a",0.5,1]})", std::nullopt},
        {R"({"x":0,"easing":"bezier","curve":{"x1":0.5}})", std::nullopt},
    };
    for (const auto& f : files) EXPECT_EQ(keyframeFromJson(Json::parse(f.json)).curve, f.curve) << f.json;
    const Keyframe damaged = keyframeFromJson(Json::parse(files[1].json));
    EXPECT_DOUBLE_EQ(ease(damaged.easing, 0.3, damaged.curve), 0.3);

    // The damaged member is kept as it was until the key gets handles; then only those are written.
    EXPECT_EQ(toJson(damaged)["curve"], Json::parse("[0.5,0,0.5]"));
    doc.animation.set([&](AnimationState& s) {
        s.keyframes[bone] = std::make_shared<const BoneKeys>(BoneKeys{{0, damaged},
                                                                      {8, keyframeFromJson(Json::parse(R"({"x":10})"))}});
    });
    doc.animation.updateKeyframeEasing(bone, 0, "bezier", BezierCurve{0.2, 0.1, 0.3, 1.2});
    const Keyframe& reshaped = doc.animation.state().keysOf(bone)->at(0);
    std::string text;
    JsonTextWriter w(text);
    w.beginObject();
    writeFields(w, reshaped);
    w.endObject();
    EXPECT_EQ(text.find("\"curve\""), text.rfind("\"curve\"")) << text;
    EXPECT_EQ(keyframeFromJson(Json::parse(text)).curve, (BezierCurve{0.2, 0.1, 0.3, 1.2}));
    EXPECT_EQ(toJson(reshaped)["curve"], Json::parse("[0.2,0.1,0.3,1.2]"));
}

}  // namespace
}  // namespace quorvant
