// Any JSON either fails to decode as a chapter with a message, or decodes; the
// validity check agrees with the decoder and answers only with its own messages;
// a valid chapter stays valid through its compact, sorted form.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "history/validation.hpp"
#include "manuscript/chapter.hpp"
#include "support/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quenfall;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // Chapters reach the check in canonical form, as every reader gives them.
    auto value = support::parse_free_form(text);
    if (!value) return 0;

    auto chapter = manuscript::decode_chapter(*value);
    const std::string expected_id = chapter ? chapter->id : "67e55044-10b1-426f-9247-bb680e5fe0c8";
    auto valid = history::validate_chapter(*value, expected_id);
    if (!chapter) {
        if (chapter.error().empty() || valid || valid.error() != chapter.error()) std::abort();
        return 0;
    }
    if (!valid) {
        static const std::set<std::string> own = {"Invalid chapter content",
                                                  "Invalid chapter identifier",
                                                  "Chapter exceeds the history size limit"};
        if (!own.contains(valid.error())) std::abort();
        return 0;
    }
    const auto& content = chapter->content;
    if (chapter->version != 1 || !content.is_object() || content.find("type") == content.end())
        std::abort();
    auto again = support::parse_free_form(support::to_compact(*value));
    if (!again || !history::validate_chapter(*again, expected_id)) std::abort();
    return 0;
}
