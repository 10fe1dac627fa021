#include "core/UniqueNames.h"

namespace quorvant {

UniqueNames::UniqueNames(ComparedForm compared) : compared_(std::move(compared)) {}

UniqueNames::UniqueNames(ComparedForm compared, std::size_t maxBytes, Cut cut)
    : compared_(std::move(compared)), maxBytes_(maxBytes), cut_(std::move(cut)) {}

std::string UniqueNames::formOf(std::string_view name) const { return compared_ ? compared_(name) : std::string(name); }

std::string UniqueNames::fitted(std::string_view name, std::size_t bytes) const {
    return name.size() <= bytes || !cut_ ? std::string(name) : cut_(name, bytes);
}

std::string UniqueNames::take(const std::string& wanted) {
    const std::string base = fitted(wanted.empty() ? "unnamed" : wanted, maxBytes_);
    std::string form = formOf(base);
    if (taken_.insert(form).second) return base;
    // The numbers tried for one name only grow, so a name wanted n times costs n tries in all, not n².
    // Names that are one once cut share their numbers too.
    int& n = next_.try_emplace(std::move(form), 2).first->second;
    for (;; ++n) {
        const std::string number = "_" + std::to_string(n);
        std::string candidate = fitted(base, maxBytes_ > number.size() ? maxBytes_ - number.size() : 0) + number;
        if (taken_.insert(formOf(candidate)).second) {
            ++n;
            return candidate;
        }
    }
}

}  // namespace quorvant
