#include "app/window_opening.hpp"

#include "app/app.hpp"
#include "app/window_commands.hpp"
#include "support/uuid.hpp"

namespace quenfall {

namespace {

// Query-component encoding: every byte but the unreserved ones is percent-encoded.
std::string percent_encode(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += ch;
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

// Shows and focuses the window when it is open, else builds it; on the main thread.
std::expected<void, std::string> show_or_build(App& app, const WindowSpec& spec) {
    return app.on_main([&app, &spec]() -> std::expected<void, std::string> {
        Host& host = app.host();
        if (!host.has_window(spec.label)) return host.create_window(spec);
        if (auto shown = host.show_window(spec.label); !shown) return shown;
        return host.focus_window(spec.label);
    });
}

}  // namespace

WindowSpec editor_window_spec(std::string_view label) {
    WindowSpec spec;
    spec.label = std::string(label);
    spec.url = "index.html?editorWindow=" + percent_encode(label);
    spec.title = "Quenfall \u2014 Editor";
    spec.width = 1100;
    spec.height = 850;
    spec.min_width = 720;
    spec.min_height = 500;
    spec.owner = std::string(main_window_label);
    return spec;
}

WindowSpec references_window_spec() {
    WindowSpec spec;
    spec.label = std::string(references_window_label);
    spec.url = "index.html?references";
    spec.title = "Quenfall \u2014 References";
    spec.width = 1050;
    spec.height = 850;
    spec.min_width = 700;
    spec.min_height = 500;
    return spec;
}

WindowSpec chat_window_spec() {
    WindowSpec spec;
    spec.label = std::string(chat_window_label);
    spec.url = "index.html?chat";
    spec.title = "Quenfall \u2014 ChatGPT";
    spec.width = 720;
    spec.height = 850;
    spec.min_width = 500;
    spec.min_height = 500;
    return spec;
}

std::expected<void, std::string> open_document_window(App& app, const std::string& label) {
    if (!is_editor_label(label)) return std::unexpected(std::string(invalid_editor_window_text));
    auto id = support::parse_uuid(std::string_view(label).substr(editor_label_prefix.size()));
    if (!id) return std::unexpected(id.error());
    WindowSpec spec = editor_window_spec(label);
    return app.on_main([&app, &spec]() -> std::expected<void, std::string> {
        if (!app.host().has_window(main_window_label))
            return std::unexpected(std::string(main_editor_closed_text));
        return app.host().create_window(spec);
    });
}

std::expected<void, std::string> open_reference_window(App& app) {
    return show_or_build(app, references_window_spec());
}

std::expected<void, std::string> open_chat_window(App& app) {
    return show_or_build(app, chat_window_spec());
}

std::vector<CommandRow> window_opening_commands() {
    return {
        {"open_document_window", Runs::async,
         [](const Args& a) -> Answer {
             return answer(open_document_window(a.app(), a.text("label")));
         }},
        {"open_reference_window", Runs::async,
         [](const Args& a) -> Answer { return answer(open_reference_window(a.app())); }},
        {"open_chat_window", Runs::async,
         [](const Args& a) -> Answer { return answer(open_chat_window(a.app())); }},
    };
}

}  // namespace quenfall
