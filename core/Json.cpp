#include "core/Json.h"

#include <algorithm>

#include <charconv>
#include <cmath>
#include <limits>

namespace quorvant {

Blob::Blob(std::string text) {
    auto payload = std::make_shared<Payload>();
    payload->text = std::move(text);
    std::call_once(payload->textMade, [] {});  // the text is given
    payload_ = std::move(payload);
}

Blob Blob::fromBytes(std::string mediaType, std::string bytes, Encoder encode, std::optional<std::string> text) {
    auto payload = std::make_shared<Payload>();
    payload->holdsBytes = true;
    payload->mediaType = std::move(mediaType);
    payload->bytes = std::move(bytes);
    payload->encode = encode;
    if (text) {
        payload->text = std::move(*text);
        std::call_once(payload->textMade, [] {});
    }
    Blob blob;
    blob.payload_ = std::move(payload);
    return blob;
}

const std::string& Blob::str() const {
    static const std::string empty;
    if (!payload_) return empty;
    const Payload& p = *payload_;
    // Safe from several threads: the text is made once, and whoever asks meanwhile waits for it.
    std::call_once(p.textMade, [&p] {
        if (p.encode) p.text = p.encode(p.mediaType, p.bytes);
    });
    return p.text;
}

const std::string& Blob::mediaType() const {
    static const std::string empty;
    return payload_ ? payload_->mediaType : empty;
}

std::string_view Blob::content() const {
    if (!payload_) return {};
    return payload_->holdsBytes ? std::string_view(payload_->bytes) : std::string_view(payload_->text);
}

bool operator==(const Blob& a, const Blob& b) {
    if (a.payload_ == b.payload_) return true;
    if (!a.payload_ || !b.payload_) return false;
    if (a.payload_->holdsBytes && b.payload_->holdsBytes)
        return a.payload_->mediaType == b.payload_->mediaType && a.payload_->bytes == b.payload_->bytes;
    if (!a.payload_->holdsBytes && !b.payload_->holdsBytes) return a.payload_->text == b.payload_->text;
    return a.str() == b.str();  // one held as bytes, one as text: compare their texts
}

namespace {
void appendNumber(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    if (v == 0) {  // also turns -0 into 0, as JSON writers commonly do
        out += '0';
        return;
    }
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    out.append(buffer, end);
}
}  // namespace

std::string formatNumber(double v) {
    std::string out;
    appendNumber(out, v);
    return out;
}

std::size_t LargeTextHash::operator()(std::string_view text) const {
    constexpr std::size_t kWindow = 64;
    if (text.size() <= 3 * kWindow) return std::hash<std::string_view>{}(text);
    const std::size_t middle = text.size() / 2 - kWindow / 2;
    std::size_t h = std::hash<std::size_t>{}(text.size());
    for (std::size_t start : {std::size_t{0}, middle, text.size() - kWindow}) {
        h ^= std::hash<std::string_view>{}(text.substr(start, kWindow)) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    }
    return h;
}

// ---- JsonTextWriter ----

void JsonTextWriter::separate() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!first_.empty()) {
        if (!first_.back()) out_ += ',';
        first_.back() = false;
    }
}

void JsonTextWriter::beginObject() {
    separate();
    out_ += '{';
    first_.push_back(true);
}

void JsonTextWriter::endObject() {
    out_ += '}';
    first_.pop_back();
}

void JsonTextWriter::beginArray() {
    separate();
    out_ += '[';
    first_.push_back(true);
}

void JsonTextWriter::endArray() {
    out_ += ']';
    first_.pop_back();
}

void JsonTextWriter::key(std::string_view name) {
    value(name);
    out_ += ':';
    afterKey_ = true;
}

void JsonTextWriter::value(double v) {
    separate();
    appendNumber(out_, v);
}

void JsonTextWriter::value(std::int64_t v) {
    separate();
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    out_.append(buffer, end);
}

void JsonTextWriter::value(bool v) {
    separate();
    out_ += v ? "true" : "false";
}

void JsonTextWriter::null() {
    separate();
    out_ += "null";
}

void JsonTextWriter::value(std::string_view v) {
    separate();
    // Escaping (and UTF-8 checking) is the JSON library's; plain text is copied as it is.
    bool plain = true;
    for (unsigned char c : v) {
        if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) {
            plain = false;
            break;
        }
    }
    if (plain) {
        out_ += '"';
        out_.append(v);
        out_ += '"';
    } else {
        out_ += Json(std::string(v)).dump(-1, ' ', false, Json::error_handler_t::replace);
    }
}

void JsonTextWriter::value(const Json& v) {
    separate();
    out_ += v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void JsonTextWriter::write(const Blob& v) {
    if (v.isNull()) {
        null();
        return;
    }
    const std::string& text = v.str();
    // A medium held as bytes has the text "data:" + type + ";base64," + base64, made by the encoder (or
    // checked to be exactly that when it came as text): only its short head can need escaping. Large
    // media are then copied, not scanned byte by byte.
    const std::size_t comma = v.bytes() ? text.find(',') : std::string::npos;
    if (comma == std::string::npos) {
        value(std::string_view(text));
        return;
    }
    const std::string_view head(text.data(), comma + 1);
    if (std::any_of(head.begin(), head.end(), [](unsigned char c) { return c < 0x20 || c == '"' || c == '\\' || c >= 0x80; })) {
        value(std::string_view(text));
        return;
    }
    separate();
    out_.reserve(out_.size() + text.size() + 2);
    out_ += '"';
    out_.append(text);
    out_ += '"';
}

void JsonTextWriter::extra(const Json& members) {
    if (!members.is_object()) return;
    for (const auto& [name, member] : members.items()) {
        key(name);
        value(member);
    }
}

// ---- JsonBuilder ----

Json JsonBuilder::toJson(double v) {
    if (!std::isfinite(v)) return nullptr;
    // Whole numbers are written without a fraction, as JavaScript-made files have them.
    if (v == std::trunc(v) && std::fabs(v) < 9.007199254740992e15) return static_cast<std::int64_t>(v);
    return v;
}

Json JsonBuilder::toJson(const Blob& v) {
    if (v.isNull()) return nullptr;
    return v.str();
}

void JsonBuilder::extra(const Json& members) {
    if (!members.is_object()) return;
    for (const auto& [name, member] : members.items()) target_[name] = member;
}

// ---- parsing ----

namespace {

// Builds the value as nlohmann's own parser does, refusing containers nested deeper than the limit.
// (Its parser with a callback would do as well, but it searches the parent for a dropped member after
// every object, which makes an object of n objects cost n² steps.)
class DepthLimitedBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
public:
    DepthLimitedBuilder(Json& out, int maxDepth) : json_sax_dom_parser(out, /*allow_exceptions=*/true), maxDepth_(maxDepth) {}
    bool tooDeep() const { return tooDeep_; }
    bool tooMany() const { return values_ > kMaxJsonValues; }
    // Where the parser stopped with an error, when it did.
    std::optional<std::size_t> errorAt() const { return errorAt_; }

    bool start_object(std::size_t elements) { return enter() && json_sax_dom_parser::start_object(elements); }
    bool end_object() {
        --depth_;
        return json_sax_dom_parser::end_object();
    }
    bool start_array(std::size_t elements) { return enter() && json_sax_dom_parser::start_array(elements); }
    bool end_array() {
        --depth_;
        return json_sax_dom_parser::end_array();
    }
    bool null() { return count() && json_sax_dom_parser::null(); }
    bool boolean(bool value) { return count() && json_sax_dom_parser::boolean(value); }
    bool number_integer(Json::number_integer_t value) { return count() && json_sax_dom_parser::number_integer(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return count() && json_sax_dom_parser::number_unsigned(value); }
    bool number_float(Json::number_float_t value, const Json::string_t& text) {
        return count() && json_sax_dom_parser::number_float(value, text);
    }
    bool string(Json::string_t& value) { return count() && json_sax_dom_parser::string(value); }
    template <class Exception>
    bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
        errorAt_ = position;
        return json_sax_dom_parser::parse_error(position, token, error);
    }

private:
    bool enter() {
        if (++depth_ > maxDepth_) tooDeep_ = true;
        return !tooDeep_ && count();
    }
    // Each value costs far more in memory than in text (`[{},{},…]`: three bytes each): their number
    // is bounded too.
    bool count() { return ++values_ <= kMaxJsonValues; }

    int maxDepth_;
    int depth_ = 0;
    bool tooDeep_ = false;
    long long values_ = 0;
    std::optional<std::size_t> errorAt_;
};

}  // namespace

Result<Json> parseJsonText(std::string_view text, int maxDepth) {
    // The parser itself keeps its nesting on the heap; it is everything that later walks or copies the
    // value recursively that must not meet an unbounded depth: parsing stops at the first container
    // past the limit and the text is refused.
    const std::string tooDeep = "JSON is nested too deeply (more than " + std::to_string(maxDepth) + " levels)";
    try {
        Json parsed;
        DepthLimitedBuilder builder(parsed, maxDepth);
        try {
            const bool complete = Json::sax_parse(text.begin(), text.end(), &builder);
            if (builder.tooDeep()) return Error{tooDeep};
            if (builder.tooMany()) return Error{"JSON has too many values (more than " + std::to_string(kMaxJsonValues) + ")"};
            if (!complete) return Error{"Invalid JSON"};
            return parsed;
        } catch (const Json::parse_error&) {
            throw;
        } catch (const std::exception& e) {
            // A number too large, say: nlohmann reports it without a place; the builder kept it.
            if (const auto at = builder.errorAt()) return Error{"Invalid JSON at byte " + std::to_string(*at) + ": " + e.what()};
            throw;
        }
    } catch (const Json::parse_error& e) {
        // "[json.exception.parse_error.101] parse error at line 1, column 2: ..." → the part after "parse error".
        std::string what = e.what();
        const auto at = what.find("parse error");
        return Error{"Invalid JSON at byte " + std::to_string(e.byte) + ": " +
                     (at == std::string::npos ? what : what.substr(at))};
    } catch (const std::exception& e) {
        return Error{std::string("Invalid JSON: ") + e.what()};
    }
}

// ---- readers ----

namespace jsonread {

const Json& member(const Json& object, const char* name) {
    static const Json missing;
    if (!object.is_object()) return missing;
    auto it = object.find(name);
    return it == object.end() ? missing : *it;
}

double number(const Json& v, double fallback) {
    if (!v.is_number()) return fallback;
    const double d = v.get<double>();
    return std::isfinite(d) ? d : fallback;
}

int integer(const Json& v, int fallback) {
    if (v.is_number_integer()) {
        const auto i = v.get<std::int64_t>();
        if (i < std::numeric_limits<int>::min() || i > std::numeric_limits<int>::max()) return fallback;
        return static_cast<int>(i);
    }
    if (v.is_number_float()) {
        const double d = std::round(v.get<double>());
        if (!std::isfinite(d) || d < std::numeric_limits<int>::min() || d > std::numeric_limits<int>::max()) return fallback;
        return static_cast<int>(d);
    }
    return fallback;
}

std::optional<int> optionalInteger(const Json& v) {
    if (!v.is_number()) return std::nullopt;
    constexpr int sentinel = std::numeric_limits<int>::min();
    const int i = integer(v, sentinel);
    if (i == sentinel) return std::nullopt;
    return i;
}

bool boolean(const Json& v, bool fallback) { return v.is_boolean() ? v.get<bool>() : fallback; }

std::string string(const Json& v, const std::string& fallback) { return v.is_string() ? v.get<std::string>() : fallback; }

std::optional<std::string> optionalString(const Json& v) {
    if (!v.is_string()) return std::nullopt;
    return v.get<std::string>();
}

Blob blob(const Json& v) {
    if (!v.is_string()) return {};
    return Blob(v.get<std::string>());
}

std::vector<int> integerList(const Json& v) {
    std::vector<int> out;
    if (!v.is_array()) return out;
    out.reserve(v.size());
    for (const auto& item : v) {
        if (auto i = optionalInteger(item)) out.push_back(*i);
    }
    return out;
}

std::optional<int> integerKey(std::string_view key) {
    int value = 0;
    auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), value);
    if (ec != std::errc() || end != key.data() + key.size() || key.empty()) return std::nullopt;
    return value;
}

}  // namespace jsonread
}  // namespace quorvant
