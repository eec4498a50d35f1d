#include "references/descriptors.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "app/file_changes.hpp"
#include "app/project_files.hpp"
#include "app/project_state.hpp"
#include "support/system_error.hpp"

namespace quenfall::references {

namespace fs = std::filesystem;
using support::last_system_error;

std::expected<Fd, std::string> open_root(const fs::path& root) {
    int fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_system_error());
    return Fd(fd);
}

std::expected<Fd, std::string> open_folder_at(const Fd& parent, std::string_view name) {
    std::string n(name);
    int fd = ::openat(parent.get(), n.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_system_error());
    return Fd(fd);
}

std::expected<struct stat, int> stat_at(const Fd& parent, std::string_view name) {
    std::string n(name);
    struct stat st {};
    if (::fstatat(parent.get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::unexpected(errno);
    return st;
}

namespace {

std::expected<OpenFile, std::string> finish_open(int fd) {
    OpenFile file{Fd(fd), {}};
    if (!file.fd.valid()) return std::unexpected(last_system_error());
    if (::fstat(file.fd.get(), &file.status) != 0) return std::unexpected(last_system_error());
    return file;
}

constexpr int read_flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

}  // namespace

std::expected<OpenFile, std::string> open_file_at(const Fd& parent, std::string_view name) {
    std::string n(name);
    return finish_open(::openat(parent.get(), n.c_str(), read_flags));
}

std::expected<OpenFile, std::string> open_file(const fs::path& path) {
    return finish_open(::open(path.c_str(), read_flags));
}

std::expected<std::string, std::string> read_all(const OpenFile& file, std::size_t limit,
                                                 std::string_view too_large) {
    auto size = static_cast<std::uint64_t>(file.status.st_size);
    if (size > limit) return std::unexpected(std::string(too_large));
    std::string bytes(static_cast<std::size_t>(size), '\0');
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (bytes.size() > limit) return std::unexpected(std::string(too_large));
            bytes.resize(std::min(limit + 1, std::max<std::size_t>(bytes.size() * 2, 4096)));
        }
        ssize_t got = ::read(file.fd.get(), bytes.data() + filled, bytes.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_system_error());
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    return bytes;
}

namespace {

bool same_item(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

std::expected<void, std::string> save_file_at(const Fd& folder, std::string_view name,
                                              const fs::path& shown, std::string_view bytes) {
    struct stat held {};
    if (::fstat(folder.get(), &held) != 0) return std::unexpected(last_system_error());
    // The descriptor's entry in /proc names the very folder that was checked; the
    // save then happens there whatever was renamed or linked since.
    std::string via = "/proc/self/fd/" + std::to_string(folder.get());
    struct stat seen {};
    if (::stat(via.c_str(), &seen) == 0 && same_item(seen, held)) {
        auto saved = save_file_atomically(fs::path(via) / std::string(name), bytes);
        if (saved) return {};
        std::string message = saved.error();
        replace_all(message, via, path_text(shown.parent_path()));
        return std::unexpected(message);
    }
    // Without /proc: use the path, after checking that it still leads to the folder.
    if (::stat(shown.parent_path().c_str(), &seen) != 0 || !same_item(seen, held))
        return std::unexpected("The folder of '" + path_text(shown) +
                               "' was moved or replaced while saving.");
    return save_file_atomically(shown, bytes);
}

std::expected<void, std::string> stage_file_at(FileChanges& changes, const Fd& folder,
                                               std::string_view name, const fs::path& shown,
                                               std::string relative, std::string_view bytes) {
    struct stat held {};
    if (::fstat(folder.get(), &held) != 0) return std::unexpected(last_system_error());
    // As in save_file_at: the staged file and its rename go through the very folder
    // that was checked.
    std::string via = "/proc/self/fd/" + std::to_string(folder.get());
    struct stat seen {};
    if (::stat(via.c_str(), &seen) == 0 && same_item(seen, held))
        return changes.stage(fs::path(via) / std::string(name), bytes, shown, std::move(relative));
    if (::stat(shown.parent_path().c_str(), &seen) != 0 || !same_item(seen, held))
        return std::unexpected("The folder of '" + path_text(shown) +
                               "' was moved or replaced while saving.");
    return changes.stage(shown, bytes, shown, std::move(relative));
}

}  // namespace quenfall::references
