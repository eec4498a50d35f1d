// Text references: loading one as text with its revision and tags, and saving an
// edited text back in the file's own encoding and line endings.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reference_tags/record.hpp"
#include "references/paths.hpp"
#include "support/json.hpp"

namespace quenfall::references {

inline constexpr std::size_t text_limit = 15'000'000;
inline constexpr const char* not_text_reference_text =
    "Only text reference files can be edited in Quenfall.";
inline constexpr const char* text_too_large_text = "Select a text reference smaller than 15 MB.";
inline constexpr const char* save_text_refused_text =
    "Text reference exceeds the size limit or contains binary data.";
inline constexpr const char* changed_outside_text =
    "This reference changed outside Quenfall. Your draft is kept in the editor. Copy it before "
    "reopening the file to review the external version.";
inline constexpr const char* invalid_rtf_text = "Invalid RTF document.";
// Follows the reference's file name.
inline constexpr const char* moved_outside_text =
    " was moved or removed outside Quenfall; its draft is kept.";
inline constexpr const char* encoded_too_large_text = "Text reference exceeds the size limit.";

struct ReferenceText {
    std::string text;
    std::string revision;       // of the bytes and the tag record
    std::string file_revision;  // of the bytes alone
    std::vector<reference_tags::Anchor> tags;
    bool tags_stale = false;  // the record was written for other bytes
};

struct ReferenceRevision {
    std::string revision;
    std::string file_revision;
};

support::Json to_json_value(const ReferenceText& text);
support::Json to_json_value(const ReferenceRevision& revision);

// The resolved path of an editable text reference of at most 15,000,000 bytes.
std::expected<ResolvedPath, std::string> check_text_reference(const std::filesystem::path& root,
                                                              std::string_view path);

std::expected<ReferenceText, std::string> load_text(const std::filesystem::path& root,
                                                    std::string_view path);

// Whether the file passes load_text's checks and decodes as text. The tag record
// is left out, for callers that have just read it; nothing is hashed.
bool loads_as_text(const std::filesystem::path& root, std::string_view path);

// Refuses a `revision` that no longer matches the file and its record. `tags`
// none keeps the stored tags.
std::expected<ReferenceRevision, std::string> save_text(
    const std::filesystem::path& root, std::string_view path, std::string_view text,
    std::string_view revision, std::optional<std::vector<reference_tags::Anchor>> tags);

}  // namespace quenfall::references
