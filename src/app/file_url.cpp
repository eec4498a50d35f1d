#include "app/file_url.hpp"

#include <optional>
#include <vector>

#include "support/unicode.hpp"
#include "support/url.hpp"

namespace quenfall {

namespace fs = std::filesystem;

namespace {

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The scheme of `text` when it begins like a URL ("scheme:").
std::optional<std::string_view> url_scheme(std::string_view text) {
    if (text.empty() || !is_alpha(text[0])) return std::nullopt;
    for (std::size_t i = 1; i < text.size(); ++i) {
        char c = text[i];
        if (c == ':') return text.substr(0, i);
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    return std::nullopt;
}

bool is_single_dot(std::string_view s) {
    return s == "." || support::equals_ignoring_ascii_case(s, "%2e");
}
bool is_double_dot(std::string_view s) {
    for (std::string_view form : {"..", ".%2e", "%2e.", "%2e%2e"})
        if (support::equals_ignoring_ascii_case(s, form)) return true;
    return false;
}

std::expected<fs::path, std::string> refused() {
    return std::unexpected(std::string(invalid_url_path_text));
}

}  // namespace

std::expected<fs::path, std::string> file_url_to_path(std::string_view url) {
    auto scheme = url_scheme(url);
    if (!scheme) return refused();
    std::string rest(url.substr(scheme->size() + 1));
    const bool is_file = support::equals_ignoring_ascii_case(*scheme, "file");
    // URL parsing treats a backslash as a slash in file URLs.
    if (is_file)
        for (char& c : rest)
            if (c == '\\') c = '/';
    // The path ends where a query or a fragment begins.
    rest = rest.substr(0, rest.find_first_of("?#"));

    std::string_view path = rest;
    if (path.starts_with("//")) {
        std::size_t end = path.find('/', 2);
        std::string_view host = path.substr(2, end == std::string_view::npos ? end : end - 2);
        // The Windows network-path form of other hosts has no local meaning here.
        if (!host.empty() && !support::equals_ignoring_ascii_case(host, "localhost"))
            return refused();
        path = end == std::string_view::npos ? std::string_view("/") : path.substr(end);
    }
    if (!path.starts_with("/")) {
        if (!is_file) return refused();  // no hierarchical path
    } else {
        path.remove_prefix(1);
    }

    std::vector<std::string> segments;
    std::size_t pos = 0;
    for (;;) {
        std::size_t end = path.find('/', pos);
        std::string_view segment =
            path.substr(pos, end == std::string_view::npos ? end : end - pos);
        bool last = end == std::string_view::npos;
        if (is_double_dot(segment)) {
            if (!segments.empty()) segments.pop_back();
            if (last) segments.emplace_back();
        } else if (is_single_dot(segment)) {
            if (last) segments.emplace_back();
        } else {
            std::string decoded = support::percent_decode(segment);
            if (!support::is_valid_utf8(decoded) ||
                decoded.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
                return refused();
            segments.push_back(std::move(decoded));
        }
        if (last) break;
        pos = end + 1;
    }
    // Never empty: the last segment is kept, empty or not, so "/" stays "/".
    std::string local;
    for (const auto& segment : segments) {
        local += '/';
        local += segment;
    }
    return fs::path(local);
}

std::expected<fs::path, std::string> dialog_answer_path(std::string_view answer) {
    if (!url_scheme(answer)) return fs::path(std::string(answer));
    return file_url_to_path(answer);
}

}  // namespace quenfall
