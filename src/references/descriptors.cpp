/*
 * Opens folders and files relative to descriptors already held, reads whole files under a size
 * limit, and writes files back into a held folder. Callers walk down from the root one folder at a
 * time, each descriptor being the base for the next name. Saving needs a path rather than a
 * descriptor, so the held folder is reached through its /proc entry, or through its shown path
 * once that is found to lead to the same folder.
 */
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
    // O_PATH gives a descriptor that serves as a base for the *at calls and for fstat, but cannot
    // be read or listed.
    int fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_system_error());
    return Fd(fd);
}

std::expected<Fd, std::string> open_folder_at(const Fd& parent, std::string_view name) {
    std::string n(name);
    // O_NOFOLLOW covers only the last component, so `name` should be a single piece; links in
    // earlier pieces of a longer name would be followed.
    int fd = ::openat(parent.get(), n.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_system_error());
    return Fd(fd);
}

std::expected<struct stat, int> stat_at(const Fd& parent, std::string_view name) {
    std::string n(name);
    struct stat st {};
    // The raw errno is returned rather than a text, so a caller can tell a missing entry (ENOENT)
    // from other failures.
    if (::fstatat(parent.get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::unexpected(errno);
    return st;
}

namespace {

std::expected<OpenFile, std::string> finish_open(int fd) {
    // The descriptor is owned from here on, so it is closed on the failing returns as well.
    OpenFile file{Fd(fd), {}};
    if (!file.fd.valid()) return std::unexpected(last_system_error());
    // The metadata comes from the open descriptor, not the name, so it describes the very file
    // that will be read. Its type is not checked here; callers look at `status`.
    if (::fstat(file.fd.get(), &file.status) != 0) return std::unexpected(last_system_error());
    return file;
}

// O_NONBLOCK lets the open of a pipe without a writer return at once instead of waiting; it does
// not change how regular files are read.
constexpr int read_flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

}  // namespace

std::expected<OpenFile, std::string> open_file_at(const Fd& parent, std::string_view name) {
    std::string n(name);
    return finish_open(::openat(parent.get(), n.c_str(), read_flags));
}

std::expected<OpenFile, std::string> open_file(const fs::path& path) {
    return finish_open(::open(path.c_str(), read_flags));
}

namespace {

ssize_t read_some(const OpenFile& file, void* into, std::size_t count) {
    for (;;) {
        ssize_t got = ::read(file.fd.get(), into, count);
        // A signal can interrupt a read before any byte arrives; only that case is retried. Zero
        // means end of file.
        if (got >= 0 || errno != EINTR) return got;
    }
}

// The file read straight into a buffer of the size it had when opened. A full buffer
// is followed by a small read to see whether the file grew, so the usual file is
// neither reallocated nor copied (a 15 MB preview read once, into one buffer).
template <class Bytes>
std::expected<Bytes, std::string> read_whole(const OpenFile& file, std::size_t limit,
                                             std::string_view too_large) {
    auto size = static_cast<std::uint64_t>(file.status.st_size);
    // A file of exactly `limit` bytes is accepted. Checking before the allocation keeps an
    // oversized file from claiming memory.
    if (size > limit) return std::unexpected(std::string(too_large));
    Bytes bytes(static_cast<std::size_t>(size), 0);
    std::size_t filled = 0;
    for (;;) {
        // For a 10-byte file the first read fills the buffer, this probe then gets 0 and the loop
        // ends. If the probe gets 100 bytes instead, they are appended, `filled` becomes 110 and
        // the next round probes again. An empty file comes straight here.
        if (filled == bytes.size()) {
            char more[4096];
            ssize_t got = read_some(file, more, sizeof more);
            if (got < 0) return std::unexpected(last_system_error());
            if (got == 0) break;
            if (bytes.size() + static_cast<std::size_t>(got) > limit)
                return std::unexpected(std::string(too_large));
            bytes.insert(bytes.end(), more, more + got);
            filled = bytes.size();
            continue;
        }
        ssize_t got = read_some(file, bytes.data() + filled, bytes.size() - filled);
        if (got < 0) return std::unexpected(last_system_error());
        // The file became shorter than its recorded size; the resize below cuts off the unfilled
        // zero bytes.
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    return bytes;
}

}  // namespace

std::expected<std::string, std::string> read_all(const OpenFile& file, std::size_t limit,
                                                 std::string_view too_large) {
    return read_whole<std::string>(file, limit, too_large);
}

std::expected<support::ByteBuffer, std::string> read_all_bytes(const OpenFile& file,
                                                               std::size_t limit,
                                                               std::string_view too_large) {
    return read_whole<support::ByteBuffer>(file, limit, too_large);
}

namespace {

// Device and inode together identify an item; inode numbers alone repeat across file systems.
bool same_item(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The search resumes after the inserted text, so a `to` that contains `from` cannot loop. `from`
// must not be empty, as an empty text is found at every position.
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
    // stat follows the /proc entry to the folder behind it. Comparing that with the descriptor's
    // own metadata shows that /proc is present and leads to the held folder.
    if (::stat(via.c_str(), &seen) == 0 && same_item(seen, held)) {
        auto saved = save_file_atomically(fs::path(via) / std::string(name), bytes);
        if (saved) return {};
        std::string message = saved.error();
        // An error may contain the /proc path, which means nothing to the user; the folder's shown
        // path takes its place.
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
    // The staged path contains the descriptor's number, so it leads to this folder only while
    // `folder` stays open.
    if (::stat(via.c_str(), &seen) == 0 && same_item(seen, held))
        return changes.stage(fs::path(via) / std::string(name), bytes, shown, std::move(relative));
    if (::stat(shown.parent_path().c_str(), &seen) != 0 || !same_item(seen, held))
        return std::unexpected("The folder of '" + path_text(shown) +
                               "' was moved or replaced while saving.");
    return changes.stage(shown, bytes, shown, std::move(relative));
}

}  // namespace quenfall::references
