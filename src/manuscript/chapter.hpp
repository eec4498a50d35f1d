// The chapter record exchanged between the pages, the manuscript and the history.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

#include "support/json.hpp"

namespace quenfall::manuscript {

struct Chapter {
    std::uint32_t version = 0;
    std::string id;
    std::string title;
    std::string updated;
    support::Json content;  // the editor document; valid only as an object of type "doc"
};

// Largest chapter file, metadata file or compact chapter record, in bytes.
inline constexpr std::size_t chapter_size_limit = 10'000'000;

// The same fields with the document left in the value it was read from, for
// checks that need no copy of a large document.
struct ChapterView {
    std::uint32_t version = 0;
    std::string id;
    std::string title;
    std::string updated;
    const support::Json* content = nullptr;  // points into the decoded value
};

// Reads a `Chapter` from an object (by key, other keys ignored) or from an array
// of the five values in field order, with the JSON reader's messages.
std::expected<Chapter, std::string> decode_chapter(const support::Json& value);
std::expected<ChapterView, std::string> decode_chapter_view(const support::Json& value);

}  // namespace quenfall::manuscript
