// The bytes of a listed reference, for its preview and the assistant's context.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "support/json.hpp"

namespace quenfall {
struct ProjectState;
}

namespace quenfall::references {

inline constexpr std::size_t preview_limit = 15'000'000;
inline constexpr const char* not_listed_text = "Select a file from the reference library.";
inline constexpr const char* unsupported_file_text = "This is not a supported reference file.";
inline constexpr const char* preview_too_large_text = "Reference exceeds the 15 MB preview limit.";

// The whole file at `path`, which the last project scan must have listed.
std::expected<support::ByteBuffer, std::string> read_reference(ProjectState& state,
                                                               std::string_view path);

}  // namespace quenfall::references
