#include "manuscript/listing_cache.hpp"

#include <utility>

#include "history/validation.hpp"
#include "manuscript/lock.hpp"
#include "support/project_memo.hpp"

namespace quenfall::manuscript {

namespace fs = std::filesystem;

namespace {

using Listed = std::expected<ListedChapter, std::string>;

// What a chapter's files give, by their revision.
support::ProjectMemo<std::string, Listed>& memo() {
    static support::ProjectMemo<std::string, Listed> instance;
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

    auto known = memo().find(root, id, files->revision);
    Listed listed = known ? std::move(*known) : listed_from(build_chapter(*files, id));
    if (!known) memo().remember(root, id, files->revision, listed);
    if (!listed) return std::unexpected(std::move(listed.error()));
    return KnownChapter{std::move(*files), std::move(*listed)};
}

}  // namespace quenfall::manuscript
