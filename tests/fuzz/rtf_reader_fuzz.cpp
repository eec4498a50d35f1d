// Any file either reads to a document or fails with a message. Every document the
// reader produces writes to a plain-ASCII chapter file whose visible RTF reads, and
// which reads back to the same document through its private group.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "manuscript_rtf/reader.hpp"
#include "manuscript_rtf/writer.hpp"
#include "support/json.hpp"
#include "support/latin1.hpp"
#include "support/unicode.hpp"

namespace {

using quenfall::support::Json;
namespace rtf = quenfall::manuscript_rtf;

void check_round_trip(const Json& document) {
    std::string file = rtf::write_chapter_rtf(document);
    for (char c : file) {
        auto byte = static_cast<unsigned char>(c);
        if (byte != '\n' && (byte < 32 || byte > 126)) std::abort();
    }
    auto back = rtf::read_chapter_rtf(file);
    if (!back) std::abort();
    std::string expected = quenfall::support::to_compact(quenfall::support::canonical(document));
    if (quenfall::support::to_compact(*back) != expected) std::abort();
    if (!rtf::parse_visible_rtf(file)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The text as the chapter loader makes it.
    std::string text = quenfall::support::is_valid_utf8(bytes)
                           ? std::string(bytes)
                           : quenfall::support::decode_latin1(bytes);

    auto visible = rtf::parse_visible_rtf(text);
    if (visible) {
        check_round_trip(*visible);
    } else if (visible.error().empty()) {
        std::abort();
    }

    auto document = rtf::read_chapter_rtf(text);
    if (document) {
        check_round_trip(*document);
    } else if (document.error().empty()) {
        std::abort();
    }
    return 0;
}
