// Opening the windows the pages ask for: detached editor windows (owned by `main`),
// and the single references and chat windows.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands.hpp"
#include "app/host.hpp"

namespace quenfall {

class App;

inline constexpr const char* invalid_editor_window_text = "Invalid editor window";
inline constexpr const char* main_editor_closed_text = "The main editor is closed";

// The window of an editor label; the label goes into the page address percent-
// encoded, so no label can change the address.
WindowSpec editor_window_spec(std::string_view label);
WindowSpec references_window_spec();
WindowSpec chat_window_spec();

std::expected<void, std::string> open_document_window(App& app, const std::string& label);
std::expected<void, std::string> open_reference_window(App& app);
std::expected<void, std::string> open_chat_window(App& app);

std::vector<CommandRow> window_opening_commands();

}  // namespace quenfall
