#include "codex/sign_in.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "support/unicode.hpp"

namespace quenfall::codex {

namespace {

constexpr std::array<std::string_view, 3> sign_in_hosts = {"chatgpt.com", "auth.openai.com",
                                                           "auth0.openai.com"};

bool is_ascii_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

// Browsers drop or reinterpret these (tabs and line feeds vanish, a backslash
// acts as a slash), so an address holding one may lead elsewhere than it reads.
bool has_misleading_character(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7F || c == '\\';
    });
}

// Characters that no host may hold.
bool has_forbidden_host_character(std::string_view host) {
    return host.find_first_of("<>^|%[] ") != std::string_view::npos;
}

struct Address {
    std::string scheme;  // lower case
    std::string authority;
};

std::optional<Address> split_address(std::string_view text) {
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !is_ascii_alpha(text[0])) return {};
    std::string_view scheme = text.substr(0, colon);
    if (!std::all_of(scheme.begin(), scheme.end(), [](char c) {
            return is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
        }))
        return {};
    std::string_view rest = text.substr(colon + 1);
    if (!rest.starts_with("//")) return {};
    rest.remove_prefix(2);
    return Address{support::ascii_lower(scheme),
                   std::string(rest.substr(0, rest.find_first_of("/?#")))};
}

}  // namespace

std::expected<std::string, std::string> check_sign_in_url(const support::Json& auth_url) {
    if (!auth_url.is_string()) return std::unexpected(std::string(no_sign_in_url_text));
    const std::string& text = auth_url.get_ref<const std::string&>();
    if (has_misleading_character(text))
        return std::unexpected(std::string(unexpected_sign_in_text));

    auto address = split_address(text);
    if (!address) return std::unexpected(std::string(invalid_sign_in_url_text));
    std::string_view authority = address->authority;
    // "user@host": the browser goes to the host, which the text hides.
    if (authority.find('@') != std::string_view::npos)
        return std::unexpected(std::string(unexpected_sign_in_text));
    std::string_view host = authority;
    if (!host.starts_with('[')) {
        if (std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
            std::string_view port = host.substr(colon + 1);
            if (!std::all_of(port.begin(), port.end(), is_ascii_digit))
                return std::unexpected(std::string(invalid_sign_in_url_text));
            port.remove_prefix(std::min(port.find_first_not_of('0'), port.size()));
            if (port.size() > 5 || (port.size() == 5 && port > "65535"))
                return std::unexpected(std::string(invalid_sign_in_url_text));
            host = host.substr(0, colon);
        }
        if (has_forbidden_host_character(host) || host.find(':') != std::string_view::npos)
            return std::unexpected(std::string(invalid_sign_in_url_text));
    }
    const bool special = address->scheme == "https" || address->scheme == "http" ||
                         address->scheme == "ws" || address->scheme == "wss" ||
                         address->scheme == "ftp";
    if (special && host.empty()) return std::unexpected(std::string(invalid_sign_in_url_text));

    const std::string name = support::ascii_lower(host);
    if (address->scheme != "https" || name.empty() ||
        std::find(sign_in_hosts.begin(), sign_in_hosts.end(), name) == sign_in_hosts.end())
        return std::unexpected(std::string(unexpected_sign_in_text));
    return text;
}

}  // namespace quenfall::codex
