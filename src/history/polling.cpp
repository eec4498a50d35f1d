#include "history/polling.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "app/project_files.hpp"
#include "app/project_state.hpp"
#include "history/files.hpp"
#include "history/recording.hpp"
#include "history/state_summary.hpp"
#include "history/validation.hpp"
#include "manuscript/listing.hpp"
#include "manuscript/listing_cache.hpp"
#include "manuscript/reading.hpp"
#include "support/clock.hpp"
#include "support/system_error.hpp"
#include "support/unicode.hpp"
#include "support/uuid.hpp"

namespace quenfall::history {

namespace fs = std::filesystem;
using support::Json;

namespace {

using PendingChanges = std::map<std::string, PendingChange>;
using ChapterIds = std::set<std::string>;

constexpr std::uint64_t millis_per_minute = 60'000;

using State = std::optional<StateSummary>;

// A chapter as this poll read it: its files and what they give, with the chapter
// object built only when a recording or a report needs it. Unchanged chapters,
// which are nearly all of them, are never parsed.
class PolledChapter {
public:
    PolledChapter(const fs::path& root, manuscript::KnownChapter known, std::string_view id)
        : root_(root), known_(std::move(known)), id_(id) {}
    const std::string& revision() const { return known_.revision; }
    const std::string& signature() const { return known_.listed.signature; }
    // Fails with manuscript::changed_since_listed_text when the files, unread by
    // the listing because they were unchanged, changed since.
    std::expected<std::reference_wrapper<const Json>, std::string> data() {
        if (!data_) {
            auto built = manuscript::build_known_chapter(root_, id_, known_);
            if (!built) return std::unexpected(std::move(built.error()));
            data_ = std::move(*built);
        }
        return std::cref(*data_);
    }

private:
    const fs::path& root_;
    manuscript::KnownChapter known_;
    std::string id_;
    std::optional<Json> data_;
};

// The state as this poll has just written it.
std::expected<void, std::string> reread_state(const fs::path& root, const std::string& id,
                                              State& state) {
    auto reread = read_state_summary(root, id);
    if (!reread) return std::unexpected(std::move(reread.error()));
    state = std::move(*reread);
    return {};
}

std::expected<void, std::string> record_read_version(const fs::path& root, PolledChapter& chapter) {
    auto data = chapter.data();
    if (!data) return std::unexpected(std::move(data.error()));
    if (auto recorded = record_disk_version(root, *data, chapter.revision()); !recorded)
        return std::unexpected(std::move(recorded.error()));
    return {};
}

// Settles and records the version read in this poll. False when the chapter waits:
// a revision other than the state's stays in `pending` until a poll sees it
// unchanged after the settle time, on the monotonic clock, so that a change of the
// system clock neither hastens nor delays it. `state` is kept up to date.
std::expected<bool, std::string> record_when_settled(const fs::path& root, const std::string& id,
                                                     PolledChapter& chapter, State& state,
                                                     PendingChanges& pending) {
    const std::string& revision = chapter.revision();
    if (!state || state->revision == revision) {
        // A file changed back before it settled leaves nothing behind.
        pending.erase(id);
        // Recording an unchanged revision writes nothing and would only read the
        // state again; a chapter without a state gets its first history.
        if (state) return true;
        if (auto recorded = record_read_version(root, chapter); !recorded)
            return std::unexpected(std::move(recorded.error()));
        if (auto reread = reread_state(root, id, state); !reread)
            return std::unexpected(std::move(reread.error()));
        return true;
    }
    const std::uint64_t now = support::clock().monotonic_millis();
    auto entry = pending.find(id);
    if (entry == pending.end() || entry->second.revision != revision) {
        pending.insert_or_assign(id, PendingChange{revision, now});
        return false;
    }
    const std::uint64_t first_seen = entry->second.first_seen_ms;
    if (now < first_seen || now - first_seen < settle_millis) return false;
    // Settled. The entry stays when the recording fails, so the next poll tries again.
    if (auto recorded = record_read_version(root, chapter); !recorded)
        return std::unexpected(std::move(recorded.error()));
    pending.erase(entry);
    if (auto reread = reread_state(root, id, state); !reread)
        return std::unexpected(std::move(reread.error()));
    return true;
}

// Reports a recorded change once: the flag is cleared as it is reported, and the
// state read back after that write.
std::expected<void, std::string> report_external(const fs::path& root, const std::string& id,
                                                 PolledChapter& chapter, State& state,
                                                 std::vector<ChapterStatus>& statuses) {
    if (!state || !state->pending_external) return {};
    auto data = chapter.data();
    if (!data) return std::unexpected(std::move(data.error()));
    auto full = read_state(root, id);
    if (!full) return std::unexpected(std::move(full.error()));
    if (!*full) return {};
    statuses.push_back({id, "external", external_status_text, data->get(), chapter.revision()});
    (*full)->pending_external = false;
    if (auto written = write_state(root, id, **full); !written) return written;
    return reread_state(root, id, state);
}

// A writing snapshot of the chapter as saved on disk, when the interval has passed
// since the last snapshot and its title or content changed since then.
std::expected<void, std::string> take_writing_snapshot(const fs::path& root, PolledChapter& chapter,
                                                       const State& state,
                                                       const Settings& settings) {
    if (!state) return {};
    const std::uint64_t now = support::clock().system_millis();
    // A clock set back before the last snapshot counts as no time passed.
    const std::uint64_t at = state->snapshot_at;
    const std::uint64_t elapsed = now > at ? now - at : 0;
    if (elapsed < std::uint64_t{settings.minutes} * millis_per_minute) return {};
    if (chapter.signature() == state->snapshot_signature) return {};
    auto data = chapter.data();
    if (!data) return std::unexpected(std::move(data.error()));
    auto snapshot = record_snapshot(root, *data, "writing", "Writing snapshot");
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    return {};
}

// The chapter as the listing read it. The state is read once and read again only
// after this poll has written it: the history is written by this process alone,
// on this thread.
std::expected<void, std::string> poll_chapter(const fs::path& root, const std::string& id,
                                              manuscript::KnownChapter known,
                                              const Settings& settings, PendingChanges& pending,
                                              std::vector<ChapterStatus>& statuses,
                                              ProjectFolders& folders) {
    PolledChapter chapter(root, std::move(known), id);
    auto state = read_state_summary(root, id, &folders);
    if (!state) return std::unexpected(std::move(state.error()));
    auto recorded = record_when_settled(root, id, chapter, *state, pending);
    if (!recorded) return std::unexpected(std::move(recorded.error()));
    if (!*recorded) return {};
    if (auto reported = report_external(root, id, chapter, *state, statuses); !reported)
        return reported;
    if (!settings.enabled) return {};
    return take_writing_snapshot(root, chapter, *state, settings);
}

// A chapter whose files changed between the listing and the moment its object was
// needed is passed over, as one whose read failed: the next poll sees it anew.
std::expected<void, std::string> poll_listed_chapter(
    const fs::path& root, const std::string& id, manuscript::KnownChapter known,
    const Settings& settings, PendingChanges& pending, std::vector<ChapterStatus>& statuses,
    ProjectFolders& folders) {
    auto polled = poll_chapter(root, id, std::move(known), settings, pending, statuses, folders);
    if (!polled && polled.error() == manuscript::changed_since_listed_text) return {};
    return polled;
}

// Every chapter with a history folder (or file) whose chapter cannot be read:
// "missing" without a chapter file, else "invalid". Names that are not UUIDs are
// passed over. The listing's verdict stands for the chapters it `read` or found
// `unreadable`; only the others are tried here.
std::expected<void, std::string> report_unavailable(const fs::path& root, const ChapterIds& read,
                                                    const ChapterIds& unreadable,
                                                    std::vector<ChapterStatus>& statuses) {
    if (!metadata_readable(root / ".quenfall/history")) return {};
    auto folder = resolve_project_path(root, ".quenfall/history");
    if (!folder) return std::unexpected(std::move(folder.error()));
    std::error_code ec;
    fs::directory_iterator it(*folder, ec);
    if (ec) return std::unexpected(support::system_error_text(ec.value()));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = support::lossy_utf8(it->path().filename().native());
        if (!support::parse_uuid(name)) continue;
        if (read.contains(name)) continue;
        if (!unreadable.contains(name) && manuscript::read_known_chapter(root, name)) continue;
        auto file_name = chapter_file_name(name);
        const bool exists = file_name && metadata_readable(root / "Story" / *file_name);
        statuses.push_back(
            {name, exists ? "invalid" : "missing", unavailable_status_text, nullptr, std::nullopt});
    }
    if (ec) return std::unexpected(support::system_error_text(ec.value()));
    return {};
}

}  // namespace

Json to_json_value(const ChapterStatus& s) {
    Json out = Json::object();
    out["id"] = s.id;
    out["status"] = s.status;
    out["message"] = s.message;
    out["data"] = s.data;
    out["revision"] = s.revision ? Json(*s.revision) : Json(nullptr);
    return out;
}

std::expected<std::vector<ChapterStatus>, std::string> poll_history(ProjectState& state) {
    auto root = current_project_root(state);
    if (!root) return std::unexpected(std::move(root.error()));
    // Held to the end: opening a project, which empties the map, waits for the poll.
    auto pending = state.pending_changes.lock();
    if (!pending) return std::unexpected(std::move(pending.error()));

    auto settings = read_settings(*root);
    if (!settings) return std::unexpected(std::move(settings.error()));
    std::vector<std::string> ignored_warnings;
    auto listing = manuscript::list_chapters_as_read(*root, ignored_warnings);
    if (!listing) return std::unexpected(std::move(listing.error()));

    std::vector<ChapterStatus> statuses;
    ChapterIds read;
    ProjectFolders folders(*root);
    for (std::size_t i = 0; i < listing->entries.size(); ++i) {
        const std::string& id = listing->entries[i].id;
        read.insert(id);
        if (auto polled = poll_listed_chapter(*root, id, std::move(listing->read[i]), *settings,
                                              **pending, statuses, folders);
            !polled)
            return std::unexpected(std::move(polled.error()));
    }
    ChapterIds unreadable;
    for (const auto& chapter : listing->unreadable) unreadable.insert(chapter.id);
    if (auto scanned = report_unavailable(*root, read, unreadable, statuses); !scanned)
        return std::unexpected(std::move(scanned.error()));
    return statuses;
}

}  // namespace quenfall::history
