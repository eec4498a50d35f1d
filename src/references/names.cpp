/*
 * Checks names and paths as text, with two levels of strictness. A name about to be given must
 * satisfy portable rules on length, characters and device names, while pieces of an existing path
 * need only be usable Linux names in valid UTF-8. A path is split at its slashes, each piece is
 * checked, and the first piece decides whether it points into excepted storage.
 */
#include "references/names.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "app/project_scan.hpp"
#include "support/unicode.hpp"

namespace quenfall::references {
namespace {

// Counted in UTF-8 bytes, not characters: 100 two-byte letters reach the limit.
constexpr std::size_t max_name_bytes = 200;

std::unexpected<std::string> name_error() {
    return std::unexpected(std::string(invalid_name_text));
}

bool is_reserved_character(UChar32 c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    constexpr std::string_view reserved = "<>:\"/\\|?*";
    // The range test must come before the cast: U+013C cut down to one byte would be 0x3C, which
    // is "<".
    return c < 0x80 && reserved.find(static_cast<char>(c)) != std::string_view::npos;
}

// Full Unicode upper-casing: characters such as U+0131 upper-case to ASCII
// letters, and the device names are compared after that mapping.
std::string to_upper(std::string_view utf8) {
    std::u16string in = support::utf8_to_utf16(utf8);
    // Full upper-casing can turn one UTF-16 unit into up to three, so this size is enough without
    // a second call.
    std::u16string out(in.size() * 3 + 4, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t len = u_strToUpper(out.data(), static_cast<int32_t>(out.size()), in.data(),
                               static_cast<int32_t>(in.size()), "", &status);
    if (U_FAILURE(status)) return std::string(utf8);
    out.resize(static_cast<std::size_t>(len));
    return support::utf16_to_utf8(out);
}

bool is_device_name(std::string_view upper) {
    constexpr std::array<std::string_view, 4> plain = {"CON", "PRN", "AUX", "NUL"};
    if (std::find(plain.begin(), plain.end(), upper) != plain.end()) return true;
    // Exactly one digit from 1 to 9 counts: "COM1" is a device name, "COM0" and "COM10" are not.
    return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
           upper[3] >= '1' && upper[3] <= '9';
}

}  // namespace

std::expected<void, std::string> validate_name(std::string_view name) {
    if (name.empty() || name.size() > max_name_bytes) return name_error();
    if (name.back() == ' ' || name.back() == '.') return name_error();
    const auto* s = reinterpret_cast<const uint8_t*>(name.data());
    const auto n = static_cast<int32_t>(name.size());
    for (int32_t i = 0; i < n;) {
        UChar32 c;
        // U8_NEXT moves `i` past the character and sets `c` negative for malformed bytes.
        U8_NEXT(s, i, n, c);
        // Text that is not UTF-8 cannot be a name the pages sent.
        if (c < 0 || is_reserved_character(c)) return name_error();
    }
    // Only the text before the first dot counts: "con.tar.md" gives "con" and is refused,
    // "console.md" passes. Without a dot the whole name is the stem.
    std::string_view stem = name.substr(0, name.find('.'));
    if (is_device_name(to_upper(stem))) return name_error();
    return {};
}

// The pieces are views into `path` and must not outlive it. There is at least one piece, even for
// an empty path; "a//b" gives "a", "" and "b".
std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) {
            pieces.push_back(path.substr(start));
            return pieces;
        }
        pieces.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
}

std::expected<void, std::string> validate_existing_name(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string_view::npos ||
        !support::is_valid_utf8(name))
        return name_error();
    return {};
}

std::expected<void, std::string> validate_path(std::string_view path) {
    // A backslash is a legal name character here, but the pages may mean it as a
    // separator: refuse it rather than guess.
    if (path.empty() || path.find('\\') != std::string_view::npos)
        return std::unexpected(std::string(invalid_path_text));
    auto pieces = split_path(path);
    // Empty pieces fail here, which refuses a leading, trailing or doubled slash.
    for (std::string_view piece : pieces)
        if (auto valid = validate_existing_name(piece); !valid) return valid;
    if (is_excepted_folder(pieces.front())) return std::unexpected(std::string(storage_path_text));
    return {};
}

}  // namespace quenfall::references
