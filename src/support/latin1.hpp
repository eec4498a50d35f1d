// Reading bytes that are not UTF-8 as Latin-1 text.
#pragma once

#include <string>
#include <string_view>

namespace quenfall::support {

// Each byte becomes the character with the same number (U+0000 to U+00FF), as
// UTF-8 text. It cannot fail.
std::string decode_latin1(std::string_view bytes);

}  // namespace quenfall::support
