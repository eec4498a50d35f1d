// The shell behind Host: GTK windows with one WebKit view each, events routed
// to the pages' listeners, the main thread's task queue and the event loop.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/commands.hpp"
#include "app/host.hpp"
#include "app/window_commands.hpp"
#include "shell/bridge.hpp"
#include "shell/context.hpp"
#include "shell/dialogs.hpp"
#include "shell/facilities.hpp"
#include "shell/main_queue.hpp"
#include "shell/permissions.hpp"
#include "shell/window.hpp"

namespace quenfall::shell {

// A page whose process ends by itself again within this many seconds of being
// loaded again is given up.
inline constexpr gint64 crash_again_seconds = 30;

class GtkHost final : public Host {
public:
    GtkHost();
    ~GtkHost() override;
    GtkHost(const GtkHost&) = delete;
    GtkHost& operator=(const GtkHost&) = delete;

    // Host.
    std::vector<std::string> window_labels() override;
    bool has_window(std::string_view label) override;
    std::expected<void, std::string> create_window(const WindowSpec& spec) override;
    std::expected<void, std::string> show_window(std::string_view label) override;
    std::expected<void, std::string> focus_window(std::string_view label) override;
    std::expected<void, std::string> destroy_window(std::string_view label) override;
    std::expected<void, std::string> request_close(std::string_view label) override;
    std::expected<CursorPosition, std::string> cursor_position(std::string_view label) override;
    void emit_to(std::string_view label, std::string_view event,
                 const support::Json& payload) override;
    void pick_folder(std::optional<std::string> title,
                     std::function<void(DialogAnswer)> done) override;
    void save_file(const SaveDialogSpec& spec, std::function<void(DialogAnswer)> done) override;
    std::expected<void, std::string> open_url(std::string_view url) override;
    void post_to_main(std::function<void()> task) override;

    // Building the application, in the order start-up takes.
    void add_facility(Facility facility);
    void set_setup_hook(std::function<std::expected<void, std::string>()> hook);
    void set_window_event_handler(std::function<void(const WindowEvent&)> handler);
    void set_command_handler(std::function<void(CommandCall)> handler);

    // Opens the display and makes the web context; the error says why the
    // program cannot run.
    std::expected<void, std::string> start(const Context& context);
    // Creates the configuration's windows, then runs the setup hook. The error
    // follows "Failed to setup app: ".
    std::expected<void, std::string> setup();
    // Runs the event loop until the last window has been destroyed.
    void run_loop();
    // After the loop: drops the tasks, replies and dialogs that can no longer run.
    void shutdown();

    // Window facts the pages ask for, in physical pixels.
    std::expected<CursorPosition, std::string> inner_position(std::string_view label);
    std::expected<int, std::string> scale_factor(std::string_view label);

    // For the shell's parts, on the main thread.
    ShellWindow* find_window(std::string_view label);
    PendingReplies& replies() { return replies_; }
    void call_facility(PluginCall& call, std::string_view facility);
    void call_command(CommandCall call);
    // An event from a page or the core on its way to the listening windows.
    void route(RoutedEvent event);
    void page_loading(ShellWindow& window);
    void page_loaded(ShellWindow& window);
    // True when the page holds the close back and decides itself.
    bool close_requested(ShellWindow& window);
    void window_destroyed(ShellWindow& window);
    // The page's process ended by itself (a crash, the memory limit): the page is
    // loaded again in its window, unless it crashed again soon after the last time.
    void web_process_ended(ShellWindow& window);
    void report(const std::string& label, WindowEventKind kind);
    // WebDriver's requests for a browsing context: first the main window, then a
    // new editor window each time.
    void begin_automation();
    WebKitWebView* create_automation_window();
    void end_automation();
    // Whether WebDriver may drive the program (QUENFALL_AUTOMATION=1).
    bool automation() const { return automation_; }
    // Whether a window was given up because its page kept crashing.
    bool gave_up_a_page() const { return gave_up_a_page_; }

private:
    std::expected<void, std::string> open_window(const WindowSpec& spec, bool focus);
    void flush_queued(ShellWindow& window);

    std::optional<Context> context_;
    std::unique_ptr<Permissions> permissions_;
    WebKitWebContext* web_context_ = nullptr;
    bool automation_ = false;
    bool automation_main_given_ = false;
    bool gave_up_a_page_ = false;
    std::list<std::unique_ptr<ShellWindow>> windows_;
    std::vector<Facility> facilities_;
    std::function<std::expected<void, std::string>()> setup_hook_;
    std::function<void(const WindowEvent&)> window_event_handler_;
    std::function<void(CommandCall)> command_handler_;
    PendingReplies replies_;
    Dialogs dialogs_;
    GMainLoop* loop_ = nullptr;
    MainQueue queue_;
};

}  // namespace quenfall::shell
