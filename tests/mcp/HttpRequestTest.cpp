// The bridge's request reader on its own: where a request ends, UTF-8 repair, the request line and
// its target, headers, the keep-alive wish, the foreign-request guard and the body.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "mcp/HttpRequest.h"

namespace quorvant::mcp::http {
namespace {

// Feeds literal request texts to the request reader's functions and compares the answers with
// tables of expected values. No socket is opened and the tests share no state, so a case can be
// added or moved on its own. The first test asks where a request ends in a buffer that may hold
// too little or too much, and the second repairs bytes. The rest take a text apart: its request
// line, path and query, its headers, the decisions drawn from them, and its body.
TEST(HttpRequest, AssessesWhereTheRequestEnds) {
    // The cap covers headers and body together. The "at the cap" case has 40 bytes of headers and
    // 60 of body, exactly 100, and still passes; a length of 61 makes 101 and is refused before a
    // single body byte has arrived.
    constexpr std::size_t kCap = 100;
    struct Case {
        const char* what;
        std::string in;
        Completeness completeness;
        std::string rest = "";  // of a complete request: the bytes after it
    };
    // 45 bytes of headers that promise a 3-byte body. The cases append too little, just enough and
    // too much to it.
    const std::string post = "POST /command HTTP/1.1\r\nContent-Length: 3\r\n\r\n";
    // Without a usable Content-Length the end depends on the connection: if it closes, the rest of
    // the buffer is the body; if it is kept open, the request ends at the blank line. A value such
    // as "3x" counts as no length, but a run of digits too big for an integer is a length, and too
    // large.
    const Case cases[] = {
        {"headers not ended", "GET /health HTTP/1.1\r\nHost: x\r\n", Completeness::Incomplete},
        {"bodiless", "GET /health HTTP/1.1\r\n\r\n", Completeness::Complete},
        {"without a length the body is the rest", "POST /c HTTP/1.1\r\n\r\n{\"a\":1}", Completeness::Complete},
        {"kept open without a length: the rest is the next request", "GET /a HTTP/1.1\r\nConnection: keep-alive\r\n\r\nGET /b",
         Completeness::Complete, "GET /b"},
        {"chunked never keeps the connection",
         "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\nConnection: keep-alive\r\n\r\n3", Completeness::Complete},
        {"body still coming", post + "ab", Completeness::Incomplete},
        {"body complete", post + "abc", Completeness::Complete},
        {"the next request follows", post + "abcGET /", Completeness::Complete, "GET /"},
        {"any case and blanks", "POST /c HTTP/1.1\r\ncontent-LENGTH: \t3 \r\n\r\nabcdef", Completeness::Complete, "def"},
        {"the first length counts", "POST /c HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 5\r\n\r\nabcdef",
         Completeness::Complete, "bcdef"},
        {"not a number is no length", "POST /c HTTP/1.1\r\nContent-Length: 3x\r\n\r\nabcdef", Completeness::Complete},
        {"a length at the cap", "POST /c HTTP/1.1\r\nContent-Length: 60\r\n\r\n" + std::string(60, 'b'), Completeness::Complete},
        {"a length past the cap", "POST /c HTTP/1.1\r\nContent-Length: 61\r\n\r\n", Completeness::TooLarge},
        {"a length past any number", "POST /c HTTP/1.1\r\nContent-Length: 99999999999999999999999999\r\n\r\n",
         Completeness::TooLarge},
        {"headers past the cap", "GET /a HTTP/1.1\r\nX: " + std::string(100, 'a'), Completeness::TooLarge},
        {"no length, more than the cap", "POST /c HTTP/1.1\r\n\r\n" + std::string(90, 'a'), Completeness::TooLarge},
        {"empty", "", Completeness::Incomplete},
    };
    for (const Case& c : cases) {
        // Names the case in a failure, since the checks below print only numbers and enum values.
        SCOPED_TRACE(c.what);
        const Assessment a = assessRequest(c.in, kCap);
        EXPECT_EQ(a.completeness, c.completeness);
        // For the other two outcomes the length is left unchecked, so callers should not rely on
        // it.
        if (c.completeness == Completeness::Complete) {
            // With "abcGET /" after the 45 header bytes the input is 53 bytes and the rest 5, so
            // the request must be 48 long: 45 plus the 3 body bytes.
            EXPECT_EQ(a.length, c.in.size() - c.rest.size());
        }
    }
}

TEST(HttpRequest, RepairsInvalidUtf8WithOneReplacementPerIllFormedSequence) {
    // U+FFFD, the replacement character, in its three UTF-8 bytes.
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string in;
        std::string out;
    };
    // A sequence that starts well and is then cut off is replaced as a whole: F0 9F 98 could still
    // have become a character, so it gives one replacement. E0 80 80 gives three, because 80 may
    // not follow E0: the lead byte stands alone, and so does each continuation byte after it. ED
    // 9F BF and F4 8F BF BF are the last valid values before the surrogates and at the end of
    // Unicode, so they pass unchanged.
    const Case cases[] = {
        {"plain ASCII", "plain ASCII"},
        {"\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80 \xED\x9F\xBF \xF4\x8F\xBF\xBF",
         "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80 \xED\x9F\xBF \xF4\x8F\xBF\xBF"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        {"\xEF\xBB\xBFGET \xFF", "\xEF\xBB\xBFGET " + r},  // a leading byte order mark is text like any other
        {"\xC3(", r + "("},
        {"\xF0\x9F\x98x", r + "x"},   // a cut character is one replacement
        {"a\xF0\x9F\x98", "a" + r},   // also at the end
        {"\xE0\x80\x80", r + r + r},  // an overlong form: each byte on its own
        {"\xC0\x80", r + r},
        {"\xED\xA0\x80", r + r + r},          // a UTF-16 surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},  // past U+10FFFF
        {"\xF5\x80", r + r},
        {"\x80\xBF", r + r},  // continuation bytes without a lead
    };
    for (const Case& c : cases) EXPECT_EQ(validUtf8(c.in), c.out) << c.in;
}

TEST(HttpRequest, ReadsTheRequestLineAndItsTarget) {
    struct Case {
        std::string text;
        std::string line;
        std::string path;
    };
    // clang-format off
    const Case cases[] = {
        {"GET /state?since=3 HTTP/1.1\r\nHost: x\r\n\r\n", "GET /state?since=3 HTTP/1.1", "/state?since=3"},
        {"GET /a\nHost: x", "GET /a", "/a"},
        {"GET /a\r\r\n", "GET /a\r", "/a"},  // one carriage return is part of the line end
        {" \tGET\t /b  HTTP/1.0", " \tGET\t /b  HTTP/1.0", "/b"},
        {"GET", "GET", "/"},
        {"GET \r\n", "GET ", "/"},
        {"", "", "/"},
    };
    // clang-format on
    for (const Case& c : cases) {
        EXPECT_EQ(requestLine(c.text), c.line) << c.text;
        // The path is read from the line just extracted, as one token between blanks. A leftover
        // carriage return also ends the token, and a line with no second token gives "/".
        EXPECT_EQ(pathToken(requestLine(c.text)), c.path) << c.text;
    }
}

TEST(HttpRequest, ReadsQueryParameters) {
    struct Case {
        const char* target;
        // Empty text and absence differ: "wait=" gives an empty value, while "wait" without an
        // equals sign gives none.
        std::optional<std::string> wait;
        // Zero stands for both a missing and an unreadable number, so the caller cannot tell them
        // apart.
        std::int64_t since;
    };
    // Names must match in full ("await" is not "wait"), the first of two equal names wins, and a
    // "#" ends the query. The limit for since goes by digits: 18 are accepted, and 19 give 0
    // although 1000000000000000000 would still fit in 64 bits.
    const Case cases[] = {
        {"/command?wait=1", "1", 0},
        {"/command?a=b&wait=1&since=12", "1", 12},
        {"/command?wait=1#since=5", "1", 0},
        {"/command?wait=2&wait=3", "2", 0},
        {"/command?wait=&since=", "", 0},
        {"/command?await=1&wait", std::nullopt, 0},
        {"/command", std::nullopt, 0},
        {"/state?since=999999999999999999", std::nullopt, 999'999'999'999'999'999},
        {"/state?since=1000000000000000000", std::nullopt, 0},  // 19 digits
        {"/state?since=-4", std::nullopt, 0},
        {"/state?since=4x", std::nullopt, 0},
    };
    for (const Case& c : cases) {
        const auto wait = queryParameter(c.target, "wait");
        EXPECT_EQ(wait ? std::optional<std::string>(*wait) : std::nullopt, c.wait) << c.target;
        EXPECT_EQ(sinceRevision(c.target), c.since) << c.target;
    }
}

TEST(HttpRequest, ReadsHeaderLinesUpToTheBlankLine) {
    // One text with the odd forms together: a line without a colon is dropped, blanks around name
    // and value are trimmed, only the first colon splits ("two: words" stays whole), an empty
    // value is kept, and a bare newline ends a line too. "E" comes after the blank line and must
    // not appear.
    const auto lines = headerLines("POST /c HTTP/1.1\r\nA: 1\r\nno colon\r\n B \t:  two: words \t\r\nC:\nD:4\r\n\r\nE: body");
    std::vector<std::pair<std::string, std::string>> got;
    // Copied into pairs so that one comparison checks names, values, order and count.
    for (const HeaderLine& h : lines) got.emplace_back(h.name, h.value);
    const std::vector<std::pair<std::string, std::string>> expected = {{"A", "1"}, {"B", "two: words"}, {"C", ""}, {"D", "4"}};
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(headerLines("GET /x: y").empty());  // the request line alone has no headers
}

TEST(HttpRequest, TellsForeignRequestsAndKeepAliveWishes) {
    struct Case {
        std::string headers;
        bool foreign;
        bool keepAlive;
    };
    const Case cases[] = {
        {"Host: 127.0.0.1:48570\r\nConnection: keep-alive\r\n", false, true},
        {"host: LOCALHOST:48570\r\nconnection: Keep-Alive\r\n", false, true},
        {"", false, false},
        {"Origin: http://127.0.0.1:48570\r\n", true, false},
        {"Host: [::1]:48570\r\n", true, false},
        {"Host: 127.0.0.1:4857\r\n", true, false},
        {"Host: 127.0.0.1\r\n", true, false},
        {"Connection: keep-alive\r\nConnection: close\r\n", false, false},  // the last one counts
        {"Connection: keep-alive, Upgrade\r\n", false, false},
        {"Connection: keep-alive\r\nTransfer-Encoding: chunked\r\n", false, false},
    };
    for (const Case& c : cases) {
        // The Origin line after the blank line is body text. If the reader ran past the headers,
        // the cases expected not to be foreign would fail.
        const std::string text = "GET /state HTTP/1.1\r\n" + c.headers + "\r\nOrigin: in the body\r\n";
        EXPECT_EQ(isForeignRequest(text, 48570), c.foreign) << c.headers;
        EXPECT_EQ(asksKeepAlive(text), c.keepAlive) << c.headers;
    }
}

TEST(HttpRequest, BodyIsTheTextBetweenTheFirstTwoBlankLines) {
    EXPECT_EQ(requestBody("POST /c HTTP/1.1\r\n\r\n{\"a\":1}"), "{\"a\":1}");
    // A second blank line ends the body, so "more" is left out.
    EXPECT_EQ(requestBody("POST /c HTTP/1.1\r\n\r\n[1]\r\n\r\nmore"), "[1]");
    EXPECT_EQ(requestBody("POST /c HTTP/1.1\r\n\r\n"), "");
    // The headers never end here, and the answer is an empty body, the same as for a request that
    // has none.
    EXPECT_EQ(requestBody("POST /c HTTP/1.1\r\nContent-Type: x\r\n"), "");
}

}  // namespace
}  // namespace quorvant::mcp::http
