// The characters of windows-1252, the code page of RTF's "\'hh" escapes.
#pragma once

#include <cstdint>

namespace quenfall::manuscript_rtf {

// The Unicode character of a windows-1252 byte. The five bytes the code page leaves
// undefined (81, 8D, 8F, 90, 9D) stand for the character with their own number.
char16_t windows1252_character(std::uint8_t byte);

}  // namespace quenfall::manuscript_rtf
