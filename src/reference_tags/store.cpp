#include "reference_tags/store.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "app/file_changes.hpp"
#include "app/project_files.hpp"
#include "reference_tags/validate.hpp"
#include "references/descriptors.hpp"
#include "support/file_bytes.hpp"
#include "support/system_error.hpp"
#include "support/unicode.hpp"

namespace quenfall::reference_tags {

namespace fs = std::filesystem;

std::string record_file_name(std::string_view path) {
    return sha256_hex(path) + ".json";
}

fs::path record_path(const fs::path& root, std::string_view path) {
    return root / tags_folder / record_file_name(path);
}

std::expected<Record, std::string> read_tag_file(const fs::path& checked) {
    auto file = references::open_file(checked);
    if (!file) return std::unexpected(file.error());
    // A FIFO or folder under a record's name holds no tags; it is left alone.
    if (!S_ISREG(file->status.st_mode))
        return std::unexpected("'" + support::lossy_utf8(checked.native()) + "'" +
                               support::not_regular_file_text);
    auto bytes = references::read_all(*file, max_record_bytes, record_too_large_text);
    if (!bytes) return std::unexpected(bytes.error());
    return parse_record(*bytes);
}

std::expected<void, std::string> check_record(const Record& record, std::string_view path) {
    if (record.version != 1 || record.path != path)
        return std::unexpected(std::string(invalid_record_text));
    return validate_tags(path, record.tags);
}

std::expected<std::optional<Record>, std::string> read_record(const fs::path& root,
                                                              std::string_view path) {
    struct stat st {};
    if (::stat(record_path(root, path).c_str(), &st) != 0) return std::nullopt;
    // The tag folder may be a link; its file must still lie inside the project.
    auto checked =
        resolve_project_path(root, std::string(tags_folder) + "/" + record_file_name(path));
    if (!checked) return std::unexpected(checked.error());
    auto record = read_tag_file(*checked);
    if (!record) return std::unexpected(record.error());
    if (auto valid = check_record(*record, path); !valid) return std::unexpected(valid.error());
    return std::optional<Record>(std::move(*record));
}

std::expected<void, std::string> write_record(const fs::path& root, std::string_view path,
                                              std::string revision, std::vector<Anchor> tags) {
    if (auto valid = validate_tags(path, tags); !valid) return valid;
    auto folder = ensure_project_directory(root, tags_folder);
    if (!folder) return std::unexpected(folder.error());
    Record record{1, std::string(path), std::move(revision), std::move(tags)};
    return save_file_atomically(*folder / record_file_name(path), record_bytes(record));
}

std::expected<void, std::string> write_record(const fs::path& root, std::string_view path,
                                              std::string revision, std::vector<Anchor> tags,
                                              FileChanges& changes) {
    if (auto valid = validate_tags(path, tags); !valid) return valid;
    auto folder = ensure_project_directory(root, tags_folder);
    if (!folder) return std::unexpected(folder.error());
    Record record{1, std::string(path), std::move(revision), std::move(tags)};
    return changes.stage(*folder / record_file_name(path), record_bytes(record));
}

std::expected<void, std::string> remove_record(const fs::path& root, std::string_view path) {
    fs::path file = record_path(root, path);
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return {};
    // Gone since the check: there is nothing left to remove either.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(support::last_system_error());
    return {};
}

}  // namespace quenfall::reference_tags
