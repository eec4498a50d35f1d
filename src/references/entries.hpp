// Creating, renaming and removing reference files and groups, and the two
// questions the remove dialog asks first. Each takes the open project's root,
// held by the caller's root check.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quenfall::references {

inline constexpr const char* create_file_text =
    "Create a text file inside a reference group, using a supported text extension.";
inline constexpr const char* select_entry_text = "Select a reference file or group.";
inline constexpr const char* keep_supported_extension_text =
    "Keep a supported reference file extension.";
inline constexpr const char* keep_extension_text =
    "Keep the original file extension when renaming a reference.";
inline constexpr const char* group_not_empty_text = "Only empty reference groups can be removed.";
inline constexpr const char* file_changed_text =
    "This file changed since deletion was requested. Review it and try again.";
inline constexpr const char* tags_changed_text =
    "Tags of this reference changed outside Quenfall during the rename, so nothing was renamed; "
    "try again.";
inline constexpr const char* select_group_text = "Select a reference group.";
inline constexpr const char* select_file_text = "Select a reference file.";

// The content of a new RTF reference: an empty document.
inline constexpr std::string_view empty_rtf =
    "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Georgia;}}\\uc1\\pard\\f0\\fs36 \\par}";

// A group, anywhere; or an empty text file inside a group. Never over an existing entry.
std::expected<std::string, std::string> create_entry(const std::filesystem::path& root,
                                                     std::string_view parent, std::string_view name,
                                                     bool folder);

// Renames within the same group; the tag records follow. Answers the new path.
std::expected<std::string, std::string> rename_entry(const std::filesystem::path& root,
                                                     std::string_view path, std::string_view name);

// An empty group, or a file whose bytes still hash to `revision`, with its record.
std::expected<std::string, std::string> remove_entry(const std::filesystem::path& root,
                                                     std::string_view path, bool folder,
                                                     const std::optional<std::string>& revision);

std::expected<bool, std::string> group_is_empty(const std::filesystem::path& root,
                                                std::string_view path);

// SHA-256 hex of the file's current bytes: the token a deletion must hand back.
std::expected<std::string, std::string> delete_revision(const std::filesystem::path& root,
                                                        std::string_view path);

// Test hook: runs after a new entry's place was checked and before the entry is
// created or renamed there, to stage what another program might do meanwhile.
void set_entry_race_hook_for_tests(std::function<void()> hook);
void run_entry_race_hook();

}  // namespace quenfall::references
