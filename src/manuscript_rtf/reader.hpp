// Reading a chapter file back into an editor document.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "manuscript_rtf/private_group.hpp"
#include "manuscript_rtf/visible_rtf.hpp"
#include "support/json.hpp"

namespace quenfall::manuscript_rtf {

// The document of a chapter file's text (UTF-8): the one its private group carries
// when that group is intact, else the one its visible RTF describes; or the message
// of the fault.
std::expected<support::Json, std::string> read_chapter_rtf(std::string_view text);

}  // namespace quenfall::manuscript_rtf
