// The models the user can choose, with Codex's configured defaults.
#pragma once

#include <expected>
#include <string>

#include "codex/connection.hpp"
#include "support/json.hpp"

namespace quenfall::codex {

// Reads Codex's configuration and every page of its model list, and answers
// {defaultEffort, defaultModel, models}.
std::expected<support::Json, std::string> models(CodexConnection& connection);

inline constexpr const char* invalid_model_list_text = "Codex returned an invalid model list.";
inline constexpr const char* repeated_model_page_text =
    "Codex returned a repeated model-list page.";

}  // namespace quenfall::codex
