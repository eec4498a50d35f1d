#include "manuscript_rtf/escape.hpp"

#include <unicode/utf8.h>

#include <cstdint>

namespace quenfall::manuscript_rtf {
namespace {

void append_unit(std::string& out, std::uint16_t unit) {
    // RTF's \u takes a signed 16-bit number.
    int value = unit >= 0x8000 ? int{unit} - 0x10000 : int{unit};
    out += "\\u";
    out += std::to_string(value);
    out += '?';
}

}  // namespace

void append_escaped(std::string& out, std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto size = static_cast<std::ptrdiff_t>(text.size());
    std::ptrdiff_t i = 0;
    while (i < size) {
        // Printable ASCII other than the three specials is copied as one run.
        std::ptrdiff_t run = i;
        while (run < size && bytes[run] >= 32 && bytes[run] <= 126 && bytes[run] != '\\' &&
               bytes[run] != '{' && bytes[run] != '}')
            ++run;
        if (run > i) {
            out.append(text.data() + i, static_cast<std::size_t>(run - i));
            i = run;
            if (i == size) break;
        }
        std::uint8_t byte = bytes[i];
        if (byte < 0x80) {
            ++i;
            if (byte == '\\' || byte == '{' || byte == '}') {
                out += '\\';
                out += static_cast<char>(byte);
            } else if (byte == '\t') {
                out += "\\tab ";
            } else if (byte == '\n') {
                out += "\\line ";
            } else if (byte >= 32 && byte <= 126) {
                out += static_cast<char>(byte);
            } else if (byte == 127) {
                append_unit(out, byte);
            }
            continue;
        }
        UChar32 c;
        U8_NEXT_OR_FFFD(bytes, i, size, c);
        if (c > 0xFFFF) {
            append_unit(out, static_cast<std::uint16_t>(U16_LEAD(c)));
            append_unit(out, static_cast<std::uint16_t>(U16_TRAIL(c)));
        } else {
            append_unit(out, static_cast<std::uint16_t>(c));
        }
    }
}

std::string escape_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_escaped(out, text);
    return out;
}

}  // namespace quenfall::manuscript_rtf
