#include "support/file_bytes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>

#include "support/system_error.hpp"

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
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_system_error());
    auto bytes = read_fd(fd, max_bytes);
    ::close(fd);
    return bytes;
}

}  // namespace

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
