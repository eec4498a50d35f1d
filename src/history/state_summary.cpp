#include "history/state_summary.hpp"

#include <fcntl.h>

#include <mutex>
#include <vector>

#include "history/files.hpp"
#include "history/records.hpp"
#include "history/validation.hpp"
#include "support/file_identity.hpp"
#include "support/project_memo.hpp"
#include "support/sha256.hpp"
#include "support/unique_fd.hpp"

namespace quenfall::history {

namespace fs = std::filesystem;

namespace {

// A state's summary, by the digest of its bytes.
support::ProjectMemo<support::Sha256Digest, StateSummary>& memo() {
    static support::ProjectMemo<support::Sha256Digest, StateSummary> instance;
    return instance;
}

// A state's summary, by the identity of its file.
support::IdentityCache<StateSummary>& unchanged() {
    static support::IdentityCache<StateSummary> instance;
    return instance;
}

// The state this process wrote last, by its bytes: the next save of the same
// chapter reads them back and knows them by comparing rather than hashing. Its
// digest goes to the memo only when another state takes its place.
class LastWritten {
public:
    std::optional<StateSummary> find(const fs::path& root, std::string_view id,
                                     std::string_view bytes) {
        std::lock_guard<std::mutex> held(mutex_);
        if (root != root_ || id != id_ || bytes != bytes_) return std::nullopt;
        return summary_;
    }
    void remember(const fs::path& root, std::string_view id, std::string bytes,
                  const StateSummary& summary) {
        std::lock_guard<std::mutex> held(mutex_);
        if (!id_.empty() && (root != root_ || id != id_))
            memo().remember(root_, id_, support::sha256(bytes_), summary_);
        root_ = root;
        id_ = std::string(id);
        bytes_ = std::move(bytes);
        summary_ = summary;
    }

private:
    std::mutex mutex_;
    fs::path root_;
    std::string id_;
    std::string bytes_;
    StateSummary summary_;
};

LastWritten& last_written() {
    static LastWritten instance;
    return instance;
}

std::expected<std::optional<StateSummary>, std::string> read_summary(const fs::path& root,
                                                                     std::string_view id) {
    auto bytes = read_state_bytes(root, id);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (!*bytes) return std::optional<StateSummary>{};
    if (auto known = last_written().find(root, id, **bytes)) return known;
    const support::Sha256Digest digest = support::sha256(**bytes);
    if (auto known = memo().find(root, id, digest)) return known;
    // Errors are not remembered: a damaged state must fail every poll until repaired.
    auto state = parse_disk_state(**bytes);
    if (!state) return std::unexpected(std::move(state.error()));
    StateSummary summary{std::move(state->revision), state->snapshot_at,
                         std::move(state->snapshot_signature), state->pending_external};
    memo().remember(root, id, digest, summary);
    return std::optional<StateSummary>(std::move(summary));
}

}  // namespace

void remember_state_summary(const fs::path& root, std::string_view id, std::string bytes,
                            const StateSummary& summary) {
    last_written().remember(root, id, std::move(bytes), summary);
}

std::expected<std::optional<StateSummary>, std::string> read_state_summary(const fs::path& root,
                                                                           std::string_view id,
                                                                           ProjectFolders* folders) {
    // The state file is checked only in a chapter folder reached without links; any
    // other case (a first state, a folder to create, a link) is read the usual way.
    support::UniqueFd chapter;
    std::optional<support::FileIdentity> before;
    std::int64_t read_at = 0;
    if (folders && support::identity_caches_enabled() && chapter_file_name(id)) {
        const int history = folders->folder(".quenfall/history");
        const std::string name(id);
        if (history >= 0)
            chapter = support::UniqueFd(
                ::openat(history, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (chapter.valid()) {
            read_at = support::file_clock_ns();
            before = support::regular_file_identity(chapter.get(), "state.json");
        }
        if (before)
            if (auto hit = unchanged().find(root, id, {*before}))
                return std::optional<StateSummary>(std::move(*hit));
    }
    auto summary = read_summary(root, id);
    if (summary && *summary && before &&
        support::regular_file_identity(chapter.get(), "state.json") == before)
        unchanged().remember(root, id, {*before}, read_at, **summary);
    return summary;
}

}  // namespace quenfall::history
