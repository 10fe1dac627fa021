// Names made unique in the order they are asked for ("walk", "walk_2", "walk_3", …), in time linear in
// their number however many repeat, and within a length when asked: the exports' folder, file, bone and
// slot names.
#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace quorvant {

class UniqueNames {
public:
    // The form in which two names are compared: the name itself by default; a case-folded form makes
    // "Walk" and "walk" the same name, as they are on some file systems.
    using ComparedForm = std::function<std::string(std::string_view)>;
    // `name` cut to at most `bytes` bytes, never inside a character.
    using Cut = std::function<std::string(std::string_view name, std::size_t bytes)>;
    explicit UniqueNames(ComparedForm compared = {});
    // Names of at most `maxBytes` bytes (a file name's limit), longer ones cut by `cut`; a numbered name's
    // text is cut to leave room for its number, so names stay unique after cutting.
    UniqueNames(ComparedForm compared, std::size_t maxBytes, Cut cut);

    // `wanted` ("unnamed" when empty; cut to the length) when no earlier name has its form, else the first
    // of wanted_2, wanted_3, … that none has.
    std::string take(const std::string& wanted);

private:
    std::string formOf(std::string_view name) const;
    std::string fitted(std::string_view name, std::size_t bytes) const;

    ComparedForm compared_;
    std::size_t maxBytes_ = std::numeric_limits<std::size_t>::max();
    Cut cut_;
    std::unordered_set<std::string> taken_;      // the compared forms of the names given out
    std::unordered_map<std::string, int> next_;  // by the compared form of a wanted name: the number to try next
};

}  // namespace quorvant
