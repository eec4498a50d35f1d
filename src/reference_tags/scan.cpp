#include "reference_tags/scan.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include "app/project_files.hpp"
#include "reference_tags/store.hpp"
#include "support/system_error.hpp"

namespace quenfall::reference_tags {

namespace fs = std::filesystem;

namespace {

bool looks_like_tag_file(const std::string& name) {
    return name.size() == 69 && name.ends_with(".json") &&
           std::all_of(name.begin(), name.begin() + 64,
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

std::expected<Record, std::string> parse_tag_file(const fs::path& root, const std::string& name) {
    auto checked = resolve_project_path(root, std::string(tags_folder) + "/" + name);
    if (!checked) return std::unexpected(checked.error());
    struct stat st {};
    if (::stat(checked->c_str(), &st) != 0) return std::unexpected(support::last_system_error());
    if (static_cast<std::uint64_t>(st.st_size) > max_record_bytes)
        return std::unexpected(std::string(record_too_large_text));
    return read_tag_file(*checked);
}

}  // namespace

std::expected<std::vector<Record>, std::string> scan_records(const fs::path& root) {
    struct stat st {};
    if (::stat((root / tags_folder).c_str(), &st) != 0) return std::vector<Record>{};
    auto folder = resolve_project_path(root, tags_folder);
    if (!folder) return std::unexpected(folder.error());

    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(*folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        // Only regular files are records: a FIFO, folder or link is left alone.
        std::error_code type_error;
        if (it->symlink_status(type_error).type() == fs::file_type::regular)
            names.push_back(it->path().filename().native());
    }
    if (ec) return std::unexpected(support::system_error_text(ec.value()));

    std::vector<Record> records;
    for (const std::string& name : names) {
        if (!looks_like_tag_file(name)) continue;
        auto parsed = parse_tag_file(root, name);
        if (!parsed) return std::unexpected(parsed.error());
        // Only a file named after its own path counts, with the checks of a read.
        if (name != record_file_name(parsed->path)) continue;
        if (auto valid = check_record(*parsed, parsed->path); !valid)
            return std::unexpected(valid.error());
        records.push_back(std::move(*parsed));
    }
    std::stable_sort(records.begin(), records.end(),
                     [](const Record& a, const Record& b) { return a.path < b.path; });
    return records;
}

}  // namespace quenfall::reference_tags
