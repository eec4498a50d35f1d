/*
 * Answers whether a group is empty and what a file's bytes hash to, the two facts a removal
 * depends on. Each question has a form that takes a root and a path, resolves them and hands over
 * to a form working on an already resolved entry. Both open the entry again through its parent
 * descriptor. The emptiness answer differs between the forms: only the one taking a root lets
 * leftover temporary files pass.
 */
#include "references/inspect.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "app/file_changes.hpp"
#include "references/entries.hpp"
#include "references/kinds.hpp"
#include "support/sha256.hpp"
#include "support/system_error.hpp"

namespace quenfall::references {

using support::last_system_error;

namespace {
constexpr std::size_t revision_buffer_bytes = 65'536;
}  // namespace

std::expected<bool, std::string> group_is_empty_at(const ResolvedPath& group) {
    if (!group.is_directory()) return std::unexpected(std::string(select_group_text));
    // Listing needs a readable descriptor. O_DIRECTORY and O_NOFOLLOW make the open fail if a file
    // or link has replaced the group since it was resolved.
    int fd = ::openat(group.parent.get(), group.name.c_str(),
                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_system_error());
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        // On failure fdopendir leaves `fd` to the caller. The message is taken before close, which
        // may change errno; on success closedir closes the descriptor too.
        std::string failure = last_system_error();
        ::close(fd);
        return std::unexpected(failure);
    }
    bool empty = true;
    // readdir returns null both at the end and on an error; only a cleared errno tells them apart.
    errno = 0;
    while (struct dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        empty = false;
        break;
    }
    int error = errno;
    ::closedir(dir);
    // An error matters only if no entry was seen: one entry already proves that the group is not
    // empty.
    if (empty && error != 0) return std::unexpected(support::system_error_text(error));
    return empty;
}

std::expected<std::string, std::string> delete_revision_at(std::string_view path,
                                                           const ResolvedPath& file) {
    // The slash requires a file inside a group: "Notes/plan.md" passes, "plan.md" does not.
    if (path.find('/') == std::string_view::npos || !file.is_regular_file() ||
        !is_reference_extension(path))
        return std::unexpected(std::string(select_file_text));
    auto opened = open_file_at(file.parent, file.name);
    if (!opened) return std::unexpected(opened.error());
    // Checked again on the opened file, since the entry may have been replaced after it was
    // resolved.
    if (!S_ISREG(opened->status.st_mode)) return std::unexpected(std::string(select_file_text));
    support::Sha256 digest;
    std::vector<char> buffer(revision_buffer_bytes);
    for (;;) {
        ssize_t got = ::read(opened->fd.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_system_error());
        }
        if (got == 0) break;
        digest.update(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    }
    return digest.finish_hex();
}

std::expected<bool, std::string> group_is_empty(const std::filesystem::path& root,
                                                std::string_view path) {
    auto resolved = resolve_path(root, path);
    if (!resolved) return std::unexpected(resolved.error());
    auto empty = group_is_empty_at(*resolved);
    // Leftover temporary files of a cut-off save do not count: the removal clears them.
    if (empty && !*empty) return holds_only_stale_temporary_files(root, resolved->canonical);
    return empty;
}

std::expected<std::string, std::string> delete_revision(const std::filesystem::path& root,
                                                        std::string_view path) {
    auto resolved = resolve_path(root, path);
    if (!resolved) return std::unexpected(resolved.error());
    return delete_revision_at(path, *resolved);
}

}  // namespace quenfall::references
