// Reading whole files, with the system's error text on failure, and writing all
// of a buffer to a descriptor. A project folder comes from archives, sync tools and
// shared folders: a file the program reads by name may be a FIFO, a device, a socket,
// a folder or a link. Reading opens only regular files, without following a link in
// the last component and without waiting for a FIFO's writer.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/unique_fd.hpp"

namespace quenfall::support {

// The refusal for an entry that is not a regular file, after its quoted path.
inline constexpr const char* not_regular_file_text = " is not a regular file, so it is left alone.";

// The regular file `name` in the folder `dir` (AT_FDCWD: `name` is a path) opened for
// reading; anything else is refused with not_regular_file_text, or the system's
// error text, having neither blocked nor followed a link.
std::expected<UniqueFd, std::string> open_regular_file_at(int dir, const char* name);
std::expected<UniqueFd, std::string> open_regular_file(const std::filesystem::path& path);

// The whole file (a regular file only, as open_regular_file), or the error text.
std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path);

// At most `limit + 1` bytes of the file, so that a caller can tell a file over
// `limit` from one at it without reading a huge file whole.
std::expected<std::string, std::string> read_file_bytes_up_to(const std::filesystem::path& path,
                                                              std::size_t limit);

// Writes every byte, going on after short writes and interruptions; false with
// errno set on failure.
bool write_all(int fd, std::string_view bytes);

}  // namespace quenfall::support
