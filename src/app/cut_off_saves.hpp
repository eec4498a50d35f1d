// Saves of this process whose change was cut off by a failure after its first step.
// The next save of the project finishes such a change before it looks at the files,
// while the page that made it still holds the revision from before: that revision
// then stands for the version the finished change left, so the next save goes
// through instead of being taken for a change made outside the program.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quenfall {

// Notes that the save of `key` (a chapter id or reference path) in the project at
// `root`, made against `from` (none: a new file), was cut off on its way to `to`.
void remember_cut_off_save(const std::filesystem::path& root, std::string_view key,
                           std::optional<std::string> from, std::string to);

// Whether a save of `key` against `expected` finds `on_disk` because a cut-off save
// against that same revision was finished since.
bool left_by_cut_off_save(const std::filesystem::path& root, std::string_view key,
                          const std::optional<std::string>& expected, std::string_view on_disk);

// A save of `key` went through: what was noted for it no longer applies.
void forget_cut_off_save(const std::filesystem::path& root, std::string_view key);

}  // namespace quenfall
