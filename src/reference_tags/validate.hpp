// The rules for the tags of one reference, shared by reading and writing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "reference_tags/record.hpp"

namespace quenfall::reference_tags {

inline constexpr std::size_t max_tags = 10'000;
inline constexpr std::size_t max_remark_characters = 4'000;
inline constexpr std::size_t max_rich_depth = 64;
inline constexpr std::uint64_t max_position = 15'000'000;

inline constexpr const char* too_many_tags_text = "Too many reference tags.";
inline constexpr const char* invalid_tag_text = "Invalid reference tag.";
inline constexpr const char* invalid_anchor_text = "Invalid reference tag anchor.";

// Checks `tags` for the reference at `path`: ids are UUIDs and unique as text,
// remarks are short enough, and each anchor fits the reference's kind (rich for
// an RTF reference, plain otherwise) and its bounds.
std::expected<void, std::string> validate_tags(std::string_view path,
                                               const std::vector<Anchor>& tags);

}  // namespace quenfall::reference_tags
