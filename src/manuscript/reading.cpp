#include "manuscript/reading.hpp"

#include "app/project_files.hpp"
#include "history/validation.hpp"
#include "manuscript/chapter.hpp"
#include "manuscript/lock.hpp"
#include "manuscript/metadata.hpp"
#include "manuscript/writing_tags.hpp"
#include "manuscript_rtf/reader.hpp"
#include "support/canonical_form.hpp"
#include "support/file_bytes.hpp"
#include "support/latin1.hpp"
#include "support/unicode.hpp"
#include "support/uuid.hpp"

namespace quenfall::manuscript {

namespace fs = std::filesystem;
using support::Json;

namespace {

Json member_or_null(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? Json(nullptr) : *it;
}

}  // namespace

Json to_json_value(LoadedChapter loaded) {
    Json out = Json::object();
    out["data"] = std::move(loaded.data);
    out["revision"] = std::move(loaded.revision);
    return out;
}

std::expected<ChapterFiles, std::string> read_chapter_files(
    const fs::path& root, std::string_view id, const std::optional<std::string>& metadata_bytes,
    const KnownRevision* known) {
    if (!support::parse_uuid(id))
        return std::unexpected(std::string(history::invalid_identifier_text));
    auto path = resolve_project_path(root, "Story/" + std::string(id) + ".rtf");
    if (!path) return std::unexpected(std::move(path.error()));
    // One byte past the limit is enough to refuse a file, which is never read whole.
    auto bytes = support::read_file_bytes_up_to(*path, chapter_size_limit);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto metadata = metadata_bytes ? parse_metadata(*metadata_bytes, id) : read_metadata(root, id);
    if (!metadata) return std::unexpected(std::move(metadata.error()));
    if (bytes->size() > chapter_size_limit)
        return std::unexpected(std::string(chapter_too_large_text));
    // The revision is a digest of these very bytes, so equal bytes have the known one.
    if (known && metadata_bytes && *metadata_bytes == known->metadata_bytes && *bytes == known->rtf)
        return ChapterFiles{std::move(*bytes), std::move(*metadata), std::string(known->revision)};
    auto revision = chapter_revision(*bytes, *metadata);
    if (!revision) return std::unexpected(std::move(revision.error()));
    return ChapterFiles{std::move(*bytes), std::move(*metadata), std::move(*revision)};
}

std::expected<Json, std::string> build_chapter(const ChapterFiles& files, std::string_view id) {
    std::string decoded;
    std::string_view text = files.bytes;
    if (!support::is_valid_utf8(text)) text = decoded = support::decode_latin1(files.bytes);
    auto document = manuscript_rtf::read_chapter_rtf(text);
    if (!document) return std::unexpected(std::move(document.error()));
    return build_chapter_from_content(support::canonical_form(std::move(*document)), files.metadata,
                                      id);
}

Json assemble_chapter(Json content, const Json& metadata, std::string_view id) {
    auto tags = metadata.find("tags");
    if (tags != metadata.end() && tags->is_array()) {
        std::vector<std::uint64_t> path_in_document;
        insert_writing_tags(content, path_in_document, *tags);
    }

    // Keys in sorted order. The content goes in last: members have const keys, so
    // growing the object would copy a content already in it.
    Json chapter = Json::object();
    chapter["content"] = nullptr;
    chapter["id"] = std::string(id);
    chapter["title"] = member_or_null(metadata, "title");
    chapter["updated"] = member_or_null(metadata, "updated");
    chapter["version"] = 1;
    chapter["content"] = std::move(content);
    return chapter;
}

std::expected<Json, std::string> build_chapter_from_content(Json content, const Json& metadata,
                                                            std::string_view id) {
    Json chapter = assemble_chapter(std::move(content), metadata, id);
    if (auto valid = history::validate_chapter(chapter, id); !valid)
        return std::unexpected(std::move(valid.error()));
    return chapter;
}

std::expected<ReadChapter, std::string> read_chapter_unlocked(
    const fs::path& root, std::string_view id, const std::optional<std::string>& metadata_bytes) {
    auto files = read_chapter_files(root, id, metadata_bytes);
    if (!files) return std::unexpected(std::move(files.error()));
    auto chapter = build_chapter(*files, id);
    if (!chapter) return std::unexpected(std::move(chapter.error()));
    return ReadChapter{std::move(files->revision), std::move(*chapter)};
}

std::expected<ReadChapter, std::string> read_chapter(const fs::path& root, std::string_view id) {
    auto held = manuscript_lock().lock();
    if (!held) return std::unexpected(std::move(held.error()));
    return read_chapter_unlocked(root, id);
}

}  // namespace quenfall::manuscript
