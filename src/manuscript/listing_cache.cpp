#include "manuscript/listing_cache.hpp"

#include <utility>
#include <vector>

#include "history/validation.hpp"
#include "manuscript/lock.hpp"
#include "support/file_identity.hpp"
#include "support/project_memo.hpp"

namespace quenfall::manuscript {

namespace fs = std::filesystem;
using support::FileIdentity;

namespace {

using Listed = std::expected<ListedChapter, std::string>;

// What a chapter's files give, by their revision.
support::ProjectMemo<std::string, Listed>& memo() {
    static support::ProjectMemo<std::string, Listed> instance;
    return instance;
}

struct Unchanged {
    std::string revision;
    ListedChapter listed;
};

// What a chapter's files gave, by their identities.
support::IdentityCache<Unchanged>& unchanged() {
    static support::IdentityCache<Unchanged> instance;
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

std::optional<std::vector<FileIdentity>> chapter_file_identities(ProjectFolders& folders,
                                                                 std::string_view id) {
    const int story = folders.folder("Story");
    const int chapters = folders.folder(".quenfall/chapters");
    if (story < 0 || chapters < 0) return std::nullopt;
    const std::string name(id);
    auto rtf = support::regular_file_identity(story, (name + ".rtf").c_str());
    if (!rtf) return std::nullopt;
    auto metadata = support::regular_file_identity(chapters, (name + ".json").c_str());
    if (!metadata) return std::nullopt;
    return std::vector<FileIdentity>{*rtf, *metadata};
}

std::expected<KnownChapter, std::string> read_known_chapter(const fs::path& root,
                                                            std::string_view id,
                                                            ProjectFolders* folders) {
    auto held = manuscript_lock().lock();
    if (!held) return std::unexpected(std::move(held.error()));

    const bool cached = folders && support::identity_caches_enabled();
    const std::int64_t read_at = cached ? support::file_clock_ns() : 0;
    auto before = cached ? chapter_file_identities(*folders, id) : std::nullopt;
    if (before)
        if (auto hit = unchanged().find(root, id, *before))
            return KnownChapter{std::move(hit->revision), std::nullopt, std::move(hit->listed)};

    // Failures to read the files themselves depend on the moment, so they are not remembered.
    auto files = read_chapter_files(root, id);
    if (!files) return std::unexpected(std::move(files.error()));

    auto known = memo().find(root, id, files->revision);
    Listed listed = known ? std::move(*known) : listed_from(build_chapter(*files, id));
    if (!known) memo().remember(root, id, files->revision, listed);
    if (!listed) return std::unexpected(std::move(listed.error()));
    // Kept only when the files did not change while they were read.
    if (before && chapter_file_identities(*folders, id) == before)
        unchanged().remember(root, id, std::move(*before), read_at,
                             Unchanged{files->revision, *listed});
    std::string revision = files->revision;
    return KnownChapter{std::move(revision), std::move(*files), std::move(*listed)};
}

std::expected<support::Json, std::string> build_known_chapter(const fs::path& root,
                                                              std::string_view id,
                                                              const KnownChapter& known) {
    if (known.files) return build_chapter(*known.files, id);
    auto held = manuscript_lock().lock();
    if (!held) return std::unexpected(std::move(held.error()));
    auto files = read_chapter_files(root, id);
    if (!files) return std::unexpected(std::move(files.error()));
    if (files->revision != known.revision)
        return std::unexpected(std::string(changed_since_listed_text));
    return build_chapter(*files, id);
}

}  // namespace quenfall::manuscript
