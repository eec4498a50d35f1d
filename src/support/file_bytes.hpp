// Reading whole files, with the system's error text on failure, and writing all
// of a buffer to a descriptor.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quenfall::support {

// The whole file, or the system's error text.
std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path);

// At most `limit + 1` bytes of the file, so that a caller can tell a file over
// `limit` from one at it without reading a huge file whole.
std::expected<std::string, std::string> read_file_bytes_up_to(const std::filesystem::path& path,
                                                              std::size_t limit);

// Writes every byte, going on after short writes and interruptions; false with
// errno set on failure.
bool write_all(int fd, std::string_view bytes);

}  // namespace quenfall::support
