/*
 * Reads the scheme and host of a URL and refuses malformed ones. parse_url cleans the text, checks
 * the scheme and cuts out the authority; parse_authority drops the user information and checks the
 * port; parse_host checks the host and brings it to its final form. An empty optional from a
 * helper refuses the whole URL, whereas an empty host string is a valid answer. A result without a
 * host means the URL has no authority.
 */
#include "support/url.hpp"

#include <arpa/inet.h>
#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "support/unicode.hpp"

namespace quenfall::support {

namespace {

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie within the text, so a cut-off or malformed "%" is copied as it is.
        // "%41" gives 4 * 16 + 1 = 65, "A". Output is not decoded again: "%2541" becomes "%41".
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

namespace {

bool is_special(std::string_view scheme) {
    constexpr std::array<std::string_view, 6> special = {"http", "https", "ws",
                                                         "wss",  "ftp",   "file"};
    return std::find(special.begin(), special.end(), scheme) != special.end();
}

// Leading and trailing C0 controls and spaces go, and so do tabs and line breaks anywhere.
std::string cleaned(std::string_view text) {
    // The cast keeps bytes from 0x80 up, negative where char is signed, from passing as controls.
    auto is_edge = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!text.empty() && is_edge(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_edge(text.back())) text.remove_suffix(1);
    std::string out;
    for (char c : text)
        if (c != '\t' && c != '\n' && c != '\r') out += c;
    return out;
}

bool has_forbidden_host_code_point(std::string_view host, bool domain) {
    for (char c : host) {
        auto u = static_cast<unsigned char>(c);
        // Zero is tested apart because the list is built from a C string and cannot contain it.
        if (u == 0 || std::string_view("\t\n\r #/:<>?@[\\]^|").find(c) != std::string_view::npos)
            return true;
        // A "%" here is one that remained after decoding, so a domain may not keep it.
        if (domain && (u < 0x20 || u == 0x7F || c == '%')) return true;
    }
    return false;
}

// One part of an IPv4 address: decimal, 0x hexadecimal or 0 octal.
std::optional<std::uint64_t> ipv4_number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    int radix = 10;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        radix = 16;
        // "0x" alone leaves no digits and counts as 0.
        text.remove_prefix(2);
    } else if (text.size() >= 2 && text[0] == '0') {
        // "010" is 8 and "08" is refused; a single "0" stays decimal.
        radix = 8;
        text.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (char c : text) {
        int digit = hex_value(c);
        // hex_value knows all hexadecimal digits, so the radix test is what refuses "a" in a
        // decimal part.
        if (digit < 0 || digit >= radix) return std::nullopt;
        // Far past any part's limit; keeps the sum from wrapping.
        value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t{1} << 40);
    }
    return value;
}

// Gives at least one part, even for an empty host, so callers may use back() unchecked. "1.2."
// gives "1", "2" and an empty part.
std::vector<std::string_view> split_dots(std::string_view host) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = host.find('.', start);
        parts.push_back(host.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

bool ends_in_a_number(std::string_view host) {
    auto parts = split_dots(host);
    // One trailing dot is ignored, but an empty host is no number.
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    // All-digit text counts even when it is no valid number, as "09" is, so such a host is refused
    // as a bad address instead of passing as a name.
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
    return ipv4_number(last).has_value();
}

bool is_valid_ipv4(std::string_view host) {
    auto parts = split_dots(host);
    if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
    if (parts.size() > 4) return false;
    std::vector<std::uint64_t> numbers;
    for (std::string_view part : parts) {
        auto number = ipv4_number(part);
        if (!number) return false;
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return false;
    // The last part fills the bytes the others leave. Four parts give a limit of 1 << 8 = 256, two
    // give 1 << 24, so "127.1" is valid, and one gives 1 << 32.
    return numbers.back() < (std::uint64_t{1} << (8 * (5 - numbers.size())));
}

// UTS 46 processing as browsers apply it: no hyphen or DNS length checks.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
    // Opened once, on first use, and kept until the program ends. A failure is kept as well, and
    // every domain is then refused.
    static UIDNA* idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* made = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                          UIDNA_NONTRANSITIONAL_TO_ASCII |
                                          UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                      &status);
        return U_SUCCESS(status) ? made : nullptr;
    }();
    if (!idna) return std::nullopt;
    // The ASCII form can be longer than the input. If even this room is too small, ICU reports a
    // failure and the host is refused.
    std::string out(domain.size() * 4 + 64, '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    int32_t length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                               out.data(), static_cast<int32_t>(out.size()), &info, &status);
    constexpr std::uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                      UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
                                      UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                      UIDNA_ERROR_HYPHEN_3_4;
    // A failed call shows in status, a bad name in info.errors, so both are checked.
    if (U_FAILURE(status) || (info.errors & ~ignored) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
}

std::optional<std::string> parse_host(std::string_view input, bool special) {
    if (input.starts_with('[')) {
        if (!input.ends_with(']')) return std::nullopt;
        // Both brackets are present, so the size is at least 2.
        std::string inside(input.substr(1, input.size() - 2));
        in6_addr address{};
        if (::inet_pton(AF_INET6, inside.c_str(), &address) != 1) return std::nullopt;
        // Only the case is changed: "[0::1]" and "[::1]" stay different texts.
        return ascii_lower(input);
    }
    if (!special) {
        if (has_forbidden_host_code_point(input, false)) return std::nullopt;
        // Hosts of other schemes keep their case and percent escapes.
        return std::string(input);
    }
    // Decoded before the mapping, so "%65xample.com" and "example.com" give the same host.
    std::string decoded = percent_decode(input);
    if (!is_valid_utf8(decoded)) return std::nullopt;
    auto ascii = domain_to_ascii(decoded);
    // Checked on the mapped text, so a "/" written as "%2F" is caught too.
    if (!ascii || ascii->empty() || has_forbidden_host_code_point(*ascii, true))
        return std::nullopt;
    // The address is checked but not rewritten: "0x7f.1" is returned as that text.
    if (ends_in_a_number(*ascii) && !is_valid_ipv4(*ascii)) return std::nullopt;
    return ascii;
}

// The authority's host, after any user information and before any port.
std::optional<std::optional<std::string>> parse_authority(std::string_view authority,
                                                          bool special, bool file) {
    // A drive letter where a file URL's host would be begins its path.
    if (file && authority.size() == 2 && is_alpha(authority[0]) &&
        (authority[1] == ':' || authority[1] == '|'))
        return std::optional<std::string>(std::string());
    // File URLs have no user information: an "@" fails as a host character.
    std::size_t at = file ? std::string_view::npos : authority.rfind('@');
    // The last "@" ends the user information, so "a@b@c" has the host "c". Nothing after it is an
    // error for any scheme that gets here.
    if (at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
        if (authority.empty()) return std::nullopt;
    }
    std::string_view host = authority;
    std::size_t colon = std::string_view::npos;
    bool in_brackets = false;
    for (std::size_t i = 0; i < authority.size(); ++i) {
        if (authority[i] == '[') in_brackets = true;
        if (authority[i] == ']') in_brackets = false;
        // Colons in brackets belong to an IPv6 address: "[::1]:80" is split at index 5.
        if (authority[i] == ':' && !in_brackets) {
            colon = i;
            break;
        }
    }
    if (colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        if (host.empty() || file) return std::nullopt;
        std::string_view port = authority.substr(colon + 1);
        // An empty port passes, as in "host:".
        if (!std::all_of(port.begin(), port.end(), is_digit)) return std::nullopt;
        // Leading zeros must not count toward the length: "00080" becomes "80". For all zeros the
        // search gives npos, and min then removes the whole text.
        port.remove_prefix(std::min(port.find_first_not_of('0'), port.size()));
        // Two texts of five digits compare as their numbers do, so "65536" is refused.
        if (port.size() > 5 || (port.size() == 5 && port > "65535")) return std::nullopt;
    }
    if (host.empty()) {
        // An empty host is allowed for file URLs and for schemes that are not special.
        if (special && !file) return std::nullopt;
        return std::optional<std::string>(std::string());
    }
    auto parsed = parse_host(host, special);
    if (!parsed) return std::nullopt;
    if (file && *parsed == "localhost") parsed->clear();
    return std::optional<std::string>(std::move(*parsed));
}

}  // namespace

std::optional<ParsedUrl> parse_url(std::string_view raw) {
    const std::string text = cleaned(raw);
    std::size_t colon = text.find(':');
    // The first character must be a letter, so a colon found here leaves a scheme that is not
    // empty.
    if (text.empty() || !is_alpha(text[0]) || colon == std::string::npos) return std::nullopt;
    for (std::size_t i = 1; i < colon; ++i) {
        char c = text[i];
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    // Lower-cased before is_special and the "file" test, which compare exactly.
    ParsedUrl url{ascii_lower(std::string_view(text).substr(0, colon)), std::nullopt};
    std::string_view rest = std::string_view(text).substr(colon + 1);
    const bool special = is_special(url.scheme);
    const bool file = url.scheme == "file";
    auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };

    if (special && !file) {
        // Any run of slashes, or none, leads to the authority.
        while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    } else if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
        rest.remove_prefix(2);
    } else {
        // "file:/x" has an empty host, while "mailto:a@b" has none.
        if (file) url.host = std::string();
        return url;  // a path without an authority
    }
    std::size_t end = 0;
    // Outside special schemes a backslash does not end the authority; it stays in the host and
    // gets it refused.
    while (end < rest.size() && !is_slash(rest[end]) && rest[end] != '?' && rest[end] != '#')
        ++end;
    auto host = parse_authority(rest.substr(0, end), special, file);
    if (!host) return std::nullopt;
    url.host = std::move(*host);
    return url;
}

}  // namespace quenfall::support
