// Any file either is refused with a message, or decodes to text that encodes
// back to exactly the same bytes in the encoding its first bytes chose; text with
// its line endings applied survives encoding and decoding unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "references/text_codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quenfall::references;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto text = decode_text(bytes);
    if (!text) {
        if (text.error().empty()) std::abort();
        return 0;
    }
    const TextEncoding encoding = encoding_of(bytes, false);
    if (encode_text(*text, encoding) != bytes) std::abort();
    for (bool crlf : {false, true}) {
        const std::string once = apply_line_endings(*text, crlf);
        auto back = decode_text(encode_text(once, encoding));
        if (!back || *back != once) std::abort();
    }
    return 0;
}
