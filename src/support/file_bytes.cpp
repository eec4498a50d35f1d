#include "support/file_bytes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>

#include "support/system_error.hpp"
#include "support/unicode.hpp"

namespace quenfall::support {
namespace {

std::expected<std::string, std::string> read_fd(int fd, std::size_t max_bytes) {
    std::string out;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        out.reserve(std::min(static_cast<std::size_t>(st.st_size), max_bytes));
    char buffer[65536];
    while (out.size() < max_bytes) {
        std::size_t want = std::min(sizeof buffer, max_bytes - out.size());
        ssize_t n = ::read(fd, buffer, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_system_error());
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

std::expected<std::string, std::string> read_path(const std::filesystem::path& path,
                                                  std::size_t max_bytes) {
    auto file = open_regular_file(path);
    if (!file) return std::unexpected(std::move(file.error()));
    return read_fd(file->get(), max_bytes);
}

std::string not_regular(const char* name) {
    return "'" + lossy_utf8(name) + "'" + not_regular_file_text;
}

}  // namespace

std::expected<UniqueFd, std::string> open_regular_file_at(int dir, const char* name) {
    // O_NONBLOCK: opening a FIFO would otherwise wait for a writer that never comes.
    UniqueFd fd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        // A link in the last component: not followed.
        if (errno == ELOOP) return std::unexpected(not_regular(name));
        return std::unexpected(last_system_error());
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_system_error());
    if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular(name));
    return fd;
}

std::expected<UniqueFd, std::string> open_regular_file(const std::filesystem::path& path) {
    return open_regular_file_at(AT_FDCWD, path.c_str());
}

std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path) {
    return read_path(path, std::numeric_limits<std::size_t>::max());
}

std::expected<std::string, std::string> read_file_bytes_up_to(const std::filesystem::path& path,
                                                              std::size_t limit) {
    return read_path(path, limit == std::numeric_limits<std::size_t>::max() ? limit : limit + 1);
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace quenfall::support
