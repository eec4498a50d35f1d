// The encodings and line endings of text references: what a file's first bytes
// say, decoding to text, and writing text back the same way.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace quenfall::references {

inline constexpr const char* invalid_utf16_text = "Invalid UTF-16 text file.";
inline constexpr const char* lone_surrogate_text = "invalid utf-16: lone surrogate found";
inline constexpr const char* unsupported_encoding_text =
    "This text encoding cannot be edited safely. Open it externally and save as UTF-8 first.";
inline constexpr const char* binary_text =
    "This file contains binary data and cannot be edited as text.";

enum class TextEncoding { utf8, utf8_with_mark, utf16_le, utf16_be };

// UTF-16 after an FF FE or FE FF mark, else UTF-8 (an EF BB BF mark dropped); the
// text as UTF-8. Text holding U+0000 is refused as binary.
std::expected<std::string, std::string> decode_text(std::string_view bytes);

// The encoding a save keeps, from the file's current bytes. RTF references are
// never UTF-16, but keep a UTF-8 mark.
TextEncoding encoding_of(std::string_view bytes, bool rtf);

// `text` (UTF-8) as bytes in `encoding`, the mark first.
std::string encode_text(std::string_view text, TextEncoding encoding);

// Every CRLF becomes LF; then, for a CRLF file, every LF becomes CRLF. A lone CR stays.
std::string apply_line_endings(std::string_view text, bool crlf);

}  // namespace quenfall::references
