// Writing a chapter export that the pages prepared to where the user chooses in
// the native save dialog.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "app/commands.hpp"

namespace quenfall {

class App;

inline constexpr const char* invalid_export_text = "Invalid export";
inline constexpr const char* export_filter_name = "Chapter export";
inline constexpr std::size_t max_export_bytes = 15'000'000;

// The written file's path as text, or none when the user cancelled. The bytes of
// `content` are written unchanged.
std::expected<std::optional<std::string>, std::string> export_file(App& app,
                                                                   const std::string& name,
                                                                   const std::string& content,
                                                                   const std::string& extension);

std::vector<CommandRow> export_commands();

}  // namespace quenfall
