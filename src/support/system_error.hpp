// The system's text for an error number, as users see it.
#pragma once

#include <cerrno>
#include <string>

namespace quenfall::support {

// strerror text followed by " (os error N)".
std::string system_error_text(int error_number);

// The text for the current errno.
inline std::string last_system_error() { return system_error_text(errno); }

}  // namespace quenfall::support
