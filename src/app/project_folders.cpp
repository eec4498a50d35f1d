/*
 * Keeps one O_PATH descriptor per folder in a map. A folder not yet there is opened through its
 * parent, fetched from the same map, so asking for "a/b" leaves entries for "", "a" and "a/b".
 */
#include "app/project_folders.hpp"

#include <fcntl.h>

#include <utility>

namespace quenfall {

namespace fs = std::filesystem;

ProjectFolders::ProjectFolders(fs::path root) : root_(std::move(root)) {}

int ProjectFolders::folder(const std::string& relative) {
    if (auto it = open_.find(relative); it != open_.end()) return it->second.get();
    int fd = -1;
    if (relative.empty()) {
        fd = ::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    } else {
        const std::size_t slash = relative.rfind('/');
        const std::string parent = slash == std::string::npos ? "" : relative.substr(0, slash);
        const std::string name = relative.substr(slash == std::string::npos ? 0 : slash + 1);
        // The recursion ends at "", and a parent that failed makes the child -1 too.
        const int parent_fd = folder(parent);
        if (parent_fd >= 0 && !name.empty() && name != "." && name != "..")
            fd = ::openat(parent_fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    // A failure is kept too: a folder missing now stays missing for this command.
    open_.emplace(relative, support::UniqueFd(fd));
    // open_ keeps ownership, so the caller must not close it.
    return fd;
}

}  // namespace quenfall
