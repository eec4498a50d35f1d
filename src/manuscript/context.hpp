// Chapter text and stored summaries for the writing assistant. A summary is tied
// to the fingerprint of the text it was made from.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"

namespace quenfall::manuscript {

inline constexpr const char* summary_size_text = "The chapter summary is empty or too long.";
inline constexpr const char* summary_stale_text =
    "The chapter changed while its summary was being prepared. Send again to refresh the "
    "context.";

// One `ContextEntry` per id, in the order given: {fingerprint, id, summary, text,
// title}, the summary null unless it is valid for the current text. One chapter
// that cannot be read fails the whole call.
std::expected<std::vector<support::Json>, std::string> collect_context(
    const std::filesystem::path& root, const std::vector<std::string>& ids);

// Stores a `ChapterSummary` in the chapter's metadata when the chapter still has
// the text with `fingerprint`. The revision does not change.
std::expected<void, std::string> store_summary(const std::filesystem::path& root,
                                               std::string_view id, std::string_view fingerprint,
                                               std::string_view text,
                                               const std::optional<std::string>& model);

}  // namespace quenfall::manuscript
