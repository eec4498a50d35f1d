#include "manuscript/context.hpp"

#include "app/file_changes.hpp"
#include "app/project_files.hpp"
#include "app/project_folders.hpp"
#include "manuscript/listing_cache.hpp"
#include "manuscript/lock.hpp"
#include "manuscript/metadata.hpp"
#include "manuscript/plain_text.hpp"
#include "manuscript/reading.hpp"
#include "support/clock.hpp"
#include "support/file_identity.hpp"
#include "support/unicode.hpp"
#include "support/uuid.hpp"

namespace quenfall::manuscript {

namespace fs = std::filesystem;
using support::Json;

namespace {

constexpr std::size_t summary_limit = 12'000;

std::size_t count_characters(std::string_view utf8) {
    std::size_t count = 0;
    for (char c : utf8) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

// The chapter object and the metadata it was built from, from one read of its files.
struct ChapterAndMetadata {
    Json chapter;
    Json metadata;
};

std::expected<ChapterAndMetadata, std::string> read_with_metadata(const fs::path& root,
                                                                  std::string_view id) {
    auto files = read_chapter_files(root, id);
    if (!files) return std::unexpected(std::move(files.error()));
    auto chapter = build_chapter(*files, id);
    if (!chapter) return std::unexpected(std::move(chapter.error()));
    return ChapterAndMetadata{std::move(*chapter), std::move(files->metadata)};
}

// A chapter's context entry: everything in it follows from its two files, so it
// is remembered by their identities, the way the listing remembers what it needs.
// Not by revision: the revision leaves the stored summary out. The assistant asks
// for every chapter on each request.
support::IdentityCache<Json>& entries_by_identity() {
    static support::IdentityCache<Json> instance;
    return instance;
}

std::expected<Json, std::string> entry_from(const ChapterFiles& files, std::string_view id) {
    auto chapter = build_chapter(files, id);
    if (!chapter) return std::unexpected(std::move(chapter.error()));
    auto [text, fingerprint] = text_fingerprint(chapter->at("content"));
    auto summary = files.metadata.find("summary");
    Json entry = Json::object();  // keys in sorted order
    entry["fingerprint"] = fingerprint;
    entry["id"] = std::string(id);
    entry["summary"] = summary != files.metadata.end() && summary_is_valid_for(*summary, fingerprint)
                           ? *summary
                           : Json(nullptr);
    entry["text"] = std::move(text);
    entry["title"] = chapter->at("title");
    return entry;
}

// Under the chapter lock, held by the caller.
std::expected<Json, std::string> context_entry(const fs::path& root, std::string_view id,
                                               ProjectFolders& folders) {
    const bool cached = support::identity_caches_enabled();
    const std::int64_t read_at = cached ? support::file_clock_ns() : 0;
    // Only a valid id names a file name; anything else gets the read's own refusal.
    auto before = cached && support::parse_uuid(id) ? chapter_file_identities(folders, id)
                                                    : std::nullopt;
    if (before)
        if (auto hit = entries_by_identity().find(root, id, *before)) return std::move(*hit);
    auto files = read_chapter_files(root, id);
    if (!files) return std::unexpected(std::move(files.error()));
    auto entry = entry_from(*files, id);
    if (!entry) return entry;
    // Kept only when the files did not change while they were read.
    if (before && chapter_file_identities(folders, id) == before)
        entries_by_identity().remember(root, id, std::move(*before), read_at, *entry);
    return entry;
}

}  // namespace

std::expected<std::vector<Json>, std::string> collect_context(const fs::path& root,
                                                              const std::vector<std::string>& ids) {
    // One hold for the whole call, so every chapter is read from one state.
    auto held = manuscript_lock().lock();
    if (!held) return std::unexpected(std::move(held.error()));
    ProjectFolders folders(root);
    std::vector<Json> entries;
    entries.reserve(ids.size());
    for (const std::string& id : ids) {
        auto entry = context_entry(root, id, folders);
        if (!entry) return std::unexpected(std::move(entry.error()));
        entries.push_back(std::move(*entry));
    }
    return entries;
}

std::expected<void, std::string> store_summary(const fs::path& root, std::string_view id,
                                               std::string_view fingerprint, std::string_view text,
                                               const std::optional<std::string>& model) {
    if (support::trim_white_space(text).empty() || count_characters(text) > summary_limit)
        return std::unexpected(std::string(summary_size_text));
    // The metadata is written as every chapter file is: checked and renamed under the
    // project's save lock. Made before anything is read, the change first finishes a
    // save of this program that a failure cut off, and a save another program left
    // when it ended: the text and the title read below belong together, and this
    // write never makes such a save give way between them.
    FileChanges changes(root);
    finish_interrupted_changes(root);
    auto held = manuscript_lock().lock();
    if (!held) return std::unexpected(std::move(held.error()));
    // Taken before the files are read: a save by another program from now on is found
    // under the save lock, and the summary is refused instead of replacing it.
    std::optional<fs::path> metadata_file;
    if (support::parse_uuid(id)) {
        auto path = metadata_path(root, id);
        if (!path) return std::unexpected(std::move(path.error()));
        metadata_file = std::move(*path);
        const fs::path chapter_file = root / "Story" / (std::string(id) + ".rtf");
        changes.expect_unchanged(*metadata_file, file_identity(*metadata_file));
        changes.expect_unchanged(chapter_file, file_identity(chapter_file));
    }
    auto read = read_with_metadata(root, id);
    if (!read) return std::unexpected(std::move(read.error()));
    if (text_fingerprint(read->chapter.at("content")).second != fingerprint)
        return std::unexpected(std::string(summary_stale_text));
    Json& metadata = read->metadata;

    Json summary = Json::object();  // keys in sorted order
    summary["created"] = support::clock().system_millis();
    summary["fingerprint"] = std::string(fingerprint);
    summary["model"] = model ? Json(*model) : Json(nullptr);
    summary["text"] = std::string(text);
    summary["version"] = 1;
    metadata["summary"] = std::move(summary);

    if (auto staged = changes.stage(*metadata_file, metadata_text(metadata)); !staged)
        return staged;
    if (auto committed = changes.commit(); !committed) {
        if (changes.changed_outside()) return std::unexpected(std::string(summary_stale_text));
        return committed;
    }
    return {};
}

}  // namespace quenfall::manuscript
