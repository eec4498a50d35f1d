// Any input either fails to parse with a message, or parses to a value whose
// canonical text reads back to the same text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "support/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quenfall::support;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = parse_free_form(text);
    if (!parsed) {
        if (parsed.error().empty()) std::abort();
        return 0;
    }
    std::string once = to_compact(*parsed);
    auto again = parse_free_form(once);
    if (!again || to_compact(*again) != once) std::abort();
    return 0;
}
