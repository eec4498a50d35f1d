#include "codex/sign_in.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "support/unicode.hpp"
#include "support/url.hpp"

namespace quenfall::codex {

namespace {

constexpr std::array<std::string_view, 3> sign_in_hosts = {"chatgpt.com", "auth.openai.com",
                                                           "auth0.openai.com"};

// Browsers drop or reinterpret these (tabs and line feeds vanish, a backslash
// acts as a slash), so an address holding one may lead elsewhere than it reads.
bool has_misleading_character(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7F || c == '\\';
    });
}

// The host exactly as the text writes it, when it is written plainly:
// "scheme://host[:port]" with no user information. The parser has already
// accepted the port.
std::optional<std::string_view> written_host(std::string_view text) {
    std::size_t colon = text.find(':');
    std::string_view rest = text.substr(colon + 1);
    if (!rest.starts_with("//")) return std::nullopt;
    rest.remove_prefix(2);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // "user@host": the browser goes to the host, which the text hides.
    if (authority.find('@') != std::string_view::npos) return std::nullopt;
    if (authority.starts_with('[')) return authority.substr(0, authority.find(']') + 1);
    return authority.substr(0, authority.find(':'));
}

}  // namespace

std::expected<std::string, std::string> check_sign_in_url(const support::Json& auth_url) {
    if (!auth_url.is_string()) return std::unexpected(std::string(no_sign_in_url_text));
    const std::string& text = auth_url.get_ref<const std::string&>();
    auto parsed = support::parse_url(text);
    if (!parsed) return std::unexpected(std::string(invalid_sign_in_url_text));
    // Stricter than the parser: the host compared is the one the text shows.
    if (parsed->scheme != "https" || has_misleading_character(text))
        return std::unexpected(std::string(unexpected_sign_in_text));
    auto host = written_host(text);
    if (!host ||
        std::find(sign_in_hosts.begin(), sign_in_hosts.end(), support::ascii_lower(*host)) ==
            sign_in_hosts.end())
        return std::unexpected(std::string(unexpected_sign_in_text));
    return text;
}

}  // namespace quenfall::codex
