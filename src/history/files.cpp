#include "history/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "app/file_changes.hpp"
#include "app/project_files.hpp"
#include "history/validation.hpp"
#include "support/clock.hpp"
#include "support/file_bytes.hpp"
#include "support/file_identity.hpp"
#include "support/system_error.hpp"
#include "support/unicode.hpp"
#include "support/uuid.hpp"

namespace quenfall::history {

namespace fs = std::filesystem;
using support::Json;

namespace {

constexpr std::size_t label_limit = 160;
constexpr const char* settings_relative = ".quenfall/history-settings.json";

// The first `limit` Unicode scalar values of valid UTF-8 text.
std::string first_characters(std::string_view text, std::size_t limit) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool starts_character = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        if (starts_character && count++ == limit) return std::string(text.substr(0, i));
    }
    return std::string(text);
}

std::string chapter_relative(std::string_view id, std::string_view name) {
    return ".quenfall/history/" + std::string(id) + "/" + std::string(name);
}

bool interval_in_range(const Settings& settings) {
    return settings.minutes >= 1 && settings.minutes <= 60;
}

bool newer_first(const Snapshot& a, const Snapshot& b) {
    if (a.created != b.created) return a.created > b.created;
    return a.key > b.key;
}

// Only a regular file is a snapshot: a FIFO, folder or link in the history folder
// (from an archive or a sync tool) is passed over and left alone.
bool is_regular(const fs::directory_entry& entry) {
    std::error_code ec;
    return entry.symlink_status(ec).type() == fs::file_type::regular;
}

bool entry_newer_first(const SnapshotEntry& a, const SnapshotEntry& b) {
    if (a.created != b.created) return a.created > b.created;
    return a.key > b.key;
}

// The entry of each snapshot file read and checked, by `<id>/<file name>` and the
// file's identity.
support::IdentityCache<SnapshotEntry>& checked_entries() {
    static support::IdentityCache<SnapshotEntry> instance;
    return instance;
}

// An open folder, closed when it goes out of scope; -1 when it could not be opened.
struct FolderHandle {
    int fd;
    explicit FolderHandle(const fs::path& path)
        : fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~FolderHandle() {
        if (fd >= 0) ::close(fd);
    }
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;
};

}  // namespace

Json to_json_value(const SnapshotEntry& entry) {
    Json out = Json::object();
    out["key"] = entry.key;
    out["created"] = entry.created;
    out["source"] = entry.source;
    out["label"] = entry.label;
    return out;
}

std::expected<fs::path, std::string> history_dir(const fs::path& root, std::string_view id) {
    if (!chapter_file_name(id)) return std::unexpected(std::string(invalid_identifier_text));
    return ensure_project_directory(root, ".quenfall/history/" + std::string(id));
}

std::expected<Snapshot, std::string> add_snapshot(const fs::path& root, const Json& data,
                                                  std::string_view source, std::string_view label,
                                                  FileChanges& changes) {
    auto id = chapter_id_of(data);
    if (!id) return std::unexpected(std::move(id.error()));
    if (auto valid = validate_chapter(data, *id); !valid)
        return std::unexpected(std::move(valid.error()));
    Snapshot snapshot;
    snapshot.key = support::new_uuid_v4();
    snapshot.created = support::clock().system_millis();
    snapshot.source = std::string(source);
    snapshot.label = first_characters(label, label_limit);
    snapshot.data = support::canonical(data);
    auto folder = history_dir(root, *id);
    if (!folder) return std::unexpected(std::move(folder.error()));
    // A new file of its own: it stays even when a cut-off change gives way.
    auto staged = changes.stage_kept(*folder / (snapshot.key + ".json"),
                                     support::to_compact(to_json_value(snapshot)));
    if (!staged) return std::unexpected(std::move(staged.error()));
    return snapshot;
}

std::expected<Snapshot, std::string> add_snapshot(const fs::path& root, const Json& data,
                                                  std::string_view source, std::string_view label) {
    FileChanges changes(root);
    auto snapshot = add_snapshot(root, data, source, label, changes);
    if (!snapshot) return snapshot;
    if (auto committed = changes.commit(); !committed)
        return std::unexpected(std::move(committed.error()));
    return snapshot;
}

std::expected<std::uint64_t, std::string> keep_unfinished_save(const fs::path& root,
                                                               std::string_view id,
                                                               std::string_view data_text,
                                                               FileChanges& changes) {
    auto folder = history_dir(root, id);
    if (!folder) return std::unexpected(std::move(folder.error()));
    SnapshotEntry entry{support::new_uuid_v4(), support::clock().system_millis(),
                        std::string(unfinished_save_source), std::string(unfinished_save_label)};
    const std::string head = support::to_compact(to_json_value(entry));
    // The chapter's text is copied once, as the state's is.
    std::string text;
    text.reserve(head.size() + data_text.size() + 10);
    text.append(head, 0, head.size() - 1);
    text += ",\"data\":";
    text += data_text;
    text += '}';
    if (auto kept = changes.keep_if_given_way(*folder / (entry.key + ".json"), text); !kept)
        return std::unexpected(std::move(kept.error()));
    return entry.created;
}

std::expected<Snapshot, std::string> read_snapshot_file(const fs::path& root, std::string_view id,
                                                        std::string_view name) {
    auto path = resolve_project_path(root, chapter_relative(id, name));
    if (!path) return std::unexpected(std::move(path.error()));
    auto bytes = support::read_file_bytes(*path);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto snapshot = parse_snapshot(*bytes);
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    if (auto valid = validate_chapter(snapshot->data, id); !valid)
        return std::unexpected(std::move(valid.error()));
    return snapshot;
}

std::expected<std::vector<Snapshot>, std::string> list_snapshots(const fs::path& root,
                                                                 std::string_view id) {
    auto folder = history_dir(root, id);
    if (!folder) return std::unexpected(std::move(folder.error()));
    std::error_code ec;
    fs::directory_iterator it(*folder, ec);
    if (ec) return std::unexpected(support::system_error_text(ec.value()));
    std::vector<Snapshot> snapshots;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::unexpected(support::system_error_text(ec.value()));
        std::string name = support::lossy_utf8(it->path().filename().native());
        if (name == "state.json" || name.size() < 5 || !name.ends_with(".json")) continue;
        if (!is_regular(*it)) continue;
        auto snapshot = read_snapshot_file(root, id, name);
        if (!snapshot) return std::unexpected(std::move(snapshot.error()));
        snapshots.push_back(std::move(*snapshot));
    }
    if (ec) return std::unexpected(support::system_error_text(ec.value()));
    std::stable_sort(snapshots.begin(), snapshots.end(), newer_first);
    return snapshots;
}

std::expected<std::vector<SnapshotEntry>, std::string> list_snapshot_entries(
    const fs::path& root, std::string_view id) {
    auto folder = history_dir(root, id);
    if (!folder) return std::unexpected(std::move(folder.error()));
    FolderHandle handle(*folder);
    const bool cached = handle.fd >= 0 && support::identity_caches_enabled();
    std::error_code ec;
    fs::directory_iterator it(*folder, ec);
    if (ec) return std::unexpected(support::system_error_text(ec.value()));
    std::vector<SnapshotEntry> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::unexpected(support::system_error_text(ec.value()));
        std::string name = support::lossy_utf8(it->path().filename().native());
        if (name == "state.json" || name.size() < 5 || !name.ends_with(".json")) continue;
        if (!is_regular(*it)) continue;
        const std::string cache_key = std::string(id) + "/" + name;
        const std::int64_t read_at = cached ? support::file_clock_ns() : 0;
        auto before = cached ? support::regular_file_identity(handle.fd, name.c_str())
                             : std::nullopt;
        if (before)
            if (auto hit = checked_entries().find(root, cache_key, {*before})) {
                entries.push_back(std::move(*hit));
                continue;
            }
        auto snapshot = read_snapshot_file(root, id, name);
        if (!snapshot) return std::unexpected(std::move(snapshot.error()));
        SnapshotEntry entry{std::move(snapshot->key), snapshot->created,
                            std::move(snapshot->source), std::move(snapshot->label)};
        if (before)
            if (auto after = support::regular_file_identity(handle.fd, name.c_str());
                after && *after == *before)
                checked_entries().remember(root, cache_key, {*before}, read_at, entry);
        entries.push_back(std::move(entry));
    }
    if (ec) return std::unexpected(support::system_error_text(ec.value()));
    std::stable_sort(entries.begin(), entries.end(), entry_newer_first);
    return entries;
}

std::expected<std::optional<std::string>, std::string> read_state_bytes(const fs::path& root,
                                                                        std::string_view id) {
    auto folder = history_dir(root, id);
    if (!folder) return std::unexpected(std::move(folder.error()));
    if (!metadata_readable(*folder / "state.json")) return std::optional<std::string>{};
    auto path = resolve_project_path(root, chapter_relative(id, "state.json"));
    if (!path) return std::unexpected(std::move(path.error()));
    auto bytes = support::read_file_bytes(*path);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return std::optional<std::string>(std::move(*bytes));
}

std::expected<std::optional<DiskState>, std::string> read_state(const fs::path& root,
                                                                std::string_view id) {
    auto bytes = read_state_bytes(root, id);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (!*bytes) return std::optional<DiskState>{};
    auto state = parse_disk_state(**bytes);
    if (!state) return std::unexpected(std::move(state.error()));
    return std::optional<DiskState>(std::move(*state));
}

std::expected<void, std::string> write_state(const fs::path& root, std::string_view id,
                                             const StateSummary& summary,
                                             std::string_view data_text, FileChanges& changes) {
    auto folder = history_dir(root, id);
    if (!folder) return std::unexpected(std::move(folder.error()));
    std::string bytes = disk_state_text(summary.revision, data_text, summary.snapshot_at,
                                        summary.snapshot_signature, summary.pending_external);
    if (auto staged = changes.stage(*folder / "state.json", bytes); !staged) return staged;
    // The next save reads these bytes back for their summary.
    remember_state_summary(root, id, std::move(bytes), summary);
    return {};
}

std::expected<void, std::string> write_state(const fs::path& root, std::string_view id,
                                             const DiskState& state, FileChanges& changes) {
    return write_state(root, id,
                       StateSummary{state.revision, state.snapshot_at, state.snapshot_signature,
                                    state.pending_external},
                       support::to_canonical_compact(state.data), changes);
}

std::expected<void, std::string> write_state(const fs::path& root, std::string_view id,
                                             const DiskState& state) {
    FileChanges changes(root);
    if (auto staged = write_state(root, id, state, changes); !staged) return staged;
    return changes.commit();
}

std::expected<Settings, std::string> read_settings(const fs::path& root) {
    if (!metadata_readable(root / settings_relative)) return Settings{};
    auto path = resolve_project_path(root, settings_relative);
    if (!path) return std::unexpected(std::move(path.error()));
    auto bytes = support::read_file_bytes(*path);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto settings = parse_settings(*bytes);
    if (!settings) return std::unexpected(std::move(settings.error()));
    if (!interval_in_range(*settings)) return std::unexpected(std::string(interval_range_text));
    return *settings;
}

std::expected<void, std::string> write_settings(const fs::path& root, const Settings& settings) {
    if (!interval_in_range(settings)) return std::unexpected(std::string(interval_range_text));
    auto folder = ensure_project_directory(root, ".quenfall");
    if (!folder) return std::unexpected(std::move(folder.error()));
    return save_file_atomically(*folder / "history-settings.json",
                                support::to_compact(to_json_value(settings)));
}

}  // namespace quenfall::history
