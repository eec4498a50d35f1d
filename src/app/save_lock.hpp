// The project's save lock: the one step in which a change checks that its files are
// still the ones it read and puts its new files in place, across every program that
// has the project open (a second copy with another data folder, a test driver, a
// network folder mounted twice). It is an open-file-description lock on
// `.quenfall/save.lock`, held for the check, the naming of the change's record and
// the renames only, never while new files are written and flushed. It comes last in
// the lock order: nothing is taken while it is held. A change cut off part way is
// finished under it too, but only while its files are as the change found or left
// them: an editor rewriting a file takes no lock, so the files decide, not the lock.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "support/unique_fd.hpp"

namespace quenfall {

inline constexpr const char* save_lock_file = ".quenfall/save.lock";

class SaveLock {
public:
    // Takes the lock of the project at `root`, waiting a bounded time for another
    // program's change to end. A lock file system that keeps no locks (some network
    // folders) gives a lock that holds nothing rather than refusing every save.
    static std::expected<SaveLock, std::string> take(const std::filesystem::path& root);
    // Released as the descriptor closes.
    SaveLock(SaveLock&&) = default;
    SaveLock& operator=(SaveLock&&) = default;
    void release() { fd_.reset(); }

private:
    explicit SaveLock(support::UniqueFd fd) : fd_(std::move(fd)) {}
    support::UniqueFd fd_;
};

// The refusal when another program held the lock for the whole wait.
inline constexpr const char* save_lock_busy_text =
    "Another Quenfall program kept this project locked for too long, so nothing was saved; "
    "your draft is kept.";

// Test hooks: how long `take` waits (5 s unless set), and what runs while a change
// holds the lock, after its check and before its first rename.
void set_save_lock_wait_for_tests(std::chrono::milliseconds wait);
void set_checked_hook_for_tests(std::function<void()> hook);
void run_checked_hook();

}  // namespace quenfall
