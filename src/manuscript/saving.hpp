// Saving a chapter from the editor: the one way any part of the program writes one.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "history/recording.hpp"
#include "support/json.hpp"

namespace quenfall {
class FileChanges;
}

namespace quenfall::manuscript {

inline constexpr const char* title_too_long_text = "Chapter title is too long";
inline constexpr const char* removed_outside_text =
    "The chapter file was removed outside Quenfall. Export your edits before continuing.";
inline constexpr const char* changed_outside_text =
    "This chapter changed outside Quenfall. Both versions are preserved. Use the "
    "external-change choices to continue.";

// Validates `record`, writes `Story/<id>.rtf` and its metadata, keeps the order
// file, and refuses to overwrite a chapter whose revision on disk is not
// `expected_revision` (none: a chapter never saved). Answers the new revision.
std::expected<std::string, std::string> write_chapter(
    const std::filesystem::path& root, const support::Json& record,
    const std::optional<std::string>& expected_revision);

// The same, with the chapter's files staged beside what `changes` holds already
// and committed with it under the chapter lock; with `restart`, the history's
// periodic interval restarts as a snapshot in `changes` says.
std::expected<std::string, std::string> write_chapter(
    const std::filesystem::path& root, const support::Json& record,
    const std::optional<std::string>& expected_revision, FileChanges& changes,
    const std::optional<history::IntervalRestart>& restart);

}  // namespace quenfall::manuscript
