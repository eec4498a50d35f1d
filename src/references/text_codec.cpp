#include "references/text_codec.hpp"

#include "support/unicode.hpp"

namespace quenfall::references {
namespace {

constexpr std::string_view utf16_le_mark = "\xFF\xFE";
constexpr std::string_view utf16_be_mark = "\xFE\xFF";
constexpr std::string_view utf8_mark = "\xEF\xBB\xBF";

// The conversion would put U+FFFD for a lone surrogate; such a file is refused
// instead, so the pairs are checked first.
std::expected<std::string, std::string> decode_utf16(std::string_view bytes, bool little_endian) {
    if (bytes.size() % 2 != 0) return std::unexpected(std::string(invalid_utf16_text));
    std::u16string units(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        auto a = static_cast<unsigned char>(bytes[2 * i]);
        auto b = static_cast<unsigned char>(bytes[2 * i + 1]);
        units[i] = static_cast<char16_t>(little_endian ? (b << 8 | a) : (a << 8 | b));
    }
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (units[i] < 0xD800 || units[i] > 0xDFFF) continue;
        if (units[i] > 0xDBFF || i + 1 >= units.size() || units[i + 1] < 0xDC00 ||
            units[i + 1] > 0xDFFF)
            return std::unexpected(std::string(lone_surrogate_text));
        ++i;
    }
    return support::utf16_to_utf8(units);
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
    if (bytes.starts_with(utf16_le_mark) || bytes.starts_with(utf16_be_mark)) {
        auto decoded = decode_utf16(bytes.substr(2), bytes[0] == '\xFF');
        if (!decoded) return decoded;
        text = std::move(*decoded);
    } else {
        if (bytes.starts_with(utf8_mark)) bytes.remove_prefix(utf8_mark.size());
        if (!support::is_valid_utf8(bytes))
            return std::unexpected(std::string(unsupported_encoding_text));
        text.assign(bytes);
    }
    if (text.find('\0') != std::string::npos) return std::unexpected(std::string(binary_text));
    return text;
}

TextEncoding encoding_of(std::string_view bytes, bool rtf) {
    if (!rtf && bytes.starts_with(utf16_le_mark)) return TextEncoding::utf16_le;
    if (!rtf && bytes.starts_with(utf16_be_mark)) return TextEncoding::utf16_be;
    if (bytes.starts_with(utf8_mark)) return TextEncoding::utf8_with_mark;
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
