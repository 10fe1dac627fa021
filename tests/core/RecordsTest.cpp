/*
 * Reads records from JSON, writes them back and compares values or exact text. Reading is lenient:
 * a field of the wrong type takes its default, numbers are cut to a bound, and members the record
 * doesn't know are carried along to be written again. Two writing paths, the JSON builder and the
 * streaming text writer, must give the same text for the same bone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/Records.h"

namespace quorvant {
namespace {

// Comparing dumped text rather than JSON values makes member order count too, including the order
// inside the nested "meta" object.
TEST(Records, UnknownMembersRoundTripInOrder) {
    const Json bone =
        Json::parse(R"({"id":3,"name":"arm","parentId":null,"x":1.5,"y":2,"rotation":0,"scaleX":1,"scaleY":1,"length":50,)"
                    R"("skinId":0,"_wx":1.5,"_wy":2,"_wrot":0,"zIndex":4,"meta":{"b":1,"a":2}})");
    EXPECT_EQ(toJson(boneFromJson(bone)).dump(), bone.dump());

    const Json key = Json::parse(R"({"x":1,"y":2,"rotation":3,"scaleX":1,"scaleY":1,"curve":[0.1,0.2]})");
    EXPECT_EQ(toJson(keyframeFromJson(key)).dump(), key.dump());  // no easing stays no easing

    const Json attachment =
        Json::parse(R"({"slotId":1,"name":"a","type":"image","imagePath":"a.png","imageData":"data:image/png;base64,AA==",)"
                    R"("width":4,"height":2,"x":0,"y":0,"rotation":0,"scaleX":1,"scaleY":1,"tint":"#fff"})");
    EXPECT_EQ(toJson(attachmentFromJson(attachment)).dump(), attachment.dump());

    const Json slot =
        Json::parse(R"({"id":1,"name":"s","boneId":0,"color":"#ffffff","attachmentName":null,"drawOrder":0,"blend":"add"})");
    EXPECT_EQ(toJson(slotFromJson(slot)).dump(), slot.dump());
}

TEST(Records, WrongTypesTakeTheFieldDefault) {
    // Defaults differ by field, so a wrong type doesn't simply mean zero: scaleX falls back to 1
    // and length to 50.
    const Bone b = boneFromJson(Json::parse(R"({"id":"seven","name":5,"parentId":"x","x":"1","scaleX":null,"length":[]})"));
    EXPECT_EQ(b.id, 0);
    EXPECT_EQ(b.name, "");
    EXPECT_FALSE(b.parentId);
    EXPECT_EQ(b.x, 0);
    EXPECT_EQ(b.scaleX, 1);
    EXPECT_EQ(b.length, 50);
    EXPECT_EQ(b._wx, 0);  // no cached value: starts from the local one

    const Slot s = slotFromJson(Json::parse(R"({"id":2.6,"attachmentName":3})"));
    // A fractional id is rounded to the nearest whole number, 2.6 to 3, not truncated.
    EXPECT_EQ(s.id, 3);
    EXPECT_FALSE(s.attachmentName);

    // An array where an object is expected must also read as a record without throwing, and so
    // must the malformed key maps below.
    EXPECT_NO_THROW(boneFromJson(Json::parse("[1,2]")));
    EXPECT_NO_THROW(keyframeMapFromJson(Json::parse(R"({"a":{},"1":[],"2":{"x":{},"3":{"x":1}}})")));
}

TEST(Records, KeyframeMapReadsDecimalKeysOnly) {
    const KeyframeMap keys = keyframeMapFromJson(Json::parse(R"({"3":{"24":{"x":5},"x1":{"x":1}},"b":{"1":{}}})"));
    // Bone "b" and frame "x1" are dropped because their names aren't decimal numbers; the valid
    // entries beside them are kept.
    ASSERT_EQ(keys.size(), 1u);
    ASSERT_EQ(keys.at(3)->size(), 1u);
    EXPECT_EQ(keys.at(3)->at(24).x, 5);
    // Writing fills in the pose fields the input left out, with 0 for offsets and rotation and 1
    // for scales.
    EXPECT_EQ(keyframeMapToJson(keys).dump(), R"({"3":{"24":{"x":5,"y":0,"rotation":0,"scaleX":1,"scaleY":1}}})");
}

// Every number of a record is read within ±1e9 (larger ones cut to it, keeping their sign); every
// number inside stays as it was, written back as the same text.
TEST(Records, NumbersBeyondTheBoundAreCutAndOthersReadBackTheSame) {
    // Both ends of the range are listed, as the bound itself must pass unchanged, along with
    // values that are easily lost: the smallest subnormal and negative zero.
    const std::string inside[] = {"0.1",    "-2.5e-07", "123456789.125", "1000000000.0", "-1000000000",
                                  "5e-324", "1e-300",   "-0.0",          "360"};
    for (const std::string& v : inside) {
        SCOPED_TRACE(v);
        const double d = Json::parse(v).get<double>();
        const std::string bone = R"({"id":1,"x":)" + v + R"(,"y":)" + v + R"(,"rotation":)" + v + R"(,"scaleX":)" + v +
                                 R"(,"scaleY":)" + v + R"(,"length":)" + v + R"(,"_wx":)" + v + R"(,"_wy":)" + v +
                                 R"(,"_wrot":)" + v + "}";
        const Bone b = boneFromJson(Json::parse(bone));
        for (double field : {b.x, b.y, b.rotation, b.scaleX, b.scaleY, b.length, b._wx, b._wy, b._wrot}) {
            EXPECT_EQ(field, d);
            // Equality treats −0.0 and 0.0 as the same, so the sign is compared separately.
            EXPECT_EQ(std::signbit(field), std::signbit(d));
        }
        // The first written text is compared with the second, so the input's own spelling of a
        // number need not be the one written.
        EXPECT_EQ(toJson(boneFromJson(toJson(b))).dump(), toJson(b).dump());
        const std::string key = R"({"x":)" + v + R"(,"rotation":)" + v + R"(,"scaleX":)" + v +
                                R"(,"easing":"bezier","curve":[0.5,)" + v + ",1," + v + "]}";
        const Keyframe k = keyframeFromJson(Json::parse(key));
        // The value under test sits in the second and fourth places of the curve, so those are the
        // two read back.
        for (double field : {k.x, k.rotation, k.scaleX, (*k.curve)[1], (*k.curve)[3]}) EXPECT_EQ(field, d);
        EXPECT_EQ(toJson(keyframeFromJson(toJson(k))).dump(), toJson(k).dump());
    }
    // The first case is just past the bound, and the huge ones are still finite doubles. A
    // negative value is cut to −1e9 and so keeps its sign.
    const struct { double given, read; } cut[] = {{1e9 + 1, 1e9}, {1.8e304, 1e9}, {-1.7976931348623157e308, -1e9}, {-3e9, -1e9}};
    for (const auto& c : cut) {
        SCOPED_TRACE(c.given);
        const Json v = c.given;
        const Bone b = boneFromJson(Json{{"x", v},
                                         {"y", v},
                                         {"rotation", v},
                                         {"scaleX", v},
                                         {"scaleY", v},
                                         {"length", v},
                                         {"_wx", v},
                                         {"_wy", v},
                                         {"_wrot", v}});
        for (double field : {b.x, b.y, b.rotation, b.scaleX, b.scaleY, b.length, b._wx, b._wy, b._wrot}) EXPECT_EQ(field, c.read);
        const Keyframe k = keyframeFromJson(Json{{"x", v}, {"rotation", v}, {"scaleY", v}, {"curve", {0.2, v, 0.8, v}}});
        for (double field : {k.x, k.rotation, k.scaleY, (*k.curve)[1], (*k.curve)[3]}) EXPECT_EQ(field, c.read);
        const Attachment a = attachmentFromJson(Json{{"x", v}, {"y", v}, {"rotation", v}, {"scaleX", v}, {"scaleY", v}});
        for (double field : {a.x, a.y, a.rotation, a.scaleX, a.scaleY}) EXPECT_EQ(field, c.read);
        // Setup pose entries have their own reader, so the bound is checked there as well.
        const SetupPoseEntry e = setupPoseEntryFromJson(Json{{"x", v}, {"scaleX", v}});
        EXPECT_EQ(e.x, c.read);
        EXPECT_EQ(e.scaleX, c.read);
    }
}

TEST(Records, NumbersAreWrittenInTheirShortestForm) {
    struct Case {
        double value;
        const char* text;
    };
    // Shortest means the fewest digits that still read back as the same double: 1.0 loses its
    // fraction and negative zero its sign. JSON has no form for NaN or infinity, so both become
    // null.
    const Case cases[] = {{1.0, "1"},
                          {0.1, "0.1"},
                          {-0.0, "0"},
                          {-2.5, "-2.5"},
                          {1.0 / 3, "0.3333333333333333"},
                          {std::numeric_limits<double>::quiet_NaN(), "null"},
                          {std::numeric_limits<double>::infinity(), "null"}};
    for (const Case& c : cases) EXPECT_EQ(formatNumber(c.value), c.text);
}

TEST(Records, TextWriterAndBuilderAgree) {
    // The bone gathers the cases where two writers could drift apart: a quote and a non-ASCII
    // letter in the name, a number that isn't finite, and an extra member.
    Bone b;
    b.id = 4;
    b.name = "t\u00e9\"st";
    b.parentId = 2;
    b.x = 0.1;
    b.rotation = std::numeric_limits<double>::infinity();
    b.extra = Json{{"k", {1, 2}}};
    std::string text;
    JsonTextWriter w(text);
    // The function writes members only, so the caller has to open and close the object around it.
    w.beginObject();
    writeFields(w, b);
    w.endObject();
    EXPECT_EQ(text, toJson(b).dump());
    EXPECT_EQ(Json::parse(text)["rotation"], nullptr);
}

}  // namespace
}  // namespace quorvant
