// Compact JSON text with every object's members in ascending byte order of their names: the form of
// the agent bridge's answers, which clients and tests compare byte for byte.
#pragma once

#include <string>

#include "core/Json.h"

namespace quorvant {

// No spaces or line breaks; numbers and escapes as the JSON library writes them; invalid UTF-8 in
// names and texts becomes U+FFFD.
std::string sortedCompactJson(const Json& value);

}  // namespace quorvant
