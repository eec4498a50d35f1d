#include "app/save_lock.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "app/project_files.hpp"
#include "support/system_error.hpp"
#include "support/test_hook.hpp"

namespace quenfall {

namespace fs = std::filesystem;
using support::UniqueFd;
using namespace std::chrono_literals;

namespace {

// Long enough for any change's renames on a slow disk, short enough that a hung
// program holding the lock costs a save one clear refusal, not a frozen file thread.
std::atomic<std::chrono::milliseconds::rep> wait_ms{5000};

support::TestHook checked_hook;

UniqueFd open_folder(const fs::path& folder) {
    return UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

}  // namespace

std::expected<SaveLock, std::string> SaveLock::take(const fs::path& root) {
    const fs::path file = root / save_lock_file;
    UniqueFd folder = open_folder(file.parent_path());
    if (!folder.valid() && errno == ENOENT) {
        auto made = ensure_project_directory(root, file.parent_path().filename().string());
        if (!made) return std::unexpected(std::move(made.error()));
        folder = open_folder(file.parent_path());
    }
    UniqueFd fd;
    if (folder.valid())
        fd = UniqueFd(::openat(folder.get(), file.filename().c_str(),
                               O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
    if (!fd.valid())
        return std::unexpected("Could not open the project's save lock '" + file.string() +
                               "': " + support::last_system_error());
    // A FIFO, socket or device in its place is no lock file; it is left alone.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::unexpected("Could not use the project's save lock '" + file.string() +
                               "', because it is not a regular file; remove it, then save again.");

    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    auto pause = 1ms;
    for (;;) {
        if (::fcntl(fd.get(), F_OFD_SETLK, &whole) == 0) return SaveLock(std::move(fd));
        if (errno == EINTR) continue;
        // No locks on this file system: the check right before the renames is all
        // that remains, as on a program without this lock.
        if (errno != EAGAIN && errno != EACCES) return SaveLock(UniqueFd());
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return std::unexpected(std::string(save_lock_busy_text));
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, 20ms);
    }
}

void set_save_lock_wait_for_tests(std::chrono::milliseconds wait) {
    wait_ms = wait.count();
}

void set_checked_hook_for_tests(std::function<void()> hook) {
    checked_hook.set(std::move(hook));
}

void run_checked_hook() {
    checked_hook.run();
}

}  // namespace quenfall
