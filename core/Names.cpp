/*
 * Measures names in code points and finds unused ones. The length check and the cut count in the
 * same way, so a name from freeName always passes nameLengthProblem. The bone functions build on
 * these with the names already in the skeleton, leaving out the bone being renamed, and the
 * message for a duplicate offers a free name.
 */
#include "core/Names.h"

#include <algorithm>
#include <charconv>

namespace quorvant {

namespace {

// In UTF-8 the bytes after a character's first have the form 10xxxxxx, so counting the other bytes
// counts characters.
bool continuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::vector<std::string> boneNames(const std::vector<Bone>& bones, std::optional<BoneId> except) {
    std::vector<std::string> names;
    names.reserve(bones.size());
    for (const Bone& b : bones) {
        if (b.id != except) names.push_back(b.name);
    }
    return names;
}

}  // namespace

std::size_t characterCount(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return !continuationByte(c); }));
}

std::string cutToCharacters(std::string_view text, std::size_t characters) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The cut falls where one character too many would begin: "añb" cut to 2 stops at byte 3,
        // keeping both bytes of "ñ".
        if (!continuationByte(text[i]) && seen++ == characters) return std::string(text.substr(0, i));
    }
    return std::string(text);
}

std::optional<std::string> nameLengthProblem(const std::string& what, const std::string& name) {
    if (characterCount(name) <= kMaxNameLength) return std::nullopt;
    const bool vowel = !what.empty() && std::string_view("aeiou").find(what.front()) != std::string_view::npos;
    return std::string(vowel ? "An " : "A ") + what + "'s name has at most " + std::to_string(kMaxNameLength) +
           " characters; this one has " + std::to_string(characterCount(name));
}

std::string freeName(const std::string& wanted, const std::vector<std::string>& taken) {
    const std::string name = cutToCharacters(wanted, kMaxNameLength);
    const auto free = [&](const std::string& candidate) {
        return std::find(taken.begin(), taken.end(), candidate) == taken.end();
    };
    if (free(name)) return name;
    // "arm_2" counts on from 2; a number with a leading zero ("arm_07") is part of the name.
    std::string base = name;
    long long n = 2;
    // At most nine digits are read as a counter, which keeps the value and its successor in range.
    if (const auto underscore = name.rfind('_'); underscore != std::string::npos && underscore + 1 < name.size() &&
                                                 name[underscore + 1] != '0' && name.size() - underscore - 1 <= 9) {
        const std::string_view digits = std::string_view(name).substr(underscore + 1);
        long long value = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // The whole tail must be a number: "arm_2b" leads to "arm_2b_2", not "arm_3".
        if (error == std::errc() && end == digits.data() + digits.size()) {
            base = name.substr(0, underscore);
            n = value + 1;
        }
    }
    // Ends because taken is finite and each n gives a new candidate. Lower gaps are not filled: a
    // taken "arm_5" leads to "arm_6" even if "arm_3" is free.
    for (;; ++n) {
        const std::string suffix = "_" + std::to_string(n);
        // The suffix is ASCII, so its size is its character count: a 200-character base is cut to
        // 198 before "_2". The comparison keeps the unsigned subtraction from wrapping.
        std::string candidate = cutToCharacters(base, kMaxNameLength > suffix.size() ? kMaxNameLength - suffix.size() : 0) +
                                suffix;
        if (free(candidate)) return candidate;
    }
}

// On a 200-character name "_copy" is cut off again, and if the original is in taken, the number
// alone tells the copy apart.
std::string copyName(const std::string& name, const std::vector<std::string>& taken) { return freeName(name + "_copy", taken); }

std::string freeBoneName(const std::vector<Bone>& bones, const std::string& wanted, std::optional<BoneId> except) {
    return freeName(wanted, boneNames(bones, except));
}

std::optional<std::string> boneNameProblem(const std::vector<Bone>& bones, const std::string& name,
                                           std::optional<BoneId> except) {
    if (auto tooLong = nameLengthProblem("bone", name)) return tooLong;
    // An empty except differs from every id, so a new bone is compared with all of them.
    const auto other = std::find_if(bones.begin(), bones.end(), [&](const Bone& b) { return b.name == name && b.id != except; });
    if (other == bones.end()) return std::nullopt;
    return "There is already a bone named \"" + name + "\" (id " + std::to_string(other->id) + "); \"" +
           freeBoneName(bones, name, except) + "\" is free";
}

}  // namespace quorvant
