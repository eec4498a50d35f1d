// Start-up failures end the program: one line on standard error (there is no
// console and no log file) and exit status 101.
#pragma once

#include <string_view>

namespace quenfall::shell {

inline constexpr int fatal_exit_status = 101;

[[noreturn]] void fatal(std::string_view message);

}  // namespace quenfall::shell
