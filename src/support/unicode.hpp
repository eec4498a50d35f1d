// Unicode helpers over UTF-8 text, backed by ICU.
#pragma once

#include <string>
#include <string_view>

namespace quenfall::support {

// Full (not simple) lower-casing, locale independent.
std::string to_lower(std::string_view utf8);

// ASCII letters changed to lower or upper case; every other byte stays as it is, so
// the length never changes.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

// Equal when only the letter case of ASCII letters differs; other bytes must match.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// Removes leading and trailing characters with the White_Space property.
std::string_view trim_white_space(std::string_view utf8);

bool is_valid_utf8(std::string_view bytes);

// Bytes as UTF-8 text; each ill-formed sequence becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);

std::u16string utf8_to_utf16(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string utf16_to_utf8(std::u16string_view utf16);

// Length of the text in UTF-16 code units.
std::size_t utf16_length(std::string_view utf8);

}  // namespace quenfall::support
