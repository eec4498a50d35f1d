// The project's chapters in manuscript order, and the order file
// `.quenfall/manuscript-order.json` that fixes the order of the chapters it names.
// Listing reads every chapter under the chapter lock, one hold each, so it must
// never run while the chapter lock is held.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "manuscript/listing_cache.hpp"
#include "support/json.hpp"

namespace quenfall::manuscript {

struct ChapterEntry {
    std::string id;
    std::string title;
    std::string updated;
};

support::Json to_json_value(const ChapterEntry& entry);

// The readable chapters in manuscript order. A chapter or order file that cannot
// be read adds a warning to `warnings` and is left out.
std::expected<std::vector<ChapterEntry>, std::string> list_chapters(
    const std::filesystem::path& root, std::vector<std::string>& warnings);

// A chapter file named by a chapter id that exists but could not be read.
struct UnreadableChapter {
    std::string id;
    std::string error;  // the read's own message
};

// A listing with what it read: a caller that goes on to work on every chapter
// (the history's poll) takes the files from here instead of reading each again.
struct ChapterListing {
    std::vector<ChapterEntry> entries;  // in manuscript order
    std::vector<KnownChapter> read;     // `entries[i]` as read
    std::vector<UnreadableChapter> unreadable;
};

// `list_chapters`, keeping the chapters' files and the chapters it left out.
std::expected<ChapterListing, std::string> list_chapters_as_read(
    const std::filesystem::path& root, std::vector<std::string>& warnings);

// Rewrites the order file as the current manuscript order, with `id` at the end
// when the listing does not hold it; nothing is written when the bytes would not
// change. A named chapter whose file exists but cannot be read just now keeps its
// place.
std::expected<void, std::string> ensure_in_order(const std::filesystem::path& root,
                                                 std::string_view id);

}  // namespace quenfall::manuscript
