// The bridge's answers are sorted compact JSON: member order, number forms, escapes and invalid UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "core/SortedJson.h"

namespace quorvant {
namespace {

TEST(BridgeJson, SortedCompactJson) {
    struct Case {
        Json value;
        std::string text;
    };
    const std::string invalid = "a\xFF"
                                "b";
    Json withInvalid = Json::object();
    withInvalid[invalid] = invalid;
    const Case cases[] = {
        {Json::parse(R"({"b":1,"a":{"z":[3,{"y":1,"x":2}],"A":null},"é":true,"aa":"s\"q\n\u0001","Z":1.5})"),
         R"({"Z":1.5,"a":{"A":null,"z":[3,{"x":2,"y":1}]},"aa":"s\"q\n\u0001","b":1,"é":true})"},
        // Numbers as the JSON library writes them; arrays keep their order.
        {Json::parse(R"([18446744073709551615,-7,1e300,0.1,2.0,[],{}])"), "[18446744073709551615,-7,1e+300,0.1,2.0,[],{}]"},
        {Json(nullptr), "null"},
        {Json("x"), R"("x")"},
        // Invalid UTF-8 in names and texts becomes U+FFFD.
        {withInvalid, "{\"a\xEF\xBF\xBD"
                      "b\":\"a\xEF\xBF\xBD"
                      "b\"}"},
    };
    for (const Case& c : cases) EXPECT_EQ(sortedCompactJson(c.value), c.text) << c.value.dump();
}

}  // namespace
}  // namespace quorvant
