// Checking for the canonical form (keys in strictly increasing byte order at every
// level) without building a copy, so that large values already in that form are
// neither copied nor rebuilt.
#pragma once

#include "support/json.hpp"

namespace quenfall::support {

bool is_canonical(const Json& value);

// `value` in canonical form, rebuilt only when it is not already.
Json canonical_form(Json value);

}  // namespace quenfall::support
