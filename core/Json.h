// JSON plumbing shared by the records: a compact text writer, an ordered-JSON builder with the same
// interface (so each record lists its fields once), tolerant readers and the shared immutable text blob.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/JsonObjectMap.h"
#include "core/Result.h"

namespace quorvant {

// Objects keep their members in order, with an index for large ones (core/JsonObjectMap.h).
using Json = nlohmann::basic_json<JsonObjectMap>;

// One medium (an image or an audio track), immutable and shared: copies share one payload, so a track
// or an image is held once however many states and undo steps refer to it. A medium is held either as
// its decoded bytes with its media type, its data URL text ("data:" + type + ";base64," + base64) made
// only when somebody asks for it, or, when it came as text that is no such data URL, as that text.
// The media layer (render/DataUrl.h) makes media and reads their bytes. A default Blob is null.
class Blob {
public:
    // Makes the data URL text of bytes: "data:" + type + ";base64," + base64.
    using Encoder = std::string (*)(std::string_view mediaType, std::string_view bytes);

    struct Payload {
        bool holdsBytes = false;
        std::string mediaType;  // with the bytes
        std::string bytes;
        Encoder encode = nullptr;
        // The text: given, or made once from the bytes on first use.
        mutable std::once_flag textMade;
        mutable std::string text;
    };

    Blob() = default;
    // A medium given as text (a data URL, or anything else, which is then kept as it is).
    explicit Blob(std::string text);
    // A medium as bytes; `text`, when given, is its data URL exactly as it came (kept so it is written
    // back as it was), otherwise `encode` makes it when asked.
    static Blob fromBytes(std::string mediaType, std::string bytes, Encoder encode, std::optional<std::string> text = {});

    bool isNull() const { return !payload_; }
    explicit operator bool() const { return !isNull(); }
    // Null, or given as an empty text: no medium at all.
    bool isEmpty() const { return !payload_ || (!payload_->holdsBytes && payload_->text.empty()); }
    // The data URL text (or the text given); empty for a null blob. Made from the bytes on first use.
    const std::string& str() const;
    // The bytes and their media type, when the medium holds them; null otherwise.
    const std::string* bytes() const { return payload_ && payload_->holdsBytes ? &payload_->bytes : nullptr; }
    const std::string& mediaType() const;
    // What the medium is: its bytes when it holds them, else its text. Equal content, equal medium.
    std::string_view content() const;
    bool sharesBufferWith(const Blob& other) const { return payload_ == other.payload_; }
    // The shared payload itself, for caches that key on it.
    const std::shared_ptr<const Payload>& payload() const { return payload_; }

    friend bool operator==(const Blob& a, const Blob& b);

private:
    std::shared_ptr<const Payload> payload_;
};

// Hash for maps keyed by large texts such as data URLs: the length and three 64-byte windows
// (start, middle, end) instead of every byte. Equal texts hash alike; the map's equality test
// still compares whole texts, so a collision costs a comparison, never a wrong answer.
struct LargeTextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const;
};

// Appends compact JSON text. Non-finite numbers are written as null, as JSON has no form for them.
class JsonTextWriter {
public:
    explicit JsonTextWriter(std::string& out) : out_(out) {}

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    void key(std::string_view name);

    void value(double v);
    void value(std::int64_t v);
    void value(int v) { value(static_cast<std::int64_t>(v)); }
    void value(bool v);
    void value(std::string_view v);
    void value(const std::string& v) { value(std::string_view(v)); }
    void value(const char* v) { value(std::string_view(v)); }
    void value(const Json& v);
    void null();

    // Record-visitor interface (see Records.h).
    template <class T>
    void field(std::string_view name, const T& v) {
        key(name);
        write(v);
    }
    template <class T>
    void optionalField(std::string_view name, const std::optional<T>& v) {
        if (v) field(name, *v);
    }
    void extra(const Json& members);

private:
    template <class T>
    void write(const T& v) {
        value(v);
    }
    template <class T>
    void write(const std::optional<T>& v) {
        if (v) write(*v);
        else null();
    }
    template <class T>
    void write(const std::vector<T>& v) {
        beginArray();
        for (const auto& item : v) write(item);
        endArray();
    }
    void write(const Blob& v);
    void separate();

    std::string& out_;
    std::vector<bool> first_;  // one flag per open container: no member written yet
    bool afterKey_ = false;
};

// Builds an ordered JSON value through the same record-visitor interface as JsonTextWriter.
class JsonBuilder {
public:
    explicit JsonBuilder(Json& target) : target_(target) { target_ = Json::object(); }

    template <class T>
    void field(std::string_view name, const T& v) {
        target_[std::string(name)] = toJson(v);
    }
    template <class T>
    void optionalField(std::string_view name, const std::optional<T>& v) {
        if (v) field(name, *v);
    }
    void extra(const Json& members);

    static Json toJson(double v);
    static Json toJson(int v) { return v; }
    static Json toJson(std::int64_t v) { return v; }
    static Json toJson(bool v) { return v; }
    static Json toJson(const std::string& v) { return v; }
    static Json toJson(const Blob& v);
    template <class T>
    static Json toJson(const std::optional<T>& v) {
        return v ? toJson(*v) : Json(nullptr);
    }
    template <class T>
    static Json toJson(const std::vector<T>& v) {
        Json array = Json::array();
        for (const auto& item : v) array.push_back(toJson(item));
        return array;
    }

private:
    Json& target_;
};

// Tolerant readers for outside JSON: a missing member, null or a value of the wrong type gives the
// fallback; numbers must be finite.
namespace jsonread {
// The object's member, or a null value when it is absent or the value is no object.
const Json& member(const Json& object, const char* name);
double number(const Json& v, double fallback);
int integer(const Json& v, int fallback);
std::optional<int> optionalInteger(const Json& v);
bool boolean(const Json& v, bool fallback);
std::string string(const Json& v, const std::string& fallback);
std::optional<std::string> optionalString(const Json& v);
Blob blob(const Json& v);
std::vector<int> integerList(const Json& v);
// Decimal object keys such as "12" or "-3"; nothing for anything else.
std::optional<int> integerKey(std::string_view key);
}  // namespace jsonread

// JSON read from outside the program may nest no deeper than this: deeper values are refused while
// parsing, before anything walks or copies them recursively.
inline constexpr int kMaxJsonDepth = 512;

// The most values (of any kind, containers included) one JSON text may hold.
inline constexpr long long kMaxJsonValues = 20'000'000;

// Parses outside JSON text. Fails with "Invalid JSON" (and where it broke) or "JSON is nested too
// deeply (more than 512 levels)"; never throws.
Result<Json> parseJsonText(std::string_view text, int maxDepth = kMaxJsonDepth);

// Shortest text that reads back as the same double ("1" for 1.0, "0.1" for 0.1).
std::string formatNumber(double v);

}  // namespace quorvant
