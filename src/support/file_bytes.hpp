// Reading whole files, with the system's error text on failure.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace quenfall::support {

// The whole file, or the system's error text.
std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path);

// At most `limit + 1` bytes of the file, so that a caller can tell a file over
// `limit` from one at it without reading a huge file whole.
std::expected<std::string, std::string> read_file_bytes_up_to(const std::filesystem::path& path,
                                                              std::size_t limit);

}  // namespace quenfall::support
