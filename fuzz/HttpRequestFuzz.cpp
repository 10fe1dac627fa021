// The bridge's request reader on any bytes a local client may send: where a request ends, the
// repaired text and every part the bridge routes on must stay inside what was sent and agree with
// one another.
#include <QStringDecoder>
#include <QStringEncoder>
#include <QUtf8StringView>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "mcp/HttpRequest.h"

namespace {

using namespace quorvant::mcp::http;

// Whether `part` is a piece of `whole` itself (not a copy somewhere else).
bool inside(std::string_view whole, std::string_view part) {
    return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

bool hasBlankEnd(std::string_view text) {
    return !text.empty() && (text.front() == ' ' || text.front() == '\t' || text.back() == ' ' || text.back() == '\t');
}

std::string asciiOf(std::string_view text) {
    std::string out;
    std::copy_if(text.begin(), text.end(), std::back_inserter(out), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return out;
}

void checkAssessment(std::string_view in, std::size_t cap) {
    const Assessment a = assessRequest(in, cap);
    if (a.completeness != Completeness::Complete) return;
    const std::size_t headerEnd = in.find("\r\n\r\n");
    QUORVANT_FUZZ_CHECK(headerEnd != std::string_view::npos);
    QUORVANT_FUZZ_CHECK(a.length >= headerEnd + 4 && a.length <= in.size() && a.length <= cap);
    // The request on its own is complete with the same length: what followed it was no part of it.
    const Assessment alone = assessRequest(in.substr(0, a.length), cap);
    QUORVANT_FUZZ_CHECK(alone.completeness == Completeness::Complete && alone.length == a.length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    checkAssessment(in, 64);
    checkAssessment(in, std::size_t{32} << 20);

    // The repaired text is well-formed, repairs nothing more, and keeps every ASCII byte in order
    // (a replacement never swallows a line end or a delimiter).
    const std::string text = validUtf8(in);
    QUORVANT_FUZZ_CHECK(QUtf8StringView(text.data(), static_cast<qsizetype>(text.size())).isValidUtf8());
    QUORVANT_FUZZ_CHECK(validUtf8(text) == text);
    QUORVANT_FUZZ_CHECK(asciiOf(text) == asciiOf(in));
    QStringDecoder decode(QStringDecoder::Utf8, QStringConverter::Flag::ConvertInitialBom);
    QStringEncoder encode(QStringEncoder::Utf8);
    const QByteArray again = encode(decode(QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size()))));
    QUORVANT_FUZZ_CHECK(!decode.hasError() &&
                        std::string_view(again.constData(), static_cast<std::size_t>(again.size())) == text);

    const std::string_view line = requestLine(text);
    QUORVANT_FUZZ_CHECK(line.data() == text.data() && inside(text, line) && line.find('\n') == std::string_view::npos);
    const std::string_view target = pathToken(line);
    QUORVANT_FUZZ_CHECK(!target.empty());
    QUORVANT_FUZZ_CHECK(target == "/" || inside(line, target));
    QUORVANT_FUZZ_CHECK(std::none_of(target.begin(), target.end(),
                                     [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }));
    for (const std::string_view name : {"wait", "state", "since"}) {
        const auto value = queryParameter(target, name);
        if (!value) continue;
        QUORVANT_FUZZ_CHECK(inside(target, *value) && value->find('&') == std::string_view::npos &&
                            value->find('#') == std::string_view::npos);
    }
    QUORVANT_FUZZ_CHECK(sinceRevision(target) >= 0);

    bool namesOrigin = false;
    for (const HeaderLine& header : headerLines(text)) {
        QUORVANT_FUZZ_CHECK(inside(text, header.name) && inside(text, header.value));
        QUORVANT_FUZZ_CHECK(header.name.find('\n') == std::string_view::npos &&
                            header.value.find('\n') == std::string_view::npos);
        QUORVANT_FUZZ_CHECK(!hasBlankEnd(header.name) && !hasBlankEnd(header.value));
        QUORVANT_FUZZ_CHECK(header.name.find(':') == std::string_view::npos);
        if (header.name.size() == 6) {
            std::string lower(header.name);
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
            namesOrigin = namesOrigin || lower == "origin";
        }
    }
    // Any Origin at all marks a browser's request.
    if (namesOrigin) QUORVANT_FUZZ_CHECK(isForeignRequest(text, 48570));
    (void)asksKeepAlive(text);

    const std::string_view body = requestBody(text);
    QUORVANT_FUZZ_CHECK(body.empty() || inside(text, body));
    QUORVANT_FUZZ_CHECK(body.find("\r\n\r\n") == std::string_view::npos);
    return 0;
}
