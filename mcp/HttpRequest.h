// Reading the agent bridge's HTTP requests: pure functions over the bytes a client sent, from whether a
// whole request has arrived to the parts the bridge routes on. Any bytes at all are read safely.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvant::mcp::http {

enum class Completeness { Incomplete, Complete, TooLarge };

struct Assessment {
    Completeness completeness = Completeness::Incomplete;
    std::size_t length = 0;  // the complete request's size in bytes
};

// Whether the bytes so far make a whole request of at most maxBytes: the headers up to the blank line
// and as many bytes of body as Content-Length announces. Bytes past the announced body are not part
// of the request (they are the client's next one), so a complete request followed by more input is
// still complete. Without a length the body is everything that followed the headers, except for a
// client that keeps its connection, whose next request that is.
Assessment assessRequest(std::string_view in, std::size_t maxBytes);

// The bytes as UTF-8 text: every maximal ill-formed subsequence becomes one U+FFFD, the way decoders
// that follow the Unicode recommendation do it (a cut multi-byte character is one replacement).
std::string validUtf8(std::string_view bytes);

// The text up to the first line feed, without it and one carriage return before it; the whole text
// when it has no line feed.
std::string_view requestLine(std::string_view text);

// The second word of the request line split at white space, or "/" when there is none.
std::string_view pathToken(std::string_view line);

// The value of the target's query parameter `name`, if it has one ("a" in "/x?name=a&b=c").
std::optional<std::string_view> queryParameter(std::string_view target, std::string_view name);

// The revision asked for with since=N: digits only, at most 18 of them; anything else asks for none (0).
std::int64_t sinceRevision(std::string_view target);

struct HeaderLine {
    std::string_view name;
    std::string_view value;
};

// The header lines after the request line, up to the blank line or the end, names and values without
// the blanks around them; lines without a colon are skipped.
std::vector<HeaderLine> headerLines(std::string_view text);

// Whether a browser sent the request for a page that is not ours: it names an Origin, or a Host other
// than our own loopback address and port (a page that rebound its name to 127.0.0.1).
bool isForeignRequest(std::string_view text, std::uint16_t port);

// Whether the client asked to keep the connection open for its next request ("Connection:
// keep-alive"). A request with a Transfer-Encoding (a body without a length) never does: its end
// cannot be found.
bool asksKeepAlive(std::string_view text);

// The text between the first and the second CRLFCRLF (or the end), empty when there is none.
std::string_view requestBody(std::string_view text);

}  // namespace quorvant::mcp::http
