#include "codex/discovery.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace quenfall::codex {

namespace fs = std::filesystem;

namespace {

struct Platform {
    std::string_view triple;
    std::string_view word;
};

// The machine's own build comes first: Linux runs no other architecture's binary.
#if defined(__aarch64__)
constexpr Platform platforms[] = {{"aarch64-unknown-linux-musl", "arm64"},
                                  {"x86_64-unknown-linux-musl", "x64"}};
#else
constexpr Platform platforms[] = {{"x86_64-unknown-linux-musl", "x64"},
                                  {"aarch64-unknown-linux-musl", "arm64"}};
#endif

// Links are followed; a path whose information cannot be read counts as absent.
bool is_file_not_folder(const fs::path& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::vector<std::string> split_path_list(std::string_view list) {
    std::vector<std::string> entries;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = list.find(':', start);
        entries.emplace_back(list.substr(start, end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return entries;
}

// The candidates of one PATH entry, in the order they are tried.
std::vector<fs::path> entry_candidates(const fs::path& entry) {
    std::vector<fs::path> out{entry / "codex"};
    // npm puts packages in node_modules beside the entry, or for a global install
    // in ../lib/node_modules beside its bin folder.
    std::vector<fs::path> bases{entry / "node_modules"};
    if (entry.filename() == "bin") bases.push_back(entry.parent_path() / "lib" / "node_modules");
    for (const fs::path& base : bases) {
        for (const Platform& p : platforms) {
            const std::string package = "codex-linux-" + std::string(p.word);
            const fs::path roots[] = {
                base / "@openai" / "codex" / "vendor",
                base / "@openai" / "codex" / "node_modules" / "@openai" / package / "vendor",
                base / "@openai" / package / "vendor",
            };
            for (const fs::path& root : roots) {
                // Current packages keep the binary in bin/, older ones in codex/.
                out.push_back(root / p.triple / "bin" / "codex");
                out.push_back(root / p.triple / "codex" / "codex");
            }
        }
    }
    return out;
}

std::optional<fs::path> find_on_path(std::string_view list) {
    for (const std::string& text : split_path_list(list)) {
        fs::path entry(text);
        // An empty or relative entry would make the search depend on the current folder.
        if (!entry.is_absolute()) continue;
        for (const fs::path& candidate : entry_candidates(entry))
            if (is_file_not_folder(candidate)) return candidate;
    }
    return std::nullopt;
}

// Of the install folder's versions, the one written last; among equal times the
// one listed last.
std::optional<fs::path> find_installed(const fs::path& data_home) {
    std::error_code ec;
    fs::directory_iterator it(data_home / "OpenAI" / "Codex" / "bin", ec);
    if (ec) return std::nullopt;
    std::vector<std::pair<fs::file_time_type, fs::path>> found;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        fs::path program = it->path() / "codex";
        if (!is_file_not_folder(program)) continue;
        std::error_code time_error;
        auto written = fs::last_write_time(it->path(), time_error);
        if (time_error) continue;
        found.emplace_back(written, std::move(program));
    }
    if (found.empty()) return std::nullopt;
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return found.back().second;
}

}  // namespace

SearchPlaces search_places_from_environment() {
    SearchPlaces places;
    if (const char* path = std::getenv("PATH")) places.path_list = path;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
        places.data_home = fs::path(xdg);
    else if (const char* home = std::getenv("HOME"); home && *home == '/')
        places.data_home = fs::path(home) / ".local" / "share";
    return places;
}

std::optional<fs::path> find_codex(const SearchPlaces& places) {
    if (places.path_list)
        if (auto found = find_on_path(*places.path_list)) return found;
    if (places.data_home) return find_installed(*places.data_home);
    return std::nullopt;
}

}  // namespace quenfall::codex
