/*
 * Sorts chapters by turning a title and a place in the order list into a sort item, then comparing
 * two items. A title key compares its rank first, then its number, then its lowered text. Items
 * compare by place, then by key, then by id. An item keeps a pointer to the entry it was made
 * from, so that entry must outlive it.
 */
#include "manuscript/title_order.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include "manuscript/listing.hpp"
#include "support/unicode.hpp"

namespace quenfall::manuscript {

namespace {

// "word" alone, or followed by a colon or one space.
bool is_word_title(std::string_view t, std::string_view word) {
    if (!t.starts_with(word)) return false;
    return t.size() == word.size() || t[word.size()] == ':' || t[word.size()] == ' ';
}

// Expects text that is already lower-cased. "chapter 007: dusk" and "chapter 7b" both give 7, and
// "chapter one" gives nothing.
std::optional<std::uint64_t> chapter_number(std::string_view t) {
    constexpr std::string_view word = "chapter ";
    if (!t.starts_with(word)) return std::nullopt;
    std::string_view rest = t.substr(word.size());
    // Further white space of any kind before the digits; trailing space cannot
    // matter, since only the leading digits are read.
    std::string_view trimmed = support::trim_white_space(rest);
    // The trimmed view points into the same characters as `rest`, so the pointer difference is the
    // number of leading white-space bytes to skip.
    rest = rest.substr(static_cast<std::size_t>(trimmed.data() - rest.data()));
    std::uint64_t number = 0;
    std::size_t digits = 0;
    for (char c : rest) {
        if (c < '0' || c > '9') break;
        auto d = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so the number cannot wrap. For 18446744073709551616 the last
        // digit makes the limit 1844674407370955160, below the 1844674407370955161 read so far,
        // and the title stays in rank 2.
        if (number > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
        number = number * 10 + d;
        ++digits;
    }
    if (digits == 0) return std::nullopt;
    return number;
}

}  // namespace

TitleSortKey title_sort_key(std::string_view title) {
    TitleSortKey key;
    key.lowered = support::to_lower(support::trim_white_space(title));
    const std::string& t = key.lowered;
    if (is_word_title(t, "prologue")) {
        key.rank = 0;
    } else if (is_word_title(t, "epilogue")) {
        key.rank = 3;
    } else if (auto number = chapter_number(t)) {
        key.rank = 1;
        key.number = *number;
    }
    return key;
}

std::optional<std::size_t> place_in_order(const std::vector<std::string>& order,
                                          const std::string& id) {
    auto it = std::find(order.begin(), order.end(), id);
    if (it == order.end()) return std::nullopt;
    return static_cast<std::size_t>(it - order.begin());
}

ChapterSortItem sort_item(const std::vector<std::string>& order, const ChapterEntry& entry) {
    return {place_in_order(order, entry.id), title_sort_key(entry.title), &entry};
}

std::strong_ordering compare_sort_items(const ChapterSortItem& a, const ChapterSortItem& b) {
    // Places are first occurrences, so equal places mean equal ids and the later steps decide.
    if (a.place && b.place && *a.place != *b.place) return *a.place <=> *b.place;
    if (a.place && !b.place) return std::strong_ordering::less;
    if (b.place && !a.place) return std::strong_ordering::greater;
    if (auto c = a.key <=> b.key; c != 0) return c;
    return a.entry->id <=> b.entry->id;
}

std::strong_ordering compare_chapters(const std::vector<std::string>& order, const ChapterEntry& a,
                                      const ChapterEntry& b) {
    return compare_sort_items(sort_item(order, a), sort_item(order, b));
}

}  // namespace quenfall::manuscript
