// What a full read of each chapter gives, remembered two ways: by revision (a
// chapter whose files still make the same revision builds the same object), and by
// the identities of its two files, so that the listing and the history's poll every
// two seconds neither read nor parse a chapter whose files have not changed since
// they were last read.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/project_folders.hpp"
#include "manuscript/reading.hpp"
#include "support/file_identity.hpp"

namespace quenfall::manuscript {

// What the listing and the poll need of a chapter object.
struct ListedChapter {
    std::string title;
    std::string updated;
    std::string signature;  // history::chapter_signature of the object
};

struct KnownChapter {
    std::string revision;
    // The files as read now; none when their identities showed them unchanged and
    // they were not read. build_known_chapter gives the whole object either way.
    std::optional<ChapterFiles> files;
    ListedChapter listed;
};

// Reads the chapter's files under the chapter lock and answers them with what the
// full read of them gives, or the error that read gives. With `folders` (of the
// same root), files unchanged since an earlier read are not read again.
std::expected<KnownChapter, std::string> read_known_chapter(const std::filesystem::path& root,
                                                            std::string_view id,
                                                            ProjectFolders* folders = nullptr);

// The chapter object of a known chapter: built from its files, read again under
// the chapter lock when they were not kept. Fails with changed_since_listed_text
// when the files read again no longer make the known revision.
std::expected<support::Json, std::string> build_known_chapter(const std::filesystem::path& root,
                                                              std::string_view id,
                                                              const KnownChapter& known);

// The identities of the chapter file and its metadata file, both regular files
// reached without a link; none otherwise, and the chapter is read the usual way.
std::optional<std::vector<support::FileIdentity>> chapter_file_identities(ProjectFolders& folders,
                                                                         std::string_view id);

inline constexpr const char* changed_since_listed_text =
    "The chapter changed while it was being read.";

}  // namespace quenfall::manuscript
