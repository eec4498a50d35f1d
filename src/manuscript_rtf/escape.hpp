// Escaping text for the body of an RTF file that stays plain ASCII.
#pragma once

#include <string>
#include <string_view>

namespace quenfall::manuscript_rtf {

// Goes through the UTF-16 code units of `text`: "\", "{" and "}" get a "\" before
// them, a tab becomes "\tab ", a line feed "\line ", other units below 32 are
// dropped, 32 to 126 stay, and every other unit becomes "\u" with the unit as a
// signed 16-bit number and the fallback "?".
std::string escape_text(std::string_view text);

// The same, appended to `out`.
void append_escaped(std::string& out, std::string_view text);

}  // namespace quenfall::manuscript_rtf
