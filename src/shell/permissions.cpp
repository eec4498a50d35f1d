#include "shell/permissions.hpp"

#include <algorithm>

namespace quenfall::shell {

bool glob_match(std::string_view pattern, std::string_view text) {
    // Iterative matching with one backtrack point: linear in practice, no recursion.
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool Permissions::allows(std::string_view label, std::string_view facility,
                         std::string_view command) const {
    std::string id = std::string(facility) + "|" + std::string(command);
    for (const Grant& grant : grants_) {
        bool window = std::any_of(grant.windows.begin(), grant.windows.end(),
                                  [&](const std::string& p) { return glob_match(p, label); });
        if (window &&
            std::find(grant.commands.begin(), grant.commands.end(), id) != grant.commands.end())
            return true;
    }
    return false;
}

std::string not_allowed_text(std::string_view name) {
    return "Command " + std::string(name) + " not allowed by ACL";
}

}  // namespace quenfall::shell
