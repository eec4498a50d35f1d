// The manuscript order of chapters that the order file does not name: prologue,
// numbered chapters by number, other titles, epilogue.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenfall::manuscript {

struct ChapterEntry;

struct TitleSortKey {
    int rank = 2;  // 0 prologue, 1 numbered chapter, 2 other, 3 epilogue
    std::uint64_t number = 0;
    std::string lowered;  // trimmed and lower-cased; compared by bytes
    auto operator<=>(const TitleSortKey&) const = default;
};

TitleSortKey title_sort_key(std::string_view title);

// The first place of each id in an order file's list.
std::optional<std::size_t> place_in_order(const std::vector<std::string>& order,
                                          const std::string& id);

// Named chapters by their first place in `order`, then the others by title, then
// by id bytes: a total order.
std::strong_ordering compare_chapters(const std::vector<std::string>& order, const ChapterEntry& a,
                                      const ChapterEntry& b);

// The same order, on values computed once per chapter.
struct ChapterSortItem {
    std::optional<std::size_t> place;
    TitleSortKey key;
    const ChapterEntry* entry = nullptr;
};
ChapterSortItem sort_item(const std::vector<std::string>& order, const ChapterEntry& entry);
std::strong_ordering compare_sort_items(const ChapterSortItem& a, const ChapterSortItem& b);

}  // namespace quenfall::manuscript
