// The private group that carries the exact editor document inside a chapter file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/json.hpp"

namespace quenfall::manuscript_rtf {

// The Base64 text of the private data {checksum, content, version 1}: `checksum`
// is the SHA-256 hex of the file text without the group, `document` the canonical
// document that produced it.
std::string private_data_base64(const support::Json& document, std::string_view checksum);

// The document carried by a valid private group of `text`, or nothing: the group
// must decode strictly, hold version 1, a checksum of the text around the group,
// and a "doc" content.
std::optional<support::Json> read_private_data(std::string_view text);

}  // namespace quenfall::manuscript_rtf
