#include "manuscript/listing_cache.hpp"

#include <map>
#include <mutex>
#include <utility>

#include "history/validation.hpp"
#include "manuscript/lock.hpp"

namespace quenfall::manuscript {

namespace fs = std::filesystem;

namespace {

struct Remembered {
    std::string revision;
    std::expected<ListedChapter, std::string> listed;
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

std::expected<ListedChapter, std::string> listed_from(
    std::expected<support::Json, std::string> chapter) {
    if (!chapter) return std::unexpected(std::move(chapter.error()));
    return ListedChapter{chapter->value("title", std::string()),
                         chapter->value("updated", std::string()),
                         history::chapter_signature(*chapter)};
}

}  // namespace

std::expected<KnownChapter, std::string> read_known_chapter(const fs::path& root,
                                                            std::string_view id) {
    auto held = manuscript_lock().lock();
    if (!held) return std::unexpected(std::move(held.error()));
    // Failures to read the files themselves depend on the moment, so they are not remembered.
    auto files = read_chapter_files(root, id);
    if (!files) return std::unexpected(std::move(files.error()));

    Cache& c = cache();
    std::expected<ListedChapter, std::string> listed = std::unexpected(std::string());
    bool known = false;
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        if (c.root != root) {
            c.root = root;
            c.by_id.clear();
        }
        auto it = c.by_id.find(id);
        if (it != c.by_id.end() && it->second.revision == files->revision) {
            listed = it->second.listed;
            known = true;
        }
    }
    if (!known) {
        listed = listed_from(build_chapter(*files, id));
        std::lock_guard<std::mutex> lock(c.mutex);
        if (c.root == root) c.by_id[std::string(id)] = Remembered{files->revision, listed};
    }
    if (!listed) return std::unexpected(std::move(listed.error()));
    return KnownChapter{std::move(*files), std::move(*listed)};
}

}  // namespace quenfall::manuscript
