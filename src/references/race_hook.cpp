#include <mutex>

#include "references/entries.hpp"

namespace quenfall::references {
namespace {
std::mutex hook_mutex;
std::function<void()> race_hook;
}  // namespace

void set_entry_race_hook_for_tests(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(hook_mutex);
    race_hook = std::move(hook);
}

void run_entry_race_hook() {
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(hook_mutex);
        hook = race_hook;
    }
    if (hook) hook();
}

}  // namespace quenfall::references
