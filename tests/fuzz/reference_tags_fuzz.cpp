// Any tag file either is refused with a message, or reads to a record whose
// written form reads back to the same record; validation never crashes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "reference_tags/record.hpp"
#include "reference_tags/revision.hpp"
#include "reference_tags/validate.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quenfall::reference_tags;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto record = parse_record(bytes);
    if (!record) {
        if (record.error().empty()) std::abort();
        return 0;
    }
    (void)validate_tags(record->path, record->tags);
    const std::string written = record_bytes(*record);
    auto again = parse_record(written);
    if (!again || record_bytes(*again) != written) std::abort();
    if (text_revision(bytes, *record) != text_revision(bytes, *again)) std::abort();
    return 0;
}
