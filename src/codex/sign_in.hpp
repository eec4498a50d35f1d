// The check of the sign-in address that Codex hands over before the browser opens it.
#pragma once

#include <expected>
#include <string>

#include "support/json.hpp"

namespace quenfall::codex {

// The `authUrl` text to open exactly as sent, or the message that refuses it:
// "Invalid sign-in URL." when it does not parse as a URL, the unexpected-address
// text when it parses but is not https on one of the ChatGPT sign-in hosts as
// written. A parsed address is also refused when a browser could read it
// differently from its text (backslashes, white space, control characters, no
// "//", user information, a percent-encoded or mapped host).
std::expected<std::string, std::string> check_sign_in_url(const support::Json& auth_url);

inline constexpr const char* no_sign_in_url_text = "Codex did not return a sign-in URL.";
inline constexpr const char* invalid_sign_in_url_text = "Invalid sign-in URL.";
inline constexpr const char* unexpected_sign_in_text =
    "Codex returned an unexpected sign-in address. Sign in through Codex instead.";

}  // namespace quenfall::codex
