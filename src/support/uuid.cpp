/*
 * Turns UUID text into 16 bytes and back, and makes random ones. parse_uuid strips a URN prefix or
 * braces, then picks the plain or the hyphenated parser by the remaining length. Both are told how
 * many characters were stripped, so the positions in their errors refer to the text the caller
 * passed. new_uuid_v4 fills the bytes at random, sets the version and variant bits and hands them
 * to format_uuid.
 */
#include "support/uuid.hpp"

#include "support/unicode.hpp"

#include <openssl/rand.h>

#include <random>
#include <stdexcept>

namespace quenfall::support {
namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The position is one-based and counts bytes of the caller's text: a bad byte at index 0 inside
// braces has offset 1 and is reported at 2.
std::string invalid_character(std::string_view text, std::size_t at, std::size_t offset) {
    // Report the whole (possibly multi-byte) character found.
    std::size_t len = 1;
    unsigned char c = static_cast<unsigned char>(text[at]);
    // The lead byte of a UTF-8 sequence gives its length: 0xC3 means 2 bytes, 0xE2 means 3.
    if (c >= 0xF0) len = 4;
    else if (c >= 0xE0) len = 3;
    else if (c >= 0xC0) len = 2;
    len = std::min(len, text.size() - at);
    return "invalid character: expected an optional prefix of `urn:uuid:` followed by "
           "[0-9a-fA-F-], found `" +
           std::string(text.substr(at, len)) + "` at " + std::to_string(at + offset + 1);
}

// The text must hold at least 32 characters, as indexes 0 to 31 are read without a length check.
std::expected<Uuid, std::string> parse_simple(std::string_view text, std::size_t offset) {
    Uuid out{};
    for (std::size_t i = 0; i < 32; ++i) {
        int v = hex_digit(text[i]);
        if (v < 0) return std::unexpected(invalid_character(text, i, offset));
        // The first digit of a pair fills the high half: for "a7", 10 << 4 gives 0xA0, then 7
        // makes it 0xA7.
        out[i / 2] = static_cast<std::uint8_t>(out[i / 2] | (i % 2 == 0 ? v << 4 : v));
    }
    return out;
}

std::expected<Uuid, std::string> parse_hyphenated(std::string_view text, std::size_t offset) {
    static constexpr std::size_t group_len[5] = {8, 4, 4, 4, 12};
    // Characters first, so a stray letter is named before the grouping.
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] != '-' && hex_digit(text[i]) < 0)
            return std::unexpected(invalid_character(text, i, offset));
    std::size_t groups = 1;
    for (char c : text) groups += c == '-';
    if (groups != 5)
        return std::unexpected("invalid group count: expected 5, found " + std::to_string(groups));
    Uuid out{};
    std::size_t pos = 0, nibble = 0;
    for (std::size_t g = 0; g < 5; ++g) {
        std::size_t end = text.find('-', pos);
        if (end == std::string_view::npos) end = text.size();
        // Checked before the group's digits are stored: the five lengths add up to 32 digits, so
        // no write goes past byte 15, and a text of other than 36 characters cannot succeed.
        if (end - pos != group_len[g])
            return std::unexpected("invalid group length in group " + std::to_string(g) +
                                   ": expected " + std::to_string(group_len[g]) + ", found " +
                                   std::to_string(end - pos));
        for (std::size_t i = pos; i < end; ++i, ++nibble) {
            int v = hex_digit(text[i]);
            out[nibble / 2] =
                static_cast<std::uint8_t>(out[nibble / 2] | (nibble % 2 == 0 ? v << 4 : v));
        }
        pos = end + 1;
    }
    return out;
}

}  // namespace

std::expected<Uuid, std::string> parse_uuid(std::string_view text) {
    std::size_t offset = 0;
    std::string_view body = text;
    // The URN prefix may come in any letter case; the digits after it are checked below.
    if (body.size() == 45 && equals_ignoring_ascii_case(body.substr(0, 9), "urn:uuid:")) {
        body.remove_prefix(9);
        offset = 9;
    } else if (body.size() == 38 && body.front() == '{' && body.back() == '}') {
        body = body.substr(1, 36);
        offset = 1;
    }
    if (body.size() == 32) return parse_simple(body, offset);
    if (body.size() == 36) return parse_hyphenated(body, offset);
    // A wrong length: name a bad character first, as it is the likelier fault.
    for (std::size_t i = 0; i < body.size(); ++i)
        if (body[i] != '-' && hex_digit(body[i]) < 0)
            return std::unexpected(invalid_character(body, i, offset));
    // This call always ends in an error, since the length is not 36; it serves to name the wrong
    // group count or group length.
    if (body.find('-') != std::string_view::npos) return parse_hyphenated(body, offset);
    return std::unexpected("invalid length: expected length 32 for simple format, found " +
                           std::to_string(body.size()));
}

std::string format_uuid(const Uuid& uuid) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        // Two digits per byte put the hyphens after 8, 12, 16 and 20 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += digits[uuid[i] >> 4];
        out += digits[uuid[i] & 15];
    }
    return out;
}

std::string new_uuid_v4() {
    Uuid u{};
    if (RAND_bytes(u.data(), static_cast<int>(u.size())) != 1) {
        // The system generator is not expected to fail; fall back to the standard one.
        std::random_device rd;
        for (auto& b : u) b = static_cast<std::uint8_t>(rd());
    }
    // The high half of byte 6 is the version, the top two bits of byte 8 the variant: 0xFF becomes
    // 0x4F here and 0xBF below.
    u[6] = static_cast<std::uint8_t>((u[6] & 0x0F) | 0x40);
    u[8] = static_cast<std::uint8_t>((u[8] & 0x3F) | 0x80);
    return format_uuid(u);
}

}  // namespace quenfall::support
