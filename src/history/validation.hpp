// The checks every chapter passes before the manuscript or the history keeps it,
// and the signature that tells two versions' text apart. No file is touched.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "support/json.hpp"

namespace quenfall::history {

inline constexpr const char* invalid_identifier_text = "Invalid chapter identifier";
inline constexpr const char* missing_identifier_text = "Missing chapter identifier";
inline constexpr const char* invalid_content_text = "Invalid chapter content";
inline constexpr const char* size_limit_text = "Chapter exceeds the history size limit";

// The id followed by ".rtf" when the id parses as a UUID in any of its text forms.
std::expected<std::string, std::string> chapter_file_name(std::string_view id);

// Decodes `data` as a chapter and requires version 1, the id `expected_id`, a title
// that is not blank, a "doc" document, a UUID id and compact JSON of at most
// 10,000,000 bytes; the first failure's message.
std::expected<void, std::string> validate_chapter(const support::Json& data,
                                                  std::string_view expected_id);
// The same for a caller that has written `data` as support::to_canonical_compact
// does, in `canonical_size` bytes: the size it checks is that one.
std::expected<void, std::string> validate_chapter(const support::Json& data,
                                                  std::string_view expected_id,
                                                  std::size_t canonical_size);

// SHA-256 hex of {"content":…,"title":…} in compact, sorted form: two versions
// that differ only in other members have the same signature.
std::string chapter_signature(const support::Json& data);

// The member `id` of `data` when it is a string.
std::expected<std::string, std::string> chapter_id_of(const support::Json& data);

}  // namespace quenfall::history
