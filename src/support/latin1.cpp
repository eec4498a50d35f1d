/*
 * Turns bytes into UTF-8 by copying those below 0x80 and writing each other byte as two.
 */
#include "support/latin1.hpp"

namespace quenfall::support {

std::string decode_latin1(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out += c;
        } else {
            // For example, 0xE9 becomes 0xC3 then 0xA9.
            out += static_cast<char>(0xC0 | (byte >> 6));
            out += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return out;
}

}  // namespace quenfall::support
