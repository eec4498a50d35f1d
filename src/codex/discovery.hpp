// Finding the Codex program: on PATH, in npm's package layouts beside a PATH
// entry, then in the per-user install folder of the Codex desktop app.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quenfall::codex {

// Where the search looks: the PATH list and the user's data folder
// ($XDG_DATA_HOME, or ~/.local/share). Either may be missing.
struct SearchPlaces {
    std::optional<std::string> path_list;
    std::optional<std::filesystem::path> data_home;
};

SearchPlaces search_places_from_environment();

// The first candidate that names an existing file that is not a folder; none when
// there is none. Runs anew on every call.
std::optional<std::filesystem::path> find_codex(const SearchPlaces& places);

inline constexpr const char* codex_not_found_text =
    "Codex was not found. Install Codex CLI or the Codex desktop app, then try Connect again.";

}  // namespace quenfall::codex
