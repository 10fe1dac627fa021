// Names from files in messages: quoted, with whatever could act on a terminal or cut the message
// short written out, and every distinct name told apart.
#include <gtest/gtest.h>

#include <set>

#include "core/QuotedName.h"

namespace quorvant {
namespace {

TEST(QuotedName, WritesOutWhatATerminalWouldActOnAndKeepsTheRest) {
    using namespace std::string_literals;
    const struct {
        std::string name, quoted;
    } cases[] = {
        {"walk", R"("walk")"},
        {"caf\u00e9 \u6b69\u304f \U0001F600 e\u0301",
         "\"caf\u00e9 \u6b69\u304f \U0001F600 e\u0301\""},  // letters of any script, emoji, combining marks
        {"\x1b[31mred\x1b[0m", R"("\x1b[31mred\x1b[0m")"},
        {"a\0b"s, R"("a\x00b")"},
        {"tab\there\nline\rdel\x7f", R"("tab\x09here\x0aline\x0ddel\x7f")"},
        {"\xc2\x9b"
         "31m",
         R"("\u009b31m")"},                                                             // C1 CSI, written as UTF-8
        {"abc\u202edcba\u2066x\u2069\u200f", R"("abc\u202edcba\u2066x\u2069\u200f")"},  // bidirectional controls
        {"line\u2028sep", R"("line\u2028sep")"},
        {"\xff\xfe", R"("\xff\xfe")"},          // bytes that are not UTF-8
        {"\xc0\x80", R"("\xc0\x80")"},          // an overlong NUL
        {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // a surrogate
        {"\xe6\xad", R"("\xe6\xad")"},          // cut in the middle of a character
        {R"(say "hi" \x1b)", R"("say \"hi\" \\x1b")"},
        {"", R"("")"},
    };
    std::set<std::string> shown;
    for (const auto& c : cases) {
        EXPECT_EQ(quotedName(c.name), c.quoted) << c.quoted;
        shown.insert(quotedName(c.name));
    }
    EXPECT_EQ(shown.size(), std::size(cases)) << "distinct names stay distinct";
    EXPECT_NE(quotedName("a\0b"s), quotedName(R"(a\x00b)")) << "an escape typed in a name is not the character";
}

TEST(QuotedName, AWholeMessageIsMadeSafeOnceAndLeftAloneAfter) {
    const std::string message = "clip " + quotedName("\x1b]0;owned\x07") +
                                ": Project archive is missing attachment asset: a\x1b[2J.png";
    const std::string safe = terminalSafe(message);
    EXPECT_EQ(safe, R"(clip "\x1b]0;owned\x07": Project archive is missing attachment asset: a\x1b[2J.png)");
    EXPECT_EQ(terminalSafe(safe), safe);
    EXPECT_EQ(terminalSafe(R"(plain "quoted" \ text)"), R"(plain "quoted" \ text)");
}

}  // namespace
}  // namespace quorvant
