#include "manuscript/metadata.hpp"

#include "app/project_files.hpp"
#include "history/validation.hpp"
#include "manuscript/chapter.hpp"
#include "support/file_bytes.hpp"
#include "support/json_access.hpp"
#include "support/sha256.hpp"

namespace quenfall::manuscript {

namespace fs = std::filesystem;
using support::Json;

namespace {

std::string relative_path(std::string_view id) {
    return ".quenfall/chapters/" + std::string(id) + ".json";
}

}  // namespace

bool summary_is_valid_for(const Json& summary, std::string_view fingerprint) {
    if (!summary.is_object()) return false;
    auto version = summary.find("version");
    auto stored = summary.find("fingerprint");
    return version != summary.end() && support::is_integer_one(&*version) &&
           stored != summary.end() && stored->is_string() &&
           stored->get_ref<const std::string&>() == fingerprint;
}

std::expected<fs::path, std::string> metadata_path(const fs::path& root, std::string_view id) {
    if (!history::chapter_file_name(id))
        return std::unexpected(std::string(history::invalid_identifier_text));
    auto folder = ensure_project_directory(root, ".quenfall/chapters");
    if (!folder) return std::unexpected(std::move(folder.error()));
    return *folder / (std::string(id) + ".json");
}

std::expected<Json, std::string> read_metadata(const fs::path& root, std::string_view id) {
    auto path = resolve_project_path(root, relative_path(id));
    if (!path) return std::unexpected(std::move(path.error()));
    auto bytes = support::read_file_bytes_up_to(*path, chapter_size_limit);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return parse_metadata(*bytes, id);
}

std::expected<Json, std::string> parse_metadata(std::string_view bytes, std::string_view id) {
    if (bytes.size() > chapter_size_limit)
        return std::unexpected(std::string(metadata_too_large_text));
    auto metadata = support::parse_free_form(bytes);
    if (!metadata) return std::unexpected(std::move(metadata.error()));
    if (!metadata->is_object()) return std::unexpected(std::string(invalid_metadata_text));
    auto version = metadata->find("version");
    auto stored_id = metadata->find("id");
    if (version == metadata->end() || !support::is_integer_one(&*version) ||
        stored_id == metadata->end() || !stored_id->is_string() ||
        stored_id->get_ref<const std::string&>() != id)
        return std::unexpected(std::string(invalid_metadata_text));
    return std::move(*metadata);
}

Json build_metadata(std::string_view id, std::string_view title, std::string_view updated,
                    Json tags) {
    Json metadata = Json::object();  // keys in sorted order
    metadata["id"] = std::string(id);
    metadata["tags"] = std::move(tags);
    metadata["title"] = std::string(title);
    metadata["updated"] = std::string(updated);
    metadata["version"] = 1;
    return metadata;
}

std::string metadata_text(const Json& metadata) {
    return support::to_pretty(support::canonical(metadata));
}

std::expected<std::string, std::string> chapter_revision(std::string_view rtf,
                                                         const Json& metadata) {
    support::Sha256 digest;
    digest.update(rtf);
    return chapter_revision(std::move(digest), metadata);
}

std::expected<std::string, std::string> chapter_revision(support::Sha256 rtf_digest,
                                                         const Json& metadata) {
    Json without_summary = support::canonical(metadata);
    if (without_summary.is_object()) without_summary.erase("summary");
    rtf_digest.update(support::to_compact(without_summary));
    return rtf_digest.finish_hex();
}

}  // namespace quenfall::manuscript
