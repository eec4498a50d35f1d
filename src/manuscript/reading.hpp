// Loading a chapter: `Story/<id>.rtf` and its metadata back into a chapter object
// with its revision.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "support/json.hpp"

namespace quenfall::manuscript {

inline constexpr const char* chapter_too_large_text =
    "Chapter is too large; split it into smaller chapters.";

// (revision, chapter object)
using ReadChapter = std::pair<std::string, support::Json>;

// The answer of load_chapter and of a restore.
struct LoadedChapter {
    support::Json data;
    std::string revision;
};

// Taken by value: an answer moves the chapter object in rather than copy it.
support::Json to_json_value(LoadedChapter loaded);

// A chapter's files as found on disk, with the revision they make. The chapter
// object built from them depends on nothing else, so equal revisions of one id
// always build equal objects.
struct ChapterFiles {
    std::string bytes;
    support::Json metadata;
    std::string revision;
};

// Files whose revision is known already, such as the ones this process wrote last.
struct KnownRevision {
    std::string_view rtf;
    std::string_view metadata_bytes;
    std::string_view revision;
};

// Reads `Story/<id>.rtf` and its metadata, without the chapter lock. A caller
// that has just read the metadata file passes its bytes, so it is not read again;
// when both files hold exactly the bytes of `known`, its revision is taken rather
// than worked out again.
std::expected<ChapterFiles, std::string> read_chapter_files(
    const std::filesystem::path& root, std::string_view id,
    const std::optional<std::string>& metadata_bytes = std::nullopt,
    const KnownRevision* known = nullptr);

// Builds and validates the chapter object from its files.
// What build_chapter gives for files whose RTF holds `content` (canonical, writing
// tags taken out) in its private group beside `metadata`: a chapter this process
// has just written is known without reading its RTF back.
std::expected<support::Json, std::string> build_chapter_from_content(support::Json content,
                                                                     const support::Json& metadata,
                                                                     std::string_view id);
// The same object unvalidated, for content and metadata built from a chapter record
// that passed validate_chapter with `id`: the object holds that record's values.
support::Json assemble_chapter(support::Json content, const support::Json& metadata,
                               std::string_view id);

std::expected<support::Json, std::string> build_chapter(const ChapterFiles& files,
                                                        std::string_view id);

// The whole load, without the chapter lock: the caller holds it.
std::expected<ReadChapter, std::string> read_chapter_unlocked(
    const std::filesystem::path& root, std::string_view id,
    const std::optional<std::string>& metadata_bytes = std::nullopt);

// read_chapter_unlocked under the chapter lock; the only way other parts read a
// chapter. Records nothing in the history.
std::expected<ReadChapter, std::string> read_chapter(const std::filesystem::path& root,
                                                     std::string_view id);

}  // namespace quenfall::manuscript
