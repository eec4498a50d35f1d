#include "support/canonical_form.hpp"

namespace quenfall::support {

bool is_canonical(const Json& value) {
    if (value.is_array()) {
        for (const Json& item : value)
            if (!is_canonical(item)) return false;
        return true;
    }
    if (!value.is_object()) return true;
    const std::string* previous = nullptr;
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (previous && !(*previous < it.key())) return false;
        if (!is_canonical(it.value())) return false;
        previous = &it.key();
    }
    return true;
}

Json canonical_form(Json value) {
    if (is_canonical(value)) return value;
    return canonical(std::move(value));
}

}  // namespace quenfall::support
