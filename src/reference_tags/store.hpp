// The tag file of one reference in `.quenfall/reference-tags`, named by the hash
// of the reference path: reading, writing and removing it.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reference_tags/record.hpp"

namespace quenfall {
class FileChanges;
}

namespace quenfall::reference_tags {

inline constexpr const char* tags_folder = ".quenfall/reference-tags";
inline constexpr std::size_t max_record_bytes = 10'000'000;
inline constexpr const char* record_too_large_text = "Reference tag metadata is too large.";
inline constexpr const char* invalid_record_text = "Invalid reference tag metadata.";

// The tag file's name: SHA-256 hex of the path's bytes and ".json".
std::string record_file_name(std::string_view path);

// The root joined with the tag folder and the tag file's name; nothing checked.
std::filesystem::path record_path(const std::filesystem::path& root, std::string_view path);

// The tag file at `checked` (already resolved inside the project) read as a
// Record; nothing in it is checked.
std::expected<Record, std::string> read_tag_file(const std::filesystem::path& checked);

// Refuses a record for another path than `path`, of another version, or with
// tags that break the rules.
std::expected<void, std::string> check_record(const Record& record, std::string_view path);

// The reference's record, or none when it has no tag file. A record for another
// path, of another version or with tags that break the rules is refused.
std::expected<std::optional<Record>, std::string> read_record(const std::filesystem::path& root,
                                                              std::string_view path);

// Validates the tags and replaces the tag file whole.
std::expected<void, std::string> write_record(const std::filesystem::path& root,
                                              std::string_view path, std::string revision,
                                              std::vector<Anchor> tags);

// The same, staged in `changes`: the tag file is replaced when they are committed.
std::expected<void, std::string> write_record(const std::filesystem::path& root,
                                              std::string_view path, std::string revision,
                                              std::vector<Anchor> tags, FileChanges& changes);

// Removes the tag file; a reference without one succeeds.
std::expected<void, std::string> remove_record(const std::filesystem::path& root,
                                               std::string_view path);

}  // namespace quenfall::reference_tags
