// Names made unique in the order they are asked for ("walk", "walk_2", "walk_3", …), in time linear in
// their number however many repeat: the exports' folder, file, bone and slot names.
#pragma once

#include <functional>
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
    explicit UniqueNames(ComparedForm compared = {});

    // `wanted` ("unnamed" when empty) when no earlier name has its form, else the first of
    // wanted_2, wanted_3, … that none has.
    std::string take(const std::string& wanted);

private:
    std::string formOf(std::string_view name) const;

    ComparedForm compared_;
    std::unordered_set<std::string> taken_;       // the compared forms of the names given out
    std::unordered_map<std::string, int> next_;   // by the compared form of a wanted name: the number to try next
};

}  // namespace quorvant
