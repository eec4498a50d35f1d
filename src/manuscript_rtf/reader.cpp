#include "manuscript_rtf/reader.hpp"

#include "manuscript_rtf/format.hpp"

namespace quenfall::manuscript_rtf {

std::expected<support::Json, std::string> read_chapter_rtf(std::string_view text) {
    if (!text.starts_with(rtf_signature)) return std::unexpected("Invalid RTF chapter");
    if (auto document = read_private_data(text)) return std::move(*document);
    return parse_visible_rtf(text);
}

}  // namespace quenfall::manuscript_rtf
