#include "support/base64.hpp"

#include <array>
#include <cstdint>

namespace quenfall::support {
namespace {
constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> make_table() {
    std::array<int, 256> t{};
    for (auto& v : t) v = -1;
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = i;
    return t;
}
constexpr auto table = make_table();
}  // namespace

std::string base64_encode(std::string_view bytes) {
    // Written through a pointer into its final size: a chapter's private group is
    // encoded on every save.
    std::string out((bytes.size() + 2) / 3 * 4, '=');
    char* at = out.data();
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t n = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8) |
                          std::uint8_t(bytes[i + 2]);
        *at++ = alphabet[n >> 18];
        *at++ = alphabet[(n >> 12) & 63];
        *at++ = alphabet[(n >> 6) & 63];
        *at++ = alphabet[n & 63];
    }
    std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        std::uint32_t n = std::uint8_t(bytes[i]) << 16;
        *at++ = alphabet[n >> 18];
        *at++ = alphabet[(n >> 12) & 63];
    } else if (rest == 2) {
        std::uint32_t n = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8);
        *at++ = alphabet[n >> 18];
        *at++ = alphabet[(n >> 12) & 63];
        *at++ = alphabet[(n >> 6) & 63];
    }
    return out;
}

std::expected<std::string, std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::unexpected("Invalid Base64 length");
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int pad = 0;
        if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
        int v[4] = {0, 0, 0, 0};
        for (int k = 0; k < 4 - pad; ++k) {
            v[k] = table[static_cast<unsigned char>(text[i + k])];
            if (v[k] < 0)
                return std::unexpected("Invalid Base64 symbol at offset " + std::to_string(i + k));
        }
        std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out += static_cast<char>(n >> 16);
        if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
        if (pad < 1) out += static_cast<char>(n & 0xFF);
        if ((pad == 2 && (v[1] & 15) != 0) || (pad == 1 && (v[2] & 3) != 0))
            return std::unexpected("Invalid Base64 last symbol");
    }
    return out;
}

}  // namespace quenfall::support
