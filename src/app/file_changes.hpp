// Files that change together: a chapter save (text, metadata and history state), a
// restore, a reference's text with its tag record, a snapshot with the state. After
// an interruption at any point the project holds all of the old files or all of
// the new ones.
//
// Each new content is written beside its target first and flushed (`stage`).
// `commit` then writes an intent record naming every (temporary file, target) pair
// to `.quenfall/intents/`, renames each temporary file over its target and removes
// the record. A record found later belongs to a change that was cut off after it
// was decided: `finish_interrupted_changes` renames the temporary files still left.
// Without a record, the temporary files are leftovers; they go once they are older
// than a minute. A record is locked (flock) while its change runs, so that another
// window or program opening the project never finishes a change still under way.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/project_files.hpp"

namespace quenfall {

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
    // temporary files in the target's folder are removed first.
    std::expected<void, std::string> stage(const std::filesystem::path& target,
                                           std::string_view bytes);
    // The same for a target reached through a folder descriptor: `relative` is its
    // project-relative path and `shown` the path that messages name.
    std::expected<void, std::string> stage(const std::filesystem::path& target,
                                           std::string_view bytes,
                                           const std::filesystem::path& shown,
                                           std::string relative);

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
    };
    std::filesystem::path root_;
    std::vector<Entry> entries_;
    std::vector<std::filesystem::path> swept_;
    bool keep_staged_ = false;
};

// Finishes every change whose intent record is in the project and not locked by a
// change under way. False when one of them could not be finished; its record stays.
bool finish_interrupted_changes(const std::filesystem::path& root);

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
