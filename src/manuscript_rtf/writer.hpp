// Writing a chapter file: visible RTF that word processors open, followed by the
// private group that carries the exact editor document.
#pragma once

#include <string>

#include "manuscript_rtf/block_writer.hpp"
#include "manuscript_rtf/css.hpp"
#include "manuscript_rtf/escape.hpp"
#include "manuscript_rtf/tables.hpp"
#include "support/json.hpp"

namespace quenfall::manuscript_rtf {

// The whole file text for a tag-free editor document. Plain ASCII; it cannot fail.
std::string write_chapter_rtf(const support::Json& document);

}  // namespace quenfall::manuscript_rtf
