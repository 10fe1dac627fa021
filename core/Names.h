// Rules for the names of things in a project: how long a name may be (counted in characters), free
// names made from a taken one ("arm" → "arm_2"), and whether a bone may take a name.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Records.h"

namespace quorvant {

// Names of bones, slots, attachments, groups, skins and clips have at most this many characters.
inline constexpr std::size_t kMaxNameLength = 200;

// UTF-8 text measured and cut in characters (code points), never inside one.
std::size_t characterCount(std::string_view text);
std::string cutToCharacters(std::string_view text, std::size_t characters);

// Why `name` is too long for a `what` ("bone": "A bone's name has at most 200 characters; this one
// has 250"), or nothing.
std::optional<std::string> nameLengthProblem(const std::string& what, const std::string& name);

// `name` (cut to the longest name) when it is not in `taken`, else the nearest free one: a number after
// "_", counting on from the number the name already ends in ("arm" → "arm_2", "arm_2" → "arm_3"), the
// text before the number cut to make room.
std::string freeName(const std::string& name, const std::vector<std::string>& taken);
// The free name of `name` + "_copy".
std::string copyName(const std::string& name, const std::vector<std::string>& taken);

// Bone names are unique, compared exactly (as the runtimes look bones up). The free name for `wanted`
// among `bones` (`except`: the bone being renamed keeps its own name free).
std::string freeBoneName(const std::vector<Bone>& bones, const std::string& wanted, std::optional<BoneId> except = std::nullopt);
// Why a bone (`except`, or a new one) cannot be called `name`, suggesting a free name; or nothing.
std::optional<std::string> boneNameProblem(const std::vector<Bone>& bones, const std::string& name,
                                           std::optional<BoneId> except = std::nullopt);

}  // namespace quorvant
