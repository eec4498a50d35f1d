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

// Rewrites the order file as the current manuscript order, with `id` at the end
// when the listing does not hold it; nothing is written when the bytes would not
// change. A named chapter whose file exists but cannot be read just now keeps its
// place.
std::expected<void, std::string> ensure_in_order(const std::filesystem::path& root,
                                                 std::string_view id);

}  // namespace quenfall::manuscript
