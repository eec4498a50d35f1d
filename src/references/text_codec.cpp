#include "references/text_codec.hpp"

#include <cstdint>

#include "support/unicode.hpp"

namespace quenfall::references {
namespace {

bool starts_with_bytes(std::string_view bytes, std::string_view mark) {
    return bytes.starts_with(mark);
}

constexpr std::string_view utf16_le_mark = "\xFF\xFE";
constexpr std::string_view utf16_be_mark = "\xFE\xFF";
constexpr std::string_view utf8_mark = "\xEF\xBB\xBF";

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::expected<std::string, std::string> decode_utf16(std::string_view units, bool little_endian) {
    if (units.size() % 2 != 0) return std::unexpected(std::string(invalid_utf16_text));
    auto unit_at = [&](std::size_t i) -> char16_t {
        auto a = static_cast<unsigned char>(units[i]);
        auto b = static_cast<unsigned char>(units[i + 1]);
        return static_cast<char16_t>(little_endian ? (b << 8 | a) : (a << 8 | b));
    };
    std::string out;
    out.reserve(units.size() + units.size() / 2);
    for (std::size_t i = 0; i < units.size(); i += 2) {
        char16_t unit = unit_at(i);
        if (unit < 0xD800 || unit > 0xDFFF) {
            append_utf8(out, unit);
            continue;
        }
        if (unit > 0xDBFF || i + 2 >= units.size())
            return std::unexpected(std::string(lone_surrogate_text));
        char16_t low = unit_at(i + 2);
        if (low < 0xDC00 || low > 0xDFFF) return std::unexpected(std::string(lone_surrogate_text));
        append_utf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
    }
    return out;
}

void append_utf16(std::string& out, char16_t unit, bool little_endian) {
    char high = static_cast<char>(unit >> 8);
    char low = static_cast<char>(unit & 0xFF);
    out += little_endian ? low : high;
    out += little_endian ? high : low;
}

}  // namespace

std::expected<std::string, std::string> decode_text(std::string_view bytes) {
    std::string text;
    if (starts_with_bytes(bytes, utf16_le_mark) || starts_with_bytes(bytes, utf16_be_mark)) {
        auto decoded = decode_utf16(bytes.substr(2), bytes[0] == '\xFF');
        if (!decoded) return decoded;
        text = std::move(*decoded);
    } else {
        if (starts_with_bytes(bytes, utf8_mark)) bytes.remove_prefix(utf8_mark.size());
        if (!support::is_valid_utf8(bytes))
            return std::unexpected(std::string(unsupported_encoding_text));
        text.assign(bytes);
    }
    if (text.find('\0') != std::string::npos) return std::unexpected(std::string(binary_text));
    return text;
}

TextEncoding encoding_of(std::string_view bytes, bool rtf) {
    if (!rtf && starts_with_bytes(bytes, utf16_le_mark)) return TextEncoding::utf16_le;
    if (!rtf && starts_with_bytes(bytes, utf16_be_mark)) return TextEncoding::utf16_be;
    if (starts_with_bytes(bytes, utf8_mark)) return TextEncoding::utf8_with_mark;
    return TextEncoding::utf8;
}

std::string encode_text(std::string_view text, TextEncoding encoding) {
    switch (encoding) {
        case TextEncoding::utf8:
            return std::string(text);
        case TextEncoding::utf8_with_mark:
            return std::string(utf8_mark) + std::string(text);
        case TextEncoding::utf16_le:
        case TextEncoding::utf16_be: {
            const bool little = encoding == TextEncoding::utf16_le;
            std::u16string units = support::utf8_to_utf16(text);
            std::string out(little ? utf16_le_mark : utf16_be_mark);
            out.reserve(2 + units.size() * 2);
            for (char16_t unit : units) append_utf16(out, unit, little);
            return out;
        }
    }
    return std::string(text);
}

std::string apply_line_endings(std::string_view text, bool crlf) {
    std::string out;
    out.reserve(text.size() + (crlf ? text.size() / 16 : 0));
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (text[i] == '\n' && crlf) out += '\r';
        out += text[i];
    }
    return out;
}

}  // namespace quenfall::references
