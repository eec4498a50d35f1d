#include "shell/opener.hpp"

#include <gio/gio.h>

#include <algorithm>

#include "support/unicode.hpp"

namespace quenfall::shell {

bool is_openable(std::string_view url) {
    const std::string lower =
        support::ascii_lower(url.substr(0, std::min<std::size_t>(url.size(), 8)));
    for (std::string_view scheme : {"http://", "https://", "mailto:", "tel:"})
        if (lower.starts_with(scheme)) return true;
    return false;
}

std::expected<void, std::string> open_with_default_handler(std::string_view url) {
    if (!is_openable(url))
        return std::unexpected(
            std::string("Only web, mail and telephone addresses can be opened."));
    std::string text(url);
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) {
        std::string message = "The address could not be opened: " +
                              std::string(error ? error->message : "no handler") + ".";
        g_clear_error(&error);
        return std::unexpected(message);
    }
    return {};
}

}  // namespace quenfall::shell
