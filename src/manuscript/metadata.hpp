// A chapter's metadata file `.quenfall/chapters/<id>.json`: what the RTF does not
// carry (title, `updated`, writing tags, summary), and the chapter revision built
// from both files.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/json.hpp"
#include "support/sha256.hpp"

namespace quenfall::manuscript {

inline constexpr const char* invalid_metadata_text = "Invalid chapter metadata";
inline constexpr const char* metadata_too_large_text = "Chapter metadata is too large";

// The metadata file's path for writing; creates `.quenfall/chapters`.
std::expected<std::filesystem::path, std::string> metadata_path(const std::filesystem::path& root,
                                                                std::string_view id);

// The parsed metadata (keys sorted), after checking its version and id.
std::expected<support::Json, std::string> read_metadata(const std::filesystem::path& root,
                                                        std::string_view id);
// The same for the metadata file's bytes, already read.
std::expected<support::Json, std::string> parse_metadata(std::string_view bytes,
                                                         std::string_view id);

// A new metadata object from a chapter's fields and its writing-tag records.
support::Json build_metadata(std::string_view id, std::string_view title, std::string_view updated,
                             support::Json tags);

// The file's text: two-space indentation, keys sorted, no trailing newline.
std::string metadata_text(const support::Json& metadata);

// Whether a stored summary still belongs to the text with `fingerprint`: version 1
// and the same fingerprint.
bool summary_is_valid_for(const support::Json& summary, std::string_view fingerprint);

// SHA-256 hex of the RTF bytes followed by the compact sorted metadata without its
// summary, so storing a summary never changes a revision.
std::expected<std::string, std::string> chapter_revision(std::string_view rtf,
                                                         const support::Json& metadata);
// The same from the digest of the RTF bytes, as the writer gives it.
std::expected<std::string, std::string> chapter_revision(support::Sha256 rtf_digest,
                                                         const support::Json& metadata);

}  // namespace quenfall::manuscript
