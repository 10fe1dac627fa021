/*
 * Cuts an HTTP request out of raw bytes and picks out the parts needed to route it. assessRequest
 * decides whether a whole request has arrived and how long it is; its length counts the bytes as
 * received, so it has to be applied before validUtf8, whose repairs can change the byte count. The
 * other functions read text without keeping state, and headerLines is the shared parser behind
 * isForeignRequest and asksKeepAlive. The views they return point into the caller's buffer, which
 * must outlive them.
 */
#include "mcp/HttpRequest.h"

#include <QUtf8StringView>

#include <algorithm>

namespace quorvant::mcp::http {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }
// Unlike isBlank this also takes line ends, because pathToken splits words with it, while header
// trimming works on lines that are already cut.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

// Changes ASCII letters only and ignores the locale, so header names compare the same on every
// machine.
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

// Text that is not well-formed UTF-8, repaired. Qt's decoder replaces each byte of a cut sequence on
// its own, so the lengths of the ill-formed subsequences are found here.
std::string repairedUtf8(std::string_view bytes) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size() + 16);
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            ++i;
            continue;
        }
        // Stays 0 for bytes that cannot start a sequence: stray continuation bytes (80 to BF), C0,
        // C1 and F5 to FF. Each of those becomes one replacement by itself.
        std::size_t need = 0;
        unsigned char low = 0x80, high = 0xBF;  // allowed range of the first continuation byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            need = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            need = 2;
            if (lead == 0xE0) low = 0xA0;   // no overlong forms
            if (lead == 0xED) high = 0x9F;  // no UTF-16 surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            need = 3;
            if (lead == 0xF0) low = 0x90;   // no overlong forms
            if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
        }
        if (need == 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        std::size_t got = 0;
        while (got < need && j < n) {
            const auto next = static_cast<unsigned char>(bytes[j]);
            // Only the first continuation byte has the narrowed range. For E0 80 the 80 is below
            // A0, so E0 is replaced alone and 80 is then read as a stray byte: two replacements.
            if (next < (got == 0 ? low : 0x80) || next > (got == 0 ? high : 0xBF)) break;
            ++j;
            ++got;
        }
        if (got == need) out.append(bytes.substr(i, j - i));
        else out += kReplacement;
        // The byte that broke the sequence is not consumed but read again as a lead. E2 82 41
        // gives one replacement for E2 82 and then keeps the letter A. Since j is at least i + 1,
        // the loop always advances.
        i = j;
    }
    return out;
}

}  // namespace

Assessment assessRequest(std::string_view in, std::size_t maxBytes) {
    const std::size_t headerEnd = in.find("\r\n\r\n");
    // Past this check bodyStart is at most maxBytes, which the subtraction further down relies on.
    // Headers that have not ended stay Incomplete until the input itself exceeds the limit.
    if (headerEnd == std::string_view::npos || headerEnd + 4 > maxBytes)
        return {in.size() > maxBytes ? Completeness::TooLarge : Completeness::Incomplete};
    const std::size_t bodyStart = headerEnd + 4;
    std::optional<std::size_t> announced;
    std::size_t lineStart = in.find('\n') + 1;  // past the request line (headerEnd has a line feed)
    while (lineStart < headerEnd && !announced) {
        std::size_t lineEnd = in.find('\n', lineStart);
        // The last header line's line feed belongs to the blank-line marker, so its end is pulled
        // back to headerEnd. A request without headers never enters the loop, as lineStart is then
        // already headerEnd + 2.
        if (lineEnd > headerEnd) lineEnd = headerEnd;
        std::string_view line = in.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        // The first Content-Length with a purely numeric value wins; one that is empty or has a
        // sign or letters is passed over and the search goes on.
        if (!equalsIgnoringCase(trimBlanks(line.substr(0, colon)), "content-length")) continue;
        std::string_view value = line.substr(colon + 1);
        if (!value.empty() && value.back() == '\r') value.remove_suffix(1);
        value = trimBlanks(value);
        if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;  // not a length: the body is whatever followed the headers
        std::size_t number = 0;
        for (char c : value) {
            number = number * 10 + static_cast<std::size_t>(c - '0');
            // Leaving early keeps a number above the limit, so the size check below still answers
            // TooLarge. With maxBytes 1000, "99999" stops at 9999.
            if (number > maxBytes) break;  // cannot fit; stop before overflowing
        }
        announced = number;
    }
    if (!announced) {
        if (in.size() > maxBytes) return {Completeness::TooLarge};
        // A client that keeps the connection sends a length with any body: what follows the headers
        // is its next request.
        return {Completeness::Complete, asksKeepAlive(in.substr(0, bodyStart)) ? bodyStart : in.size()};
    }
    // Written as a subtraction so that a huge announced length cannot wrap the sum; the addition
    // on the next line is then bounded by maxBytes.
    if (*announced > maxBytes - bodyStart) return {Completeness::TooLarge};
    if (in.size() < bodyStart + *announced) return {Completeness::Incomplete};
    return {Completeness::Complete, bodyStart + *announced};
}

std::string validUtf8(std::string_view bytes) {
    // Nearly every request is well-formed already and is kept as it is.
    if (QUtf8StringView(bytes.data(), static_cast<qsizetype>(bytes.size())).isValidUtf8()) return std::string(bytes);
    return repairedUtf8(bytes);
}

std::string_view requestLine(std::string_view text) {
    const std::size_t end = text.find('\n');
    // Without a line feed the text is returned untouched, including a carriage return at its end.
    if (end == std::string_view::npos) return text;
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

std::string_view pathToken(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && isSpace(line[i])) ++i;
    while (i < line.size() && !isSpace(line[i])) ++i;
    while (i < line.size() && isSpace(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !isSpace(line[i])) ++i;
    // The fallback is a string literal, not a view into the line. "GET" alone gives "/", while
    // "GET  /x HTTP/1.1" gives "/x" despite the double space.
    if (start == i) return "/";
    return line.substr(start, i - start);
}

std::optional<std::string_view> queryParameter(std::string_view target, std::string_view name) {
    const std::size_t question = target.find('?');
    if (question == std::string_view::npos) return std::nullopt;
    std::string_view query = target.substr(question + 1);
    if (const std::size_t hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
    while (true) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        // The size test comes first so that indexing at name.size() stays inside the pair. Looking
        // for "a" in "ab=1&a=2" rejects the first pair, because 'b' stands where '=' must be, and
        // returns "2". The first match wins, "a=" gives an empty value rather than none, and
        // percent escapes are not decoded.
        if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=') return pair.substr(name.size() + 1);
        if (amp == std::string_view::npos) return std::nullopt;
        query.remove_prefix(amp + 1);
    }
}

std::int64_t sinceRevision(std::string_view target) {
    const auto value = queryParameter(target, "since");
    // Eighteen digits reach at most 10^18 - 1, which fits in 64 signed bits, so the loop below
    // needs no overflow check.
    if (!value || value->empty() || value->size() > 18) return 0;
    std::int64_t n = 0;
    for (const char ch : *value) {
        if (ch < '0' || ch > '9') return 0;
        n = n * 10 + (ch - '0');
    }
    return n;
}

std::vector<HeaderLine> headerLines(std::string_view text) {
    std::vector<HeaderLine> lines;
    const std::size_t firstLineEnd = text.find('\n');
    if (firstLineEnd == std::string_view::npos) return lines;
    std::size_t end = text.find("\r\n\r\n");
    if (end == std::string_view::npos) end = text.size();
    std::size_t start = firstLineEnd + 1;
    while (start < end) {
        std::size_t lineEnd = text.find('\n', start);
        // The last line ends at the blank line's marker or at the end of the text, so incomplete
        // headers can be read too.
        if (lineEnd == std::string_view::npos || lineEnd > end) lineEnd = end;
        std::string_view line = text.substr(start, lineEnd - start);
        start = lineEnd + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        lines.push_back({trimBlanks(line.substr(0, colon)), trimBlanks(line.substr(colon + 1))});
    }
    return lines;
}

// Browsers send an Origin with every cross-site request and always name the host they think they
// talk to. The editor is no web page, so any Origin comes from a page some site served; a Host other
// than our own loopback address is a page that rebound its name to 127.0.0.1. Both are refused.
bool isForeignRequest(std::string_view text, std::uint16_t port) {
    const std::string portText = std::to_string(port);
    // Each Host line has to pass, not just the first, and an Origin anywhere decides at once.
    for (const HeaderLine& header : headerLines(text)) {
        if (equalsIgnoringCase(header.name, "origin")) return true;
        if (!equalsIgnoringCase(header.name, "host")) continue;
        const std::size_t colon = header.value.rfind(':');
        // The port is required: with port 8080, "localhost:8080" passes, while "localhost" and
        // "localhost:80" count as foreign.
        if (colon == std::string_view::npos || header.value.substr(colon + 1) != portText) return true;
        const std::string_view hostName = header.value.substr(0, colon);
        if (hostName != "127.0.0.1" && !equalsIgnoringCase(hostName, "localhost")) return true;
    }
    return false;
}

bool asksKeepAlive(std::string_view text) {
    bool asks = false;
    for (const HeaderLine& header : headerLines(text)) {
        // Returns at once, so this header overrides a Connection line whether it comes before or
        // after it.
        if (equalsIgnoringCase(header.name, "transfer-encoding")) return false;
        // The last Connection line decides, and its whole value must be "keep-alive"; a list of
        // several options does not count. Without such a line the answer is no, whatever the HTTP
        // version.
        if (equalsIgnoringCase(header.name, "connection")) asks = equalsIgnoringCase(header.value, "keep-alive");
    }
    return asks;
}

std::string_view requestBody(std::string_view text) {
    const std::size_t first = text.find("\r\n\r\n");
    if (first == std::string_view::npos) return {};
    const std::size_t start = first + 4;
    const std::size_t second = text.find("\r\n\r\n", start);
    // A start equal to the text's size is valid for substr, so a request that ends with its
    // headers gives an empty body.
    return text.substr(start, second == std::string_view::npos ? std::string_view::npos : second - start);
}

}  // namespace quorvant::mcp::http
