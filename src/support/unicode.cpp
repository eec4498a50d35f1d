/*
 * Converts, checks, trims and changes the case of UTF-8 text. Conversions and full lower-casing
 * use ICU's UTF-16 functions, while validation, trimming and counting step through the bytes with
 * ICU's macros. ICU takes int32_t lengths, so a text must stay below 2 GiB. The ASCII helpers look
 * at single bytes and need no valid UTF-8.
 */
#include "support/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <vector>

namespace quenfall::support {

std::u16string utf8_to_utf16(std::string_view utf8) {
    if (utf8.empty()) return {};
    // One unit per byte is enough: sequences of one to three bytes give one unit, and four bytes
    // give two. A completely filled buffer only raises a warning about the missing terminator,
    // which U_FAILURE does not count.
    std::u16string out(utf8.size(), u'\0');
    int32_t length = 0;
    int32_t substitutions = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, utf8.data(),
                         static_cast<int32_t>(utf8.size()), 0xFFFD, &substitutions, &status);
    if (U_FAILURE(status)) return {};
    out.resize(static_cast<std::size_t>(length));
    return out;
}

std::string utf16_to_utf8(std::u16string_view utf16) {
    if (utf16.empty()) return {};
    // Three bytes per unit is the most needed: a surrogate pair takes four bytes for two units,
    // and U+FFFD takes three.
    std::string out(utf16.size() * 3, '\0');
    int32_t length = 0;
    int32_t substitutions = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, utf16.data(),
                       static_cast<int32_t>(utf16.size()), 0xFFFD, &substitutions, &status);
    if (U_FAILURE(status)) return {};
    out.resize(static_cast<std::size_t>(length));
    return out;
}

std::string lossy_utf8(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    return utf16_to_utf8(utf8_to_utf16(bytes));
}

bool is_valid_utf8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    int32_t i = 0;
    const auto n = static_cast<int32_t>(bytes.size());
    while (i < n) {
        UChar32 c;
        // Moves i past the sequence and makes c negative when it is ill-formed.
        U8_NEXT(s, i, n, c);
        if (c < 0) return false;
    }
    return true;
}

std::string to_lower(std::string_view utf8) {
    bool ascii = true;
    for (char c : utf8) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    // ASCII text is lowered in place, without the trip through UTF-16.
    if (ascii) {
        std::string out(utf8);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    std::u16string in = utf8_to_utf16(utf8);
    // Full lower-casing can grow the text (for example U+0130 becomes two characters).
    std::u16string out(in.size() * 3 + 4, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t len = u_strToLower(out.data(), static_cast<int32_t>(out.size()), in.data(),
                               static_cast<int32_t>(in.size()), "", &status);
    // On failure the text comes back unchanged, not empty.
    if (U_FAILURE(status)) return std::string(utf8);
    out.resize(static_cast<std::size_t>(len));
    return utf16_to_utf8(out);
}

namespace {

// Unlike std::tolower, this does not depend on the C locale, so bytes of multi-byte characters
// stay intact.
char lower_ascii_letter(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

char upper_ascii_letter(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), lower_ascii_letter);
    return out;
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), upper_ascii_letter);
    return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    // Sizes come first because std::equal reads as many bytes from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lower_ascii_letter(x) == lower_ascii_letter(y);
           });
}

std::string_view trim_white_space(std::string_view utf8) {
    const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
    const auto n = static_cast<int32_t>(utf8.size());
    int32_t start = 0;
    while (start < n) {
        int32_t next = start;
        UChar32 c;
        U8_NEXT(s, next, n, c);
        // An ill-formed sequence ends the trimming and is kept; start has not moved past it yet.
        if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
        start = next;
    }
    int32_t end = n;
    // Text of white space alone has start at n already, so this loop is skipped and the result is
    // empty.
    while (end > start) {
        int32_t prev = end;
        UChar32 c;
        U8_PREV(s, 0, prev, c);
        if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
        end = prev;
    }
    // The result points into the caller's bytes and must not outlive them.
    return utf8.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

std::size_t utf16_length(std::string_view utf8) {
    const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
    const auto n = static_cast<int32_t>(utf8.size());
    std::size_t units = 0;
    int32_t i = 0;
    while (i < n) {
        UChar32 c;
        U8_NEXT(s, i, n, c);
        // Above U+FFFF a surrogate pair is needed, so "a" followed by U+1F600 counts 1 + 2 = 3. An
        // ill-formed sequence has a negative c and counts as one.
        units += (c > 0xFFFF) ? 2 : 1;
    }
    return units;
}

}  // namespace quenfall::support
