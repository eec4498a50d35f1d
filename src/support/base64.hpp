// Standard-alphabet, padded Base64.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace quenfall::support {

std::string base64_encode(std::string_view bytes);

// Strict: the standard alphabet only, padding required, no white space, and the
// unused bits of the last symbol must be zero.
std::expected<std::string, std::string> base64_decode(std::string_view text);

}  // namespace quenfall::support
