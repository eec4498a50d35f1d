// Reading a project folder into its overview: the chapters, every reference file in
// the category folders, the categories, the folders below them and warnings about
// what could not be read. The walk lists folders only; it opens no file.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "manuscript/listing.hpp"
#include "support/json.hpp"

namespace quenfall {

// One reference file of the library.
struct ReferenceEntry {
    std::string name;      // the file name without its last extension
    std::string path;      // project-relative, "/" between components
    std::string category;  // the top-level folder that holds it
};

struct ProjectOverview {
    std::string root;                                // the canonical root as text
    std::vector<manuscript::ChapterEntry> chapters;  // in manuscript order
    std::vector<ReferenceEntry> references;
    std::vector<std::string> categories;
    std::vector<std::string> folders;
    std::vector<std::string> warnings;
};

support::Json to_json_value(const ReferenceEntry& entry);
support::Json to_json_value(const ProjectOverview& overview);

// Folders of this depth below a category are still read; the next depth is only
// listed, and nothing deeper is seen.
inline constexpr std::size_t max_read_depth = 12;

// The warning for a folder or reference file whose name holds a backslash, after
// its full path and ": ". Such an entry is left out of the overview.
inline constexpr const char* backslash_left_out_text =
    "this name holds a backslash, which Quenfall cannot open, so it is left out.";

// The same for a name that is not valid UTF-8.
inline constexpr const char* not_utf8_left_out_text =
    "this name is not valid UTF-8 text, which Quenfall cannot open, so it is left out.";

// Scans the canonical project root. Fails with the system error text when the root
// cannot be listed, or with the chapter listing's message.
std::expected<ProjectOverview, std::string> scan_project(const std::filesystem::path& root);

// Walks `folder` (inside `root`, at `depth` below its category folder) depth first,
// appending what it finds. Never fails: what cannot be read becomes a warning.
void walk_reference_folder(const std::filesystem::path& root, const std::filesystem::path& folder,
                           const std::string& category, std::size_t depth,
                           std::vector<ReferenceEntry>& references,
                           std::vector<std::string>& folders, std::vector<std::string>& warnings);

// Whether a top-level folder name is one of the program's own folders (`Story`,
// `.quenfall`) in any ASCII letter case; those are never categories.
bool is_excepted_folder(std::string_view name);

}  // namespace quenfall
