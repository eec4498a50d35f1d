#include "references/text.hpp"

#include <algorithm>
#include <cerrno>

#include "app/cut_off_saves.hpp"
#include "app/file_changes.hpp"
#include "app/project_files.hpp"
#include "reference_tags/revision.hpp"
#include "reference_tags/store.hpp"
#include "reference_tags/validate.hpp"
#include "references/backups.hpp"
#include "references/kinds.hpp"
#include "references/text_codec.hpp"
#include "support/latin1.hpp"
#include "support/system_error.hpp"

namespace quenfall::references {

namespace fs = std::filesystem;
using reference_tags::Anchor;
using reference_tags::Record;

support::Json to_json_value(const ReferenceText& text) {
    support::Json out = support::Json::object();
    out["text"] = text.text;
    out["revision"] = text.revision;
    out["fileRevision"] = text.file_revision;
    out["tags"] = reference_tags::to_json_value(text.tags);
    out["tagsStale"] = text.tags_stale;
    return out;
}

support::Json to_json_value(const ReferenceRevision& revision) {
    support::Json out = support::Json::object();
    out["revision"] = revision.revision;
    out["fileRevision"] = revision.file_revision;
    return out;
}

namespace {

std::expected<std::string, std::string> read_text_file(const ResolvedPath& file) {
    auto opened = open_file_at(file.parent, file.name);
    if (!opened) return std::unexpected(opened.error());
    if (!S_ISREG(opened->status.st_mode)) return std::unexpected(std::string(text_too_large_text));
    return read_all(*opened, text_limit, text_too_large_text);
}

// RTF references are read byte for character, any other in its own encoding.
std::expected<std::string, std::string> text_of(std::string_view path, const std::string& bytes) {
    if (is_rtf_path(path)) return support::decode_latin1(bytes);
    return decode_text(bytes);
}

// The refusal of a save whose file is no longer at its path: moved, renamed or
// removed by another program, or its group was.
std::string moved_outside(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1)) +
           moved_outside_text;
}

bool is_missing(const std::string& error) {
    return error == support::system_error_text(ENOENT) ||
           error == support::system_error_text(ENOTDIR);
}

bool is_ascii_rtf(std::string_view text) {
    return text.size() >= 6 && text.starts_with("{\\rtf1") &&
           std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::expected<ResolvedPath, std::string> check_text_reference(const fs::path& root,
                                                              std::string_view path) {
    if (path.find('/') == std::string_view::npos || !is_text_extension(path))
        return std::unexpected(std::string(not_text_reference_text));
    auto resolved = resolve_path(root, path);
    if (!resolved) return std::unexpected(resolved.error());
    if (!resolved->is_regular_file() ||
        static_cast<std::uint64_t>(resolved->status.st_size) > text_limit)
        return std::unexpected(std::string(text_too_large_text));
    return resolved;
}

std::expected<ReferenceText, std::string> load_text(const fs::path& root, std::string_view path) {
    auto file = check_text_reference(root, path);
    if (!file) return std::unexpected(file.error());
    auto bytes = read_text_file(*file);
    if (!bytes) return std::unexpected(bytes.error());
    auto record = reference_tags::read_record(root, path);
    if (!record) return std::unexpected(record.error());

    auto text = text_of(path, *bytes);
    if (!text) return std::unexpected(text.error());

    ReferenceText loaded;
    loaded.text = std::move(*text);
    loaded.revision = reference_tags::text_revision(*bytes, *record);
    loaded.file_revision = sha256_hex(*bytes);
    if (*record) {
        loaded.tags_stale = (*record)->revision != loaded.file_revision;
        loaded.tags = std::move((*record)->tags);
    }
    return loaded;
}

bool loads_as_text(const fs::path& root, std::string_view path) {
    auto file = check_text_reference(root, path);
    if (!file) return false;
    auto bytes = read_text_file(*file);
    return bytes && text_of(path, *bytes).has_value();
}

std::expected<ReferenceRevision, std::string> save_text(const fs::path& root, std::string_view path,
                                                        std::string_view text,
                                                        std::string_view revision,
                                                        std::optional<std::vector<Anchor>> tags) {
    if (text.size() > text_limit || text.find('\0') != std::string_view::npos)
        return std::unexpected(std::string(save_text_refused_text));
    // Made before anything is read: it first finishes a change of this project that a
    // failure cut off, so the text and tag record read below belong together.
    FileChanges changes(root);
    auto file = check_text_reference(root, path);
    if (!file) return std::unexpected(is_missing(file.error()) ? moved_outside(path) : file.error());
    // Taken before the files are read: a write by another program after this point is
    // found right before the files are replaced, and the save is refused.
    const fs::path record_file = reference_tags::record_path(root, path);
    const auto text_identity = file_identity(file->canonical);
    const auto record_identity = file_identity(record_file);
    auto current = read_text_file(*file);
    if (!current)
        return std::unexpected(is_missing(current.error()) ? moved_outside(path) : current.error());
    auto record = reference_tags::read_record(root, path);
    if (!record) return std::unexpected(record.error());
    if (const std::string on_disk = reference_tags::text_revision(*current, *record);
        on_disk != revision &&
        !left_by_cut_off_save(root, path, std::string(revision), on_disk))
        return std::unexpected(std::string(changed_outside_text));
    if (tags)
        if (auto valid = reference_tags::validate_tags(path, *tags); !valid)
            return std::unexpected(valid.error());

    const bool rtf = is_rtf_path(path);
    std::string old_text;
    if (rtf) {
        if (!is_ascii_rtf(text)) return std::unexpected(std::string(invalid_rtf_text));
    } else {
        auto decoded = decode_text(*current);
        if (!decoded) return std::unexpected(decoded.error());
        old_text = std::move(*decoded);
    }
    const bool crlf = old_text.find("\r\n") != std::string::npos;
    std::string bytes = encode_text(apply_line_endings(text, crlf), encoding_of(*current, rtf));
    if (bytes.size() > text_limit) return std::unexpected(std::string(encoded_too_large_text));

    std::vector<Anchor> new_tags = tags      ? std::move(*tags)
                                   : *record ? (*record)->tags
                                             : std::vector<Anchor>{};
    const bool keep_record = record->has_value() || !new_tags.empty();
    const std::string file_revision = sha256_hex(bytes);
    // What this save leaves, should a failure cut its change off after the first step.
    const std::string new_revision = reference_tags::text_revision(
        bytes, keep_record ? std::optional<reference_tags::Record>(reference_tags::Record{
                                 1, std::string(path), file_revision, new_tags})
                           : std::nullopt);

    // Unchanged bytes are not written again: no backup, only the record.
    const bool changed = bytes != *current;
    if (changed)
        if (auto backup = write_backup(root, path, *current); !backup)
            return std::unexpected(backup.error());
    // The text and its tag record change together, so a failed or cut-off save
    // leaves the old text with its old tags or the new text with the new ones.
    changes.expect_unchanged(file->canonical, text_identity);
    changes.expect_unchanged(record_file, record_identity);
    const std::vector<Anchor> kept_tags = keep_record ? new_tags : std::vector<Anchor>{};
    if (keep_record)
        if (auto staged = reference_tags::write_record(root, path, file_revision,
                                                       std::move(new_tags), changes);
            !staged)
            return std::unexpected(staged.error());
    if (changed)
        if (auto staged =
                stage_file_at(changes, file->parent, file->name, file->canonical,
                              file->canonical.lexically_relative(root).generic_string(), bytes);
            !staged)
            return std::unexpected(staged.error());
    // Cut off part way and meeting newer files at recovery, the change leaves its text
    // and tags beside the backups instead. A change of one file is never cut part way.
    if (changed && keep_record) {
        auto kept = kept_paths(root, path);
        if (!kept) return std::unexpected(kept.error());
        if (auto staged = changes.keep_if_given_way(kept->text, bytes); !staged)
            return std::unexpected(staged.error());
        if (auto staged = changes.keep_if_given_way(
                kept->tags, reference_tags::record_bytes(reference_tags::Record{
                                1, std::string(path), file_revision, kept_tags}));
            !staged)
            return std::unexpected(staged.error());
        changes.tell_if_given_way(
            "The reference \"" + std::string(path) +
            "\" was changed elsewhere after a save of it was cut off, so that save's words are "
            "kept in \"" +
            kept->text.lexically_relative(root).generic_string() + "\".");
    }
    if (auto committed = changes.commit(); !committed) {
        if (changes.changed_outside())
            return std::unexpected(metadata_readable(file->canonical)
                                       ? std::string(changed_outside_text)
                                       : moved_outside(path));
        if (changes.left_unfinished())
            remember_cut_off_save(root, path, std::string(revision), new_revision);
        return std::unexpected(committed.error());
    }
    forget_cut_off_save(root, path);
    // Text and record are written: a backup that cannot be pruned now is pruned by
    // a later save, and must not report this save as failed.
    if (changed) (void)prune_backups(root, path);

    auto after = reference_tags::read_record(root, path);
    if (!after) return std::unexpected(after.error());
    return ReferenceRevision{reference_tags::text_revision(bytes, *after), file_revision};
}

}  // namespace quenfall::references
