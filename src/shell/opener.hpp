// Opening an address with the user's default handler: web, mail and telephone
// addresses only, through GIO, never through a shell.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace quenfall::shell {

bool is_openable(std::string_view url);
std::expected<void, std::string> open_with_default_handler(std::string_view url);

}  // namespace quenfall::shell
