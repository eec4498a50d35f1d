// Moving and removing tag records along with a renamed or removed reference or group.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quenfall {
class FileChanges;
}

namespace quenfall::reference_tags {

// Stages in `changes` the move of the record of `old_path` and of every reference
// below it ("old_path/…") to the same place under `new_path`: a new record is
// written and the old one removed when `changes` is committed.
std::expected<void, std::string> stage_record_moves(const std::filesystem::path& root,
                                                    std::string_view old_path,
                                                    std::string_view new_path,
                                                    FileChanges& changes);

// Stages in `changes` the removal of the record of `path`, when it has one.
std::expected<void, std::string> stage_record_removal(const std::filesystem::path& root,
                                                      std::string_view path,
                                                      FileChanges& changes);

}  // namespace quenfall::reference_tags
