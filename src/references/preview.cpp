#include "references/preview.hpp"

#include <sys/stat.h>

#include "app/project_files.hpp"
#include "app/project_state.hpp"
#include "references/descriptors.hpp"
#include "references/kinds.hpp"
#include "support/system_error.hpp"

namespace quenfall::references {

namespace {

bool is_listed(ProjectState& state, std::string_view path, std::string& failure) {
    auto paths = state.reference_paths.lock();
    if (!paths) {
        failure = paths.error();
        return false;
    }
    if ((*paths)->find(std::string(path)) != (*paths)->end()) return true;
    failure = not_listed_text;
    return false;
}

}  // namespace

std::expected<support::ByteBuffer, std::string> read_reference(ProjectState& state,
                                                               std::string_view path) {
    auto root = current_project_root(state);
    if (!root) return std::unexpected(root.error());
    if (std::string failure; !is_listed(state, path, failure)) return std::unexpected(failure);
    auto resolved = resolve_project_path(*root, path);
    if (!resolved) return std::unexpected(resolved.error());

    struct stat st {};
    if (::stat(resolved->c_str(), &st) != 0) return std::unexpected(support::last_system_error());
    if (!S_ISREG(st.st_mode) || !is_reference_extension(resolved->filename().native()))
        return std::unexpected(std::string(unsupported_file_text));
    if (static_cast<std::uint64_t>(st.st_size) > preview_limit)
        return std::unexpected(std::string(preview_too_large_text));
    // The file read is the file checked: the canonical path's last piece is not
    // followed if it became a link, and the opened file's type is checked again.
    auto file = open_file(*resolved);
    if (!file) return std::unexpected(file.error());
    if (!S_ISREG(file->status.st_mode)) return std::unexpected(std::string(unsupported_file_text));
    return read_all_bytes(*file, preview_limit, preview_too_large_text);
}

}  // namespace quenfall::references
