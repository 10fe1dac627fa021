/*
 * Walks a JSON value recursively and appends its text to one shared string, sorting members at
 * each object level and leaving array order alone. For example, {"b":[2,1],"a":{"d":3,"c":4}}
 * becomes {"a":{"c":4,"d":3},"b":[2,1]}.
 */
#include "core/SortedJson.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace quorvant {

namespace {

void appendSorted(const Json& value, std::string& out) {
    constexpr auto replace = Json::error_handler_t::replace;
    switch (value.type()) {
    case Json::value_t::object: {
        // Sorting pointers avoids copying names and whole subtrees; they stay valid because the
        // value is not changed during the walk.
        std::vector<std::pair<const std::string*, const Json*>> members;
        members.reserve(value.size());
        for (const auto& member : value.get_ref<const Json::object_t&>()) members.emplace_back(&member.first, &member.second);
        // std::string compares as unsigned bytes.
        std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
        out += '{';
        bool first = true;
        for (const auto& [name, member] : members) {
            if (!first) out += ',';
            first = false;
            // Wrapping the name as a JSON string gives it quotes and escapes. Without `replace`,
            // dump would throw on invalid UTF-8.
            out += Json(*name).dump(-1, ' ', false, replace);
            out += ':';
            appendSorted(*member, out);
        }
        out += '}';
        break;
    }
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const Json& item : value) {
            if (!first) out += ',';
            first = false;
            appendSorted(item, out);
        }
        out += ']';
        break;
    }
    // Strings, numbers, booleans and null have no members to sort, so the library writes them
    // directly.
    default: out += value.dump(-1, ' ', false, replace); break;
    }
}

}  // namespace

std::string sortedCompactJson(const Json& value) {
    std::string out;
    appendSorted(value, out);
    return out;
}

}  // namespace quorvant
