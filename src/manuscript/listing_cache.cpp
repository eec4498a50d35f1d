#include "manuscript/listing_cache.hpp"

#include <map>
#include <mutex>
#include <utility>

#include "manuscript/lock.hpp"
#include "manuscript/reading.hpp"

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
                         chapter->value("updated", std::string())};
}

}  // namespace

std::expected<ListedChapter, std::string> read_listed_chapter(const fs::path& root,
                                                              std::string_view id) {
    auto held = manuscript_lock().lock();
    if (!held) return std::unexpected(std::move(held.error()));
    // Failures to read the files themselves depend on the moment, so they are not remembered.
    auto files = read_chapter_files(root, id);
    if (!files) return std::unexpected(std::move(files.error()));

    Cache& c = cache();
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        if (c.root != root) {
            c.root = root;
            c.by_id.clear();
        }
        auto it = c.by_id.find(id);
        if (it != c.by_id.end() && it->second.revision == files->revision) return it->second.listed;
    }
    std::string revision = files->revision;
    auto listed = listed_from(build_chapter(std::move(*files), id));
    std::lock_guard<std::mutex> lock(c.mutex);
    if (c.root == root) c.by_id[std::string(id)] = Remembered{std::move(revision), listed};
    return listed;
}

}  // namespace quenfall::manuscript
