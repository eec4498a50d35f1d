// The project's tag list: the writing tags of every chapter in manuscript order,
// then the tags of every reference that still loads as text.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/json.hpp"

namespace quenfall {
struct ProjectState;
}

namespace quenfall::reference_tags {

struct TagEntry {
    std::string id;
    std::string remark;
    std::optional<std::string> chapter_id;
    std::optional<std::string> chapter_title;
    std::optional<std::string> reference_path;
    std::optional<std::string> reference_title;
    std::uint64_t ordinal = 0;  // the tag's place in its chapter or reference, from 1
};

// Keys in declaration order; the absent optional ones are left out.
support::Json to_json_value(const TagEntry& entry);

// The tags of one chapter's editor document, depth first in document order.
std::vector<TagEntry> chapter_tags(const support::Json& content, const std::string& chapter_id,
                                   const std::string& chapter_title);

// Chapter failures fail the list; a reference that no longer loads only loses its
// entries.
std::expected<std::vector<TagEntry>, std::string> project_tags(const std::filesystem::path& root);

// The body of `list_tags`, on whatever project is open.
std::expected<std::vector<TagEntry>, std::string> list_tags(ProjectState& state);

}  // namespace quenfall::reference_tags
