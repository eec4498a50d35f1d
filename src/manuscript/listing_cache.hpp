// What a full read of each chapter gives, remembered by revision: a chapter whose
// files still make the same revision builds the same object, so the listing that
// every save runs, and the history's poll every two seconds, read each file but
// parse only the chapters that changed.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "manuscript/reading.hpp"

namespace quenfall::manuscript {

// What the listing and the poll need of a chapter object.
struct ListedChapter {
    std::string title;
    std::string updated;
    std::string signature;  // history::chapter_signature of the object
};

struct KnownChapter {
    ChapterFiles files;  // as read now; build_chapter gives the whole object
    ListedChapter listed;
};

// Reads the chapter's files under the chapter lock and answers them with what the
// full read of them gives, or the error that read gives.
std::expected<KnownChapter, std::string> read_known_chapter(const std::filesystem::path& root,
                                                            std::string_view id);

}  // namespace quenfall::manuscript
