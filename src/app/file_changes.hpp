// Files that change together: a chapter save (text, metadata and history state), a
// restore, a reference's text with its tag record, a reference renamed or removed
// with its tag records, a snapshot with the state. After an interruption at any
// point the project holds all of the old files or all of the new ones.
//
// Each new content is written beside its target first and flushed (`stage`).
// `commit` then writes an intent record naming the entry it renames, every
// (temporary file, target) pair, the files it removes and the identities it found
// them with, beside `.quenfall/intents/` under a temporary name; under the project's
// save lock (app/save_lock.hpp) it checks the files it read, names the record,
// renames the entry, renames each temporary file over its target and removes the
// files, and then removes the record. A record found later belongs to a change that
// was cut off after it passed its check: `finish_interrupted_changes` does what is
// still left while every file the change touches is as the change found it or left
// it (the record holds the identity each target was found with and the digest of
// what each step puts there). When any differs (another program's save accepted
// since, a rewrite in a text editor), the newer files stay whole, none of the
// remaining steps runs, and the change's own version is put where the caller
// asked (`keep_if_given_way`: a history snapshot, a file beside the backups).
// Without a record, the temporary files are leftovers; they go once they are older
// than a minute. A record is locked (flock) while its change runs, so that another
// window or program opening the project never finishes a change still under way.
// The renames that finish a record run under the save lock too.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/project_files.hpp"
#include "support/file_identity.hpp"
#include "support/unique_fd.hpp"

namespace quenfall {

class SaveLock;

inline constexpr const char* intents_folder = ".quenfall/intents";

class FileChanges {
public:
    // Finishes first what an earlier change of this project in this process left
    // undone after its record was written.
    explicit FileChanges(std::filesystem::path root);
    // A change not committed leaves nothing behind: its temporary files go.
    ~FileChanges();
    FileChanges(const FileChanges&) = delete;
    FileChanges& operator=(const FileChanges&) = delete;

    // Writes `bytes` beside `target`, a file inside the project, with the failures
    // of save_file_atomically (a target without write bits is refused here). Stale
    // temporary files in the target's folder are removed first, at most once a
    // minute per folder in this process.
    std::expected<void, std::string> stage(const std::filesystem::path& target,
                                           std::string_view bytes);
    // The same for a target reached through a folder descriptor: `relative` is its
    // project-relative path and `shown` the path that messages name.
    std::expected<void, std::string> stage(const std::filesystem::path& target,
                                           std::string_view bytes,
                                           const std::filesystem::path& shown,
                                           std::string relative);

    // The same for a new file that stays even when the change gives way at recovery
    // (a history snapshot): it is put in place then unless its name is taken.
    std::expected<void, std::string> stage_kept(const std::filesystem::path& target,
                                                std::string_view bytes);
    // Writes `bytes` beside `kept`, the path of a file that does not exist yet: it is
    // put in place only when a cut-off change gives way to newer files at recovery,
    // so that the change's version is not lost; a change that completes drops it.
    std::expected<void, std::string> keep_if_given_way(const std::filesystem::path& kept,
                                                       std::string_view bytes);
    // What the writer is told, once, when this change is cut off and gives way at
    // recovery: which chapter or reference, and where its version was put. Without
    // it, the warning names the files `keep_if_given_way` put in place.
    void tell_if_given_way(std::string warning) { warning_ = std::move(warning); }

    // Renames the entry (file or folder) `from` inside the checked folder `folder`
    // to `to` in the same folder, never over an existing entry. The relative paths
    // are project-relative. At most one rename per change; it is done first.
    std::expected<void, std::string> rename(const support::UniqueFd& folder,
                                            std::string from_relative, std::string to_relative);
    // Removes the file `relative` (project-relative) inside the checked folder
    // `folder`, after every rename and replacement; a file already gone is fine.
    std::expected<void, std::string> remove(const support::UniqueFd& folder,
                                            std::string relative);

    // Refuses the commit, with nothing done, when `file` no longer has `identity`
    // (none: no regular file there) when checked under the save lock right before
    // the first step: a write by another program since the caller read the file is
    // not overwritten unrecorded.
    void expect_unchanged(std::filesystem::path file,
                          std::optional<support::FileIdentity> identity);
    // Whether the last commit was refused for such a change.
    bool changed_outside() const { return changed_outside_; }
    // Whether the last commit failed after its first step: its record stays, and the
    // next change in this project finishes it first.
    bool left_unfinished() const { return keep_staged_; }

    // Puts every staged file in place as one change. A failure before the first
    // file is replaced leaves every target as it was; a later one (a failing disk)
    // leaves the record, and the change is finished the next time this project is
    // saved to or opened.
    std::expected<void, std::string> commit();

private:
    struct Entry {
        StagedFile staged;
        std::filesystem::path shown;
        std::string temporary_relative;
        std::string target_relative;
        // The temporary file's folder, which outlives a descriptor path such as
        // /proc/self/fd/N that the caller staged through and closes first.
        support::UniqueFd folder;
        // The digest of the staged bytes: what the step leaves at its target.
        std::string left;
        // Put in place even when the change gives way (stage_kept).
        bool stays = false;
    };
    // An entry renamed or a file removed, through the folder that was checked.
    struct Step {
        support::UniqueFd folder;
        std::string relative;
        std::string new_relative;  // empty: removed
    };
    std::expected<Entry, std::string> stage_entry(const std::filesystem::path& target,
                                                  std::string_view bytes,
                                                  const std::filesystem::path& shown,
                                                  std::string relative);
    std::expected<void, std::string> check_unchanged();
    static void unlink_staged(const std::vector<Entry>& entries);
    // Removes the files only a change given way would have kept.
    void drop_kept();
    // Releases `lock` once the one step is done, before the folder is flushed.
    std::expected<void, std::string> commit_without_record(SaveLock& lock);
    std::filesystem::path root_;
    std::vector<Entry> entries_;
    std::vector<Entry> kept_;
    std::vector<Step> renames_;
    std::vector<Step> removals_;
    std::vector<std::filesystem::path> swept_;
    std::vector<std::pair<std::filesystem::path, std::optional<support::FileIdentity>>> expected_;
    std::string warning_;
    bool keep_staged_ = false;
    bool changed_outside_ = false;
};

// The identity of the regular file at `path` (a link not followed) as the identity
// caches read it; none for anything else.
std::optional<support::FileIdentity> file_identity(const std::filesystem::path& path);

// Test hook: runs as a commit starts, after its callers' checks and before
// `expect_unchanged` is checked, to stage what another program might do meanwhile.
void set_commit_hook_for_tests(std::function<void()> hook);

// Test hook: runs before each step of a change that has a record (renames first,
// then replacements, then removals), with the step's number from 1 and their count.
void set_step_hook_for_tests(std::function<void(std::size_t step, std::size_t steps)> hook);

// Finishes every change whose intent record is in the project and not locked by a
// change under way. False when one of them could not be finished; its record stays.
// A change that gives way leaves a warning for the project (below).
bool finish_interrupted_changes(const std::filesystem::path& root);

// The warnings of the changes in the project at `root` that gave way at recovery
// since the last call, each handed out once: the project's overview answers them.
std::vector<std::string> take_recovery_warnings(const std::filesystem::path& root);

// Removes from `folder` (inside the project at `root`) the regular files named
// like a save's temporary file that are older than a minute and that no intent
// record names. Nothing else is touched.
void remove_stale_temporary_files(const std::filesystem::path& root,
                                  const std::filesystem::path& folder);

// Whether everything in `folder` is a file that `remove_stale_temporary_files` would
// remove (true for an empty folder; false when the folder cannot be read).
bool holds_only_stale_temporary_files(const std::filesystem::path& root,
                                      const std::filesystem::path& folder);

// On opening a project: finishes interrupted changes, then removes stale temporary
// files from the folders the program writes to (`Story`, `.quenfall` and its
// folders, each chapter's history) and from the folders of the finished changes.
void tidy_project_files(const std::filesystem::path& root);

}  // namespace quenfall
