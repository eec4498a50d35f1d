// What the listing needs of each chapter (its title and `updated`), remembered by
// revision: a chapter whose files still make the same revision builds the same
// object, so the listing that every save and every poll runs reads each file but
// parses only the chapters that changed.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quenfall::manuscript {

struct ListedChapter {
    std::string title;
    std::string updated;
};

// Reads the chapter's files under the chapter lock and answers what the listing
// shows of it, or the error its full read gives.
std::expected<ListedChapter, std::string> read_listed_chapter(const std::filesystem::path& root,
                                                              std::string_view id);

}  // namespace quenfall::manuscript
