// The fixed texts of a chapter file that the writer emits and the reader looks for.
#pragma once

#include <string_view>

namespace quenfall::manuscript_rtf {

// Every chapter file begins with this; the reader refuses text that does not.
inline constexpr std::string_view rtf_signature = "{\\rtf1";

// The header up to the font entries.
inline constexpr std::string_view header_start = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1{\\fonttbl";

// Follows the colour table. LibreOffice reads a run of spaces in a file without a generator
// as six-per-em and plain spaces alternating; with one it keeps the spaces as written.
inline constexpr std::string_view generator_group = "{\\*\\generator Quenfall;}";

// Opens the private group that carries the editor document. The "\*" makes other
// RTF readers skip the whole group as an unknown destination.
inline constexpr std::string_view private_group_marker = "{\\*\\quenfalldata ";

}  // namespace quenfall::manuscript_rtf
