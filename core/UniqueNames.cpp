#include "core/UniqueNames.h"

namespace quorvant {

UniqueNames::UniqueNames(ComparedForm compared) : compared_(std::move(compared)) {}

std::string UniqueNames::formOf(std::string_view name) const { return compared_ ? compared_(name) : std::string(name); }

std::string UniqueNames::take(const std::string& wanted) {
    const std::string base = wanted.empty() ? "unnamed" : wanted;
    std::string form = formOf(base);
    if (taken_.insert(form).second) return base;
    // The numbers tried for one name only grow, so a name wanted n times costs n tries in all, not n².
    int& n = next_.try_emplace(std::move(form), 2).first->second;
    for (;; ++n) {
        std::string candidate = base + "_" + std::to_string(n);
        if (taken_.insert(formOf(candidate)).second) {
            ++n;
            return candidate;
        }
    }
}

}  // namespace quorvant
