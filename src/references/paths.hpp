// Resolving reference paths under the open project without following links, and
// choosing the place of a new entry.
#pragma once

#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "references/descriptors.hpp"

namespace quenfall::references {

inline constexpr const char* linked_path_text = "Linked reference paths cannot be modified.";
inline constexpr const char* leaves_project_text = "Path leaves the project folder.";
inline constexpr const char* missing_group_text = "Choose an existing reference group.";
inline constexpr const char* name_taken_text = "A file or group with this name already exists.";

// An existing item inside the project. Operations on it go through `parent`, the
// folder opened while the path was checked, and `name`.
struct ResolvedPath {
    std::filesystem::path canonical;
    Fd parent;
    std::string name;
    struct stat status;  // the item's own metadata, a link not followed

    bool is_directory() const { return S_ISDIR(status.st_mode); }
    bool is_regular_file() const { return S_ISREG(status.st_mode); }
};

// Checks `path` and walks it from `root` (canonical) piece by piece; no piece may
// be missing or a link.
std::expected<ResolvedPath, std::string> resolve_path(const std::filesystem::path& root,
                                                      std::string_view path);

// The place of an entry that does not exist yet.
struct NewEntry {
    std::string path;              // the new reference path
    std::filesystem::path target;  // absolute
    Fd folder;                     // the checked folder that will hold it
    std::string name;
};

// `parent` is a group's reference path, or empty for the project folder.
std::expected<NewEntry, std::string> new_entry_path(const std::filesystem::path& root,
                                                    std::string_view parent, std::string_view name);

}  // namespace quenfall::references
