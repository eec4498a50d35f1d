// What the core needs of the desktop shell: windows by label, events, native
// dialogs, the opener and the main thread. The shell implements it with GTK and
// WebKit; tests and the command driver use a recording implementation.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"

namespace quenfall {

struct WindowSpec {
    std::string label;
    std::string url;  // relative to the application's own origin, e.g. "index.html?chat"
    std::string title;
    int width = 800;
    int height = 600;
    int min_width = 0;
    int min_height = 0;
    std::optional<std::string> owner;  // label of the owning window
};

struct SaveDialogSpec {
    std::string filter_name;
    std::vector<std::string> extensions;  // without the dot
    std::string suggested_name;
};

struct CursorPosition {
    double x = 0;
    double y = 0;
};

// A dialog's answer: the chosen path; for a place with no local path its URL, or an
// empty text when it has none; none when cancelled.
using DialogAnswer = std::optional<std::string>;

class Host {
public:
    virtual ~Host() = default;

    // Window operations; main thread only.
    virtual std::vector<std::string> window_labels() = 0;
    virtual bool has_window(std::string_view label) = 0;
    virtual std::expected<void, std::string> create_window(const WindowSpec& spec) = 0;
    virtual std::expected<void, std::string> show_window(std::string_view label) = 0;
    virtual std::expected<void, std::string> focus_window(std::string_view label) = 0;
    virtual std::expected<void, std::string> destroy_window(std::string_view label) = 0;
    // Asks the window's page to close through its own close flow, as its close button
    // does; a window whose page cannot be asked, or does not answer in time, is destroyed.
    virtual std::expected<void, std::string> request_close(std::string_view label) = 0;
    virtual std::expected<CursorPosition, std::string> cursor_position(std::string_view label) = 0;

    // Emits an event to the windows labelled `label`. Any thread; never waits for delivery.
    virtual void emit_to(std::string_view label, std::string_view event,
                         const support::Json& payload) = 0;

    // Native dialogs; main thread only. `done` runs on the main thread exactly once.
    virtual void pick_folder(std::optional<std::string> title,
                             std::function<void(DialogAnswer)> done) = 0;
    virtual void save_file(const SaveDialogSpec& spec, std::function<void(DialogAnswer)> done) = 0;

    // Opens a web address with the user's default handler, never through a shell.
    virtual std::expected<void, std::string> open_url(std::string_view url) = 0;

    // Runs `task` on the main thread. Any thread. A task that can no longer run
    // (the program is ending) is destroyed without running.
    virtual void post_to_main(std::function<void()> task) = 0;
};

}  // namespace quenfall
