#include "app/window_commands.hpp"

#include "app/app.hpp"

namespace quenfall {

using support::Json;

std::expected<void, std::string> focus_editor(Host& host) {
    if (!host.has_window(main_window_label)) return {};
    if (auto shown = host.show_window(main_window_label); !shown) return shown;
    return host.focus_window(main_window_label);
}

std::vector<std::string> document_windows(Host& host) {
    std::vector<std::string> labels = host.window_labels();
    std::erase_if(labels, [](const std::string& label) { return !is_editor_label(label); });
    return labels;
}

std::vector<std::string> side_windows(Host& host) {
    std::vector<std::string> labels;
    for (std::string_view label : {references_window_label, chat_window_label})
        if (host.has_window(label)) labels.emplace_back(label);
    return labels;
}

std::expected<void, std::string> close_document_windows(Host& host) {
    for (const std::string& label : host.window_labels()) {
        if (!is_editor_label(label)) continue;
        if (auto destroyed = host.destroy_window(label); !destroyed) return destroyed;
    }
    return {};
}

namespace {

std::expected<void, std::string> close_window(Host& host, std::string_view label) {
    if (!host.has_window(label)) return {};
    return host.destroy_window(label);
}

// Main goes by its own close flow, which has closed the editor windows after saving them,
// or because its page is given up: then each editor window closes through its own flow,
// which saves what it holds, since their last words may have reached only their drafts.
void main_window_destroyed(App& app) {
    app.codex().disconnect();
    (void)close_chat_window(app.host());
    Host& host = app.host();
    for (const std::string& label : document_windows(host)) (void)host.request_close(label);
}

}  // namespace

std::expected<void, std::string> close_reference_window(Host& host) {
    return close_window(host, references_window_label);
}

std::expected<void, std::string> close_chat_window(Host& host) {
    return close_window(host, chat_window_label);
}

std::expected<CursorPosition, std::string> document_cursor_position(Host& host,
                                                                    std::string_view window) {
    return host.cursor_position(window);
}

void handle_window_event(App& app, const WindowEvent& event) {
    if (event.kind != WindowEventKind::destroyed) return;
    try {
        const std::string& label = event.label;
        Host& host = app.host();
        if (label == main_window_label) {
            main_window_destroyed(app);
        } else if (label == chat_window_label) {
            host.emit_to(main_window_label, "chat-closed", Json(nullptr));
        } else if (is_editor_label(label)) {
            host.emit_to(main_window_label, "document-window-closed", Json(label));
        } else if (label == references_window_label) {
            host.emit_to(main_window_label, "references-closed", Json(nullptr));
        }
    } catch (...) {
        // Called from the shell's event loop: a failure here is dropped, as a
        // lost event would be.
    }
}

Json to_json_value(const CursorPosition& position) {
    Json out = Json::object();
    out["x"] = position.x;
    out["y"] = position.y;
    return out;
}

std::vector<CommandRow> window_commands() {
    return {
        {"focus_editor", Runs::sync,
         [](const Args& a) { return answer(focus_editor(a.app().host())); }},
        {"document_windows", Runs::sync,
         [](const Args& a) { return Answer(to_json_value(document_windows(a.app().host()))); }},
        {"side_windows", Runs::sync,
         [](const Args& a) { return Answer(to_json_value(side_windows(a.app().host()))); }},
        {"close_document_windows", Runs::sync,
         [](const Args& a) { return answer(close_document_windows(a.app().host())); }},
        {"close_reference_window", Runs::sync,
         [](const Args& a) { return answer(close_reference_window(a.app().host())); }},
        {"close_chat_window", Runs::sync,
         [](const Args& a) { return answer(close_chat_window(a.app().host())); }},
        {"document_cursor_position", Runs::sync,
         [](const Args& a) {
             return answer(document_cursor_position(a.app().host(), a.window()));
         }},
        {"prepare_update", Runs::sync,
         [](const Args& a) { return answer(prepare_update(a.app().codex(), a.window())); }},
    };
}

}  // namespace quenfall
