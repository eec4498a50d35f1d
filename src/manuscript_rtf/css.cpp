#include "manuscript_rtf/css.hpp"

#include <charconv>
#include <limits>
#include <string_view>
#include <vector>

#include "support/unicode.hpp"

namespace quenfall::manuscript_rtf {
namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A decimal integer 0 to 255 with an optional leading "+", nothing else.
std::optional<std::uint8_t> read_channel(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 255) return std::nullopt;
    }
    return static_cast<std::uint8_t>(value);
}

std::optional<Rgb> parse_rgb_function(std::string_view text) {
    std::string_view inside = text.substr(text.find('(') + 1);
    while (!inside.empty() && inside.back() == ')') inside.remove_suffix(1);
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        std::size_t comma = inside.find(',', start);
        pieces.push_back(
            inside.substr(start, comma == std::string_view::npos ? comma : comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (pieces.size() < 3) return std::nullopt;
    std::uint8_t channels[3];
    for (int i = 0; i < 3; ++i) {
        auto channel = read_channel(support::trim_white_space(pieces[i]));
        if (!channel) return std::nullopt;
        channels[i] = *channel;
    }
    return Rgb{channels[0], channels[1], channels[2]};
}

std::optional<Rgb> parse_hex_color(std::string_view text) {
    if (text.size() != 7 || text[0] != '#') return std::nullopt;
    int digits[6];
    for (int i = 0; i < 6; ++i) {
        digits[i] = hex_digit(text[i + 1]);
        if (digits[i] < 0) return std::nullopt;
    }
    auto pair = [&](int i) { return static_cast<std::uint8_t>(digits[i] * 16 + digits[i + 1]); };
    return Rgb{pair(0), pair(2), pair(4)};
}

// Whether `run` (only digits, "." and "-") is one decimal number: an optional
// leading minus, digits with at most one point, at least one digit.
bool is_decimal_number(std::string_view run) {
    if (!run.empty() && run.front() == '-') run.remove_prefix(1);
    bool digit = false;
    bool point = false;
    for (char c : run) {
        if (c == '.') {
            if (point) return false;
            point = true;
        } else if (c >= '0' && c <= '9') {
            digit = true;
        } else {
            return false;
        }
    }
    return digit;
}

std::optional<double> parse_leading_number(std::string_view text) {
    std::size_t length = 0;
    while (length < text.size() && ((text[length] >= '0' && text[length] <= '9') ||
                                    text[length] == '.' || text[length] == '-'))
        ++length;
    std::string_view run = text.substr(0, length);
    if (!is_decimal_number(run)) return std::nullopt;
    // from_chars ignores the locale, which the desktop may have set to one with a
    // decimal comma.
    double value = 0;
    auto [end, error] =
        std::from_chars(run.data(), run.data() + run.size(), value, std::chars_format::fixed);
    if (error == std::errc::result_out_of_range) {
        // Too many digits before the point overflow to infinity; otherwise the
        // number is too small to represent and is zero.
        bool negative = run.front() == '-';
        std::string_view whole = run.substr(negative ? 1 : 0);
        whole = whole.substr(0, whole.find('.'));
        bool large = whole.find_first_not_of('0') != std::string_view::npos;
        value = large ? std::numeric_limits<double>::infinity() : 0.0;
        return negative ? -value : value;
    }
    if (error != std::errc() || end != run.data() + run.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<Rgb> parse_css_color(const support::Json& value) {
    if (!value.is_string()) return std::nullopt;
    std::string_view text = value.get_ref<const std::string&>();
    if (text.starts_with("rgb(") || text.starts_with("rgba(")) return parse_rgb_function(text);
    return parse_hex_color(text);
}

std::optional<double> parse_css_number(const support::Json& value) {
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) return parse_leading_number(value.get_ref<const std::string&>());
    return std::nullopt;
}

}  // namespace quenfall::manuscript_rtf
