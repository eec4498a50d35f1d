#include "history/state_summary.hpp"

#include "history/files.hpp"
#include "history/records.hpp"
#include "support/project_memo.hpp"
#include "support/sha256.hpp"

namespace quenfall::history {

namespace fs = std::filesystem;

namespace {

// A state's summary, by the digest of its bytes.
support::ProjectMemo<support::Sha256Digest, StateSummary>& memo() {
    static support::ProjectMemo<support::Sha256Digest, StateSummary> instance;
    return instance;
}

}  // namespace

std::expected<std::optional<StateSummary>, std::string> read_state_summary(const fs::path& root,
                                                                           std::string_view id) {
    auto bytes = read_state_bytes(root, id);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (!*bytes) return std::optional<StateSummary>{};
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

}  // namespace quenfall::history
