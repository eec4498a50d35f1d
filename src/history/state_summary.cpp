#include "history/state_summary.hpp"

#include <map>
#include <mutex>

#include "history/files.hpp"
#include "history/records.hpp"
#include "support/sha256.hpp"

namespace quenfall::history {

namespace fs = std::filesystem;

namespace {

struct Remembered {
    support::Sha256Digest digest;
    StateSummary summary;
};

struct Cache {
    std::mutex mutex;
    fs::path root;  // one project at a time; another root starts afresh
    std::map<std::string, Remembered, std::less<>> by_id;
};

Cache& cache() {
    static Cache instance;
    return instance;
}

}  // namespace

std::expected<std::optional<StateSummary>, std::string> read_state_summary(const fs::path& root,
                                                                           std::string_view id) {
    auto bytes = read_state_bytes(root, id);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (!*bytes) return std::optional<StateSummary>{};
    const support::Sha256Digest digest = support::sha256(**bytes);
    Cache& c = cache();
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        if (c.root != root) {
            c.root = root;
            c.by_id.clear();
        }
        auto it = c.by_id.find(id);
        if (it != c.by_id.end() && it->second.digest == digest)
            return std::optional<StateSummary>(it->second.summary);
    }
    // Errors are not remembered: a damaged state must fail every poll until repaired.
    auto state = parse_disk_state(**bytes);
    if (!state) return std::unexpected(std::move(state.error()));
    StateSummary summary{std::move(state->revision), state->snapshot_at,
                         std::move(state->snapshot_signature), state->pending_external};
    std::lock_guard<std::mutex> lock(c.mutex);
    if (c.root == root) c.by_id[std::string(id)] = Remembered{digest, summary};
    return std::optional<StateSummary>(std::move(summary));
}

}  // namespace quenfall::history
