// The chapter commands: thin bodies that take the open root and hand the work to
// the manuscript (and, for a load, let the history record the version found).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manuscript/reading.hpp"
#include "support/json.hpp"

namespace quenfall {

struct ProjectState;

std::expected<manuscript::LoadedChapter, std::string> load_chapter(ProjectState& state,
                                                                   std::string_view id);
std::expected<std::string, std::string> save_chapter(ProjectState& state, const support::Json& data,
                                                     const std::optional<std::string>& revision);
std::expected<std::vector<support::Json>, std::string> chapter_context(
    ProjectState& state, std::string_view root, const std::vector<std::string>& ids);
std::expected<void, std::string> save_chapter_summary(ProjectState& state, std::string_view root,
                                                      std::string_view id,
                                                      std::string_view fingerprint,
                                                      std::string_view text,
                                                      const std::optional<std::string>& model);

}  // namespace quenfall
