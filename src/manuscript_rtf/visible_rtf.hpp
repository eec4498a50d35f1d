// Reading the visible RTF of a chapter file that another program wrote or changed:
// paragraphs with alignment, text with bold, italic, underline and strike-through,
// and hard breaks; escaped bytes in the code page of the document or of their font.
// Content the editor cannot keep is refused, not flattened.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"

namespace quenfall::manuscript_rtf {

enum class Alignment : std::uint8_t { none, left, center, right, justify };

// What a group saves when it opens and gets back when it closes.
struct GroupState {
    std::int32_t uc = 1;  // characters of fallback after a \u escape
    Alignment alignment = Alignment::none;
    bool skip = false;        // inside a destination whose text is not chapter text
    bool font_table = false;  // inside the font table, whose words define fonts
    std::int32_t font = -1;   // the \f in force; -1 for the document's default font
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    bool right_to_left = false;  // \rtlch: the run's text reads right to left
};

// Everything one parse keeps; private to that parse.
struct ParseState {
    GroupState group;
    std::int64_t pending_fallback = 0;
    std::vector<GroupState> stack;
    std::u16string run;  // text since the last flush, as UTF-16 code units
    support::Json paragraph = support::Json::array();   // inline nodes so far
    support::Json paragraphs = support::Json::array();  // finished paragraph nodes
};

// Appends the run, when not empty, as a text node with the marks now in force to
// the current paragraph, and empties it.
void flush_run(ParseState& state);

// Appends the current paragraph, with the alignment in force, to the finished ones
// and starts an empty one.
void close_paragraph(ParseState& state);

// A "doc" of paragraphs read from RTF text, or the message of the fault.
std::expected<support::Json, std::string> parse_visible_rtf(std::string_view text);

}  // namespace quenfall::manuscript_rtf
