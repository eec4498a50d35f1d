/*
 * Keeps a table, shared by the whole process, of the snapshot keys each named recording left
 * behind. The name from recording_name is what both remembering and looking up go by, so a retry
 * must build it from the same parts. One mutex guards the table, and the disk is checked only
 * after it is released.
 */
#include "history/stranded.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "support/sha256.hpp"

namespace quenfall::history {

namespace fs = std::filesystem;

namespace {

struct Stranded {
    // Appears at most once per chapter, since remember_stranded erases the old entry first.
    std::string recording;
    std::vector<std::string> keys;
};

// A few recordings per chapter can be stranded at once (an outside change and a
// checkpoint, say); beyond that the oldest is forgotten.
constexpr std::size_t per_chapter = 8;

// By chapter: (project root, chapter id).
struct Table {
    std::mutex mutex;
    // Each deque runs from the oldest recording to the newest.
    std::map<std::pair<std::string, std::string>, std::deque<Stranded>> entries;
};

Table& table() {
    static Table t;
    return t;
}

// The root is compared as text, so two spellings of one folder count as different chapters.
std::pair<std::string, std::string> chapter_key(const fs::path& root, std::string_view id) {
    return {root.native(), std::string(id)};
}

// Any stat failure counts as a missing file; a link to a regular file counts as present.
bool snapshot_file_exists(const fs::path& root, std::string_view id, const std::string& key) {
    struct stat st {};
    const fs::path file = root / ".quenfall/history" / std::string(id) / (key + ".json");
    return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string recording_name(std::initializer_list<std::string_view> parts) {
    // Hashed with each part's length, so that no two lists of parts share a name.
    support::Sha256 digest;
    // The parts ab and c are hashed as 2:ab1:c, but a and bc as 1:a2:bc; simply joined, both would
    // be abc.
    for (std::string_view part : parts) {
        digest.update(std::to_string(part.size()));
        digest.update(":");
        digest.update(part);
    }
    return digest.finish_hex();
}

std::optional<std::vector<std::string>> stranded_snapshots(const fs::path& root,
                                                           std::string_view id,
                                                           std::string_view recording) {
    std::vector<std::string> keys;
    {
        Table& t = table();
        std::lock_guard<std::mutex> held(t.mutex);
        auto it = t.entries.find(chapter_key(root, id));
        if (it == t.entries.end()) return std::nullopt;
        auto match = std::find_if(it->second.begin(), it->second.end(),
                                  [&](const Stranded& s) { return s.recording == recording; });
        if (match == it->second.end()) return std::nullopt;
        // Copied, because another thread may erase the entry once the lock is gone.
        keys = match->keys;
    }
    // A snapshot removed by hand since is written again.
    for (const std::string& key : keys)
        if (!snapshot_file_exists(root, id, key)) return std::nullopt;
    return keys;
}

void remember_stranded(const fs::path& root, std::string_view id, std::string recording,
                       std::vector<std::string> keys) {
    Table& t = table();
    std::lock_guard<std::mutex> held(t.mutex);
    auto& stranded = t.entries[chapter_key(root, id)];
    // Must come before the move below empties recording. A repeated recording thus becomes the
    // newest, and eight entries stay eight.
    std::erase_if(stranded, [&](const Stranded& s) { return s.recording == recording; });
    stranded.push_back(Stranded{std::move(recording), std::move(keys)});
    if (stranded.size() > per_chapter) stranded.pop_front();
}

void forget_stranded(const fs::path& root, std::string_view id) {
    Table& t = table();
    std::lock_guard<std::mutex> held(t.mutex);
    t.entries.erase(chapter_key(root, id));
}

}  // namespace quenfall::history
