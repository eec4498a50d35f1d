// Descriptors of checked folders. A path checked piece by piece is used through
// the folders opened during the check, so a folder swapped for a link afterwards
// cannot redirect the operation.
#pragma once

#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "support/json.hpp"
#include "support/unique_fd.hpp"

namespace quenfall {
class FileChanges;
}

namespace quenfall::references {

using Fd = support::UniqueFd;

// Opens the project folder itself (canonical, so links are not a concern).
std::expected<Fd, std::string> open_root(const std::filesystem::path& root);

// Opens the folder `name` inside `parent` without following a link at `name`.
// Fails with the system's text (ENOTDIR for a file, ELOOP for a link).
std::expected<Fd, std::string> open_folder_at(const Fd& parent, std::string_view name);

// The item `name` inside `parent`, its own metadata (a link is not followed); the
// error is the errno value.
std::expected<struct stat, int> stat_at(const Fd& parent, std::string_view name);

// A file opened for reading, with the metadata of what was opened.
struct OpenFile {
    Fd fd;
    struct stat status;
};

// Opens `name` inside `parent` for reading, without following a link and without
// blocking on a pipe put in the file's place.
std::expected<OpenFile, std::string> open_file_at(const Fd& parent, std::string_view name);

// The same for an absolute path whose last component must not be a link.
std::expected<OpenFile, std::string> open_file(const std::filesystem::path& path);

// Reads the whole file; more than `limit` bytes (it may grow while it is read)
// fail with `too_large`.
std::expected<std::string, std::string> read_all(const OpenFile& file, std::size_t limit,
                                                 std::string_view too_large);
// The same as bytes, in the buffer a byte-array answer takes over without a copy.
std::expected<support::ByteBuffer, std::string> read_all_bytes(const OpenFile& file,
                                                               std::size_t limit,
                                                               std::string_view too_large);

// Writes `bytes` over `name` inside `folder` through save_file_atomically, in the
// folder that the descriptor holds; messages name `shown` instead.
std::expected<void, std::string> save_file_at(const Fd& folder, std::string_view name,
                                              const std::filesystem::path& shown,
                                              std::string_view bytes);

// The same staged in `changes`, to be replaced with them; `relative` is the file's
// project-relative path.
std::expected<void, std::string> stage_file_at(FileChanges& changes, const Fd& folder,
                                               std::string_view name,
                                               const std::filesystem::path& shown,
                                               std::string relative, std::string_view bytes);

}  // namespace quenfall::references
