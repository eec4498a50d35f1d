// The window commands (focus, close, measure, prepare an update) and the
// window-event handler that tells `main` when another window has gone and tidies
// up when `main` itself goes. Written only against Host.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands.hpp"
#include "app/host.hpp"

namespace quenfall {

class App;

inline constexpr std::string_view main_window_label = "main";
inline constexpr std::string_view chat_window_label = "chat";
inline constexpr std::string_view references_window_label = "references";
inline constexpr std::string_view editor_label_prefix = "editor-";

inline constexpr const char* update_window_text = "Install updates from the main editor window.";
inline constexpr const char* update_busy_text =
    "Finish or stop the ChatGPT response before installing.";

// Byte for byte: "editor-" alone counts, "Editor-…" does not.
inline bool is_editor_label(std::string_view label) {
    return label.starts_with(editor_label_prefix);
}

enum class WindowEventKind {
    destroyed,
    close_requested,
    focus_changed,
    moved,
    resized,
    scale_changed,
    theme_changed,
};

struct WindowEvent {
    std::string label;
    WindowEventKind kind;
};

std::expected<void, std::string> focus_editor(Host& host);
// The labels of the open editor windows: a main page loaded again after a crash learns
// from them which documents the other windows still hold.
std::vector<std::string> document_windows(Host& host);
// Which of the references and chat windows are open: a main page loaded again after a
// crash takes them back as its own instead of showing its docked library and chat bar.
std::vector<std::string> side_windows(Host& host);
std::expected<void, std::string> close_document_windows(Host& host);
std::expected<void, std::string> close_reference_window(Host& host);
std::expected<void, std::string> close_chat_window(Host& host);
std::expected<CursorPosition, std::string> document_cursor_position(Host& host,
                                                                    std::string_view window);

// Any service with is_busy() and disconnect(), so the refusals can be tested
// without a live assistant.
template <class Service>
std::expected<void, std::string> prepare_update(Service& service, std::string_view window) {
    if (window != main_window_label) return std::unexpected(std::string(update_window_text));
    if (service.is_busy()) return std::unexpected(std::string(update_busy_text));
    service.disconnect();
    return {};
}

// Called by the shell on the main thread for every window event; acts only on
// destruction. Never throws: the handler has nobody to report to.
void handle_window_event(App& app, const WindowEvent& event);

support::Json to_json_value(const CursorPosition& position);

std::vector<CommandRow> window_commands();

}  // namespace quenfall
