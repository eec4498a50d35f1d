// Start-up failures end the program: one line on standard error (there is no
// console and no log file) and exit status 101.
#pragma once

#include <string_view>

namespace quenfall::shell {

inline constexpr int fatal_exit_status = 101;

[[noreturn]] void fatal(std::string_view message);

// The same for a failure that the writer, who may have started the program from a
// launcher, must see: it is also shown in a dialog, with `advice` under it, when a
// display can be opened. The dialog closes by itself after two minutes, so that a
// start nobody watches still ends.
[[noreturn]] void fatal_shown(std::string_view message, std::string_view advice);

}  // namespace quenfall::shell
