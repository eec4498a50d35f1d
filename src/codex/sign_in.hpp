// The check of the sign-in address that Codex hands over before the browser opens it.
#pragma once

#include <expected>
#include <string>

#include "support/json.hpp"

namespace quenfall::codex {

// The `authUrl` text to open exactly as sent, or the message that refuses it.
// Accepted: https on one of the ChatGPT sign-in hosts. Refused before the host is
// compared: anything a browser would read differently from a plain parse
// (backslashes, white space, control characters) and user information.
std::expected<std::string, std::string> check_sign_in_url(const support::Json& auth_url);

inline constexpr const char* no_sign_in_url_text = "Codex did not return a sign-in URL.";
inline constexpr const char* invalid_sign_in_url_text = "Invalid sign-in URL.";
inline constexpr const char* unexpected_sign_in_text =
    "Codex returned an unexpected sign-in address. Sign in through Codex instead.";

}  // namespace quenfall::codex
