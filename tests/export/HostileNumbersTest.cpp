// Numbers at the edge of what a double holds, from a file and from the document, through the runtime
// exports: every number a player reads stays a number (rlottie loads the Lottie file; the DragonBones
// files hold no null).
#include <gtest/gtest.h>

#include <rlottie.h>

#include <functional>

#include "../Fixtures.h"
#include "ExportRig.h"
#include "core/Document.h"
#include "export/ClipExports.h"
#include "export/DragonBones.h"
#include "export/Lottie.h"
#include "project/ProjectDocument.h"

namespace quorvant {
namespace {

// Where a JSON document holds null or a number that is not finite; empty when nowhere.
std::string firstNonNumber(const Json& j, const std::string& at = "") {
    if (j.is_null()) return at.empty() ? "/" : at;
    if (j.is_number_float() && !std::isfinite(j.get<double>())) return at;
    if (j.is_structured()) {
        for (const auto& [key, value] : j.items()) {
            if (std::string found = firstNonNumber(value, at + "/" + key); !found.empty()) return found;
        }
    }
    return {};
}

// Lottie members that may hold null, and DragonBones ones: none. The Lottie file's assets name no
// folder ("u": "") and nothing else may be null either.
void expectPlayable(const std::vector<ClipExport>& clips, const std::string& what) {
    SCOPED_TRACE(what);
    const auto lottie = exportLottie(clips, LottieOptions{128, 128, "edge"});
    ASSERT_TRUE(lottie) << lottie.error();
    EXPECT_EQ(firstNonNumber(Json::parse(*lottie)), "") << "in the Lottie file";
    const auto player = rlottie::Animation::loadFromData(*lottie,
                                                         "quorvant-edge-" + std::to_string(std::hash<std::string>{}(*lottie)), "",
                                                         false);
    EXPECT_TRUE(player) << "rlottie refused the file";

    const auto files = buildDragonBones(clips, "edge");
    ASSERT_TRUE(files) << files.error();
    EXPECT_EQ(firstNonNumber(Json::parse(files->skeleton)), "") << "in the DragonBones skeleton";
    EXPECT_EQ(firstNonNumber(Json::parse(files->atlas)), "") << "in the DragonBones atlas";
}

Json key(double x, double rotation, double scale, const Json& curve = nullptr) {
    Json k{{"x", x}, {"y", -x}, {"rotation", rotation}, {"scaleX", scale}, {"scaleY", -scale}, {"easing", "linear"}};
    if (!curve.is_null()) k["easing"] = "bezier", k["curve"] = curve;
    return k;
}

// A file whose numbers are finite but so large that a product or a rounding of them overflows: keys
// near the largest double, bezier handles of 1e308, an image scaled by 1e300 under a bone far out.
TEST(HostileNumbers, AFileOfHugeFiniteNumbersExportsOnlyNumbers) {
    const Json curve = Json::array({0.2, 1e308, 0.8, -1e308});
    // clang-format off
    Json document{
        {"bones", Json::array({Json{{"id", 1}, {"name", "root"}, {"x", 1.7e308}, {"y", 0}, {"rotation", 1e300}, {"scaleX", 1e300}, {"scaleY", 1}},
                               Json{{"id", 2}, {"name", "arm"}, {"parentId", 1}, {"x", 1e300}, {"y", 1e300}, {"length", 1e308}}})},
        {"slots", Json::array({Json{{"id", 1}, {"name", "s"}, {"boneId", 2}, {"attachmentName", "a"}}})},
        {"attachments", Json::array({Json{{"slotId", 1}, {"name", "a"}, {"imageData", test::pngDataUrl(8, 8, Qt::red)}, {"width", 8},
                                          {"height", 8}, {"x", 1e300}, {"scaleX", 1e300}, {"scaleY", -1e300}, {"rotation", 1e308}}})},
        {"keyframes", Json{{"1", Json{{"0", key(1.8e304, 1.8e304, 1e300, curve)}, {"6", key(-1.8e304, -1.8e304, -1e300, curve)}}},
                           {"2", Json{{"0", key(0, 0, 1e300)}, {"3", key(1e308, 1e308, 1e308)}, {"5", key(-1e308, 0, -1e308)}}}}},
        {"duration", 8},
        {"fps", 24},
        {"clipName", "walk"},
        {"clips", Json::array({Json{{"name", "wave"}, {"keyframes", Json{{"2", Json{{"0", key(5e307, 0, 1, curve)}, {"4", key(0, 0, 1)}}}}},
                                    {"duration", 5}, {"fps", 12}}})}};
    // clang-format on
    Document doc;
    load(doc, std::move(document), std::nullopt);
    ExportInputs like;
    like.frameWidth = like.frameHeight = 128;
    expectPlayable(runtimeExportClips(doc, like, std::nullopt), "every clip");
    expectPlayable(runtimeExportClips(doc, like, 1), "one clip");
}

// Inside the bound, the same: the largest numbers a file, an agent or a field may give, overshooting
// by the largest handles, multiplied down a chain and by the image's scale.
TEST(HostileNumbers, TheLargestNumbersADocumentHoldsExportOnlyNumbers) {
    constexpr double m = kMaxRecordNumber;
    test::ExportRig r;
    r.in.frameWidth = r.in.frameHeight = 128;
    std::optional<BoneId> parent;
    for (int i = 0; i < 40; ++i) {
        const BoneId b = r.addBone(m, -m, parent, m);
        r.in.bones.back().scaleX = i % 2 ? m : -m;
        r.in.bones.back().scaleY = 1 / m;
        r.in.bones.back()._wx = m;
        auto keys = std::make_shared<BoneKeys>();
        for (int f : {0, 3, 7}) {
            Keyframe& k = (*keys)[f];
            static_cast<PoseFields&>(k) = PoseFields{f == 3 ? -m : m, m, f == 7 ? -m : m, f == 3 ? -m : m, f == 7 ? 1 / m : m};
            k.easing = "bezier";
            k.curve = BezierCurve{0, m, 1, -m};
        }
        r.in.keyframes[b] = std::move(keys);
        Attachment& a = r.attach(b, test::pngDataUrl(4, 4, Qt::blue), 1'000'000'000, 1'000'000'000, "img" + std::to_string(i));
        a.scaleX = m;
        a.scaleY = -m;
        a.x = m;
        a.rotation = m;
        parent = b;
    }
    expectPlayable({{"edge", "edge", r.in}}, "the largest numbers");
}

}  // namespace
}  // namespace quorvant
