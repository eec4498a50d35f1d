#include "reference_tags/validate.hpp"

#include <algorithm>
#include <unordered_set>

#include "references/kinds.hpp"
#include "support/uuid.hpp"

namespace quenfall::reference_tags {
namespace {

std::size_t code_points(std::string_view utf8) {
    return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

bool anchor_fits(const Anchor& anchor, bool rich_reference) {
    if (const auto* plain = std::get_if<Anchor::Plain>(&anchor.value))
        return !rich_reference && plain->offset <= max_position;
    const auto& rich = std::get<Anchor::Rich>(anchor.value);
    return rich_reference && rich.path.size() <= max_rich_depth &&
           std::all_of(rich.path.begin(), rich.path.end(),
                       [](std::uint64_t i) { return i <= max_position; }) &&
           rich.index <= max_position;
}

}  // namespace

std::expected<void, std::string> validate_tags(std::string_view path,
                                               const std::vector<Anchor>& tags) {
    if (tags.size() > max_tags) return std::unexpected(std::string(too_many_tags_text));
    const bool rich_reference = references::is_rtf_path(path);
    std::unordered_set<std::string_view> seen;
    seen.reserve(tags.size());
    for (const Anchor& anchor : tags) {
        if (!support::parse_uuid(anchor.id()) || !seen.insert(anchor.id()).second ||
            code_points(anchor.remark()) > max_remark_characters)
            return std::unexpected(std::string(invalid_tag_text));
        if (!anchor_fits(anchor, rich_reference))
            return std::unexpected(std::string(invalid_anchor_text));
    }
    return {};
}

}  // namespace quenfall::reference_tags
