// The body of a chapter file: one line per paragraph, heading or code block.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "manuscript_rtf/tables.hpp"
#include "support/json.hpp"

namespace quenfall::manuscript_rtf {

// Appends the body lines of a block node at nesting `depth` (0 at the top).
// `marker` is the list marker ("•", "3.") that the block's first paragraph
// carries, if any.
void append_block(std::string& out, const support::Json& node, std::size_t depth,
                  std::optional<std::string_view> marker, const FontList& fonts,
                  const ColorList& colors);

// Appends the inline RTF of a node's text: text nodes in groups with their marks'
// controls, hard breaks as "\line ", other nodes through their children.
void append_inline(std::string& out, const support::Json& node, const FontList& fonts,
                   const ColorList& colors);

}  // namespace quenfall::manuscript_rtf
