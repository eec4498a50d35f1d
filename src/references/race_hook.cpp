#include "references/entries.hpp"
#include "support/test_hook.hpp"

namespace quenfall::references {
namespace {
support::TestHook race_hook;
}  // namespace

void set_entry_race_hook_for_tests(std::function<void()> hook) {
    race_hook.set(std::move(hook));
}

void run_entry_race_hook() {
    race_hook.run();
}

}  // namespace quenfall::references
