/*
 * Holds the program's windows and carries out what the core and the pages ask of them. start must
 * succeed before setup, because it stores the context and makes the permissions, web context and
 * loop that windows and calls depend on; run_loop then turns until the last window is gone.
 * Windows are found by label in windows_, and closing one takes two steps: destroy_window marks
 * and hides it, and window_destroyed later removes it and reports the end. Page calls enter
 * through call_facility, which checks permissions, or call_command, which passes them to the
 * core's handler.
 */
#include "shell/gtk_host.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include "app/window_opening.hpp"
#include "shell/answers.hpp"
#include "shell/automation.hpp"
#include "shell/color_scheme.hpp"
#include "shell/opener.hpp"
#include "shell/pages.hpp"
#include "shell/printing.hpp"
#include "shell/trace.hpp"
#include "shell/web_context.hpp"
#include "support/uuid.hpp"

namespace quenfall::shell {

namespace {

std::string no_window_text(std::string_view label) {
    return "There is no window labelled " + std::string(label) + ".";
}

// Only X11 tells a client where its windows and the pointer are on the screen; other
// display servers answer surface-local numbers that would match the wrong window.
std::expected<void, std::string> screen_positions_known(GtkWidget* widget) {
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_DISPLAY(gtk_widget_get_display(widget))) return {};
#endif
    (void)widget;
    return std::unexpected(std::string("This display server does not tell where windows are."));
}

// Carries the label by value, because the window is already erased when the report is made.
struct DestroyedReport {
    GtkHost* host;
    std::string label;
};

// An icon that is missing or cannot be decoded leaves GTK's default in place; start-up goes on.
void set_default_icon() {
    GBytes* png = lookup_shell_file("icons/128x128.png");
    if (!png) return;
    GInputStream* stream = g_memory_input_stream_new_from_bytes(png);
    if (GdkPixbuf* icon = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr)) {
        gtk_window_set_default_icon(icon);
        // GTK keeps its own reference to the default icon, so the local one is released.
        g_object_unref(icon);
    }
    g_object_unref(stream);
    g_bytes_unref(png);
}

}  // namespace

GtkHost::GtkHost() {
    // The core handlers capture this host by reference, so the host has to stay at one address for
    // its whole life.
    for (Facility& facility : core_facilities(*this)) facilities_.push_back(std::move(facility));
}

GtkHost::~GtkHost() {
    // Open dialogs and pending replies are let go before the web context and the loop are
    // released.
    shutdown();
    if (web_context_) g_object_unref(web_context_);
    if (loop_) g_main_loop_unref(loop_);
}

// ---- building and running ----

void GtkHost::add_facility(Facility facility) {
    facilities_.push_back(std::move(facility));
}

void GtkHost::set_setup_hook(std::function<std::expected<void, std::string>()> hook) {
    setup_hook_ = std::move(hook);
}

void GtkHost::set_window_event_handler(std::function<void(const WindowEvent&)> handler) {
    window_event_handler_ = std::move(handler);
}

void GtkHost::set_command_handler(std::function<void(CommandCall)> handler) {
    command_handler_ = std::move(handler);
}

std::expected<void, std::string> GtkHost::start(const Context& context) {
    context_ = context;
    const char* automation = std::getenv("QUENFALL_AUTOMATION");
    // Only the exact value 1 switches automation on; an unset variable or a word such as true
    // leaves it off.
    automation_ = automation && std::strcmp(automation, "1") == 0;
    std::vector<Grant> grants = context.config.grants;
    // The printing grant is added to a local copy, so the stored context keeps its configured
    // grants.
    if (automation_) grants.push_back(automation_printing_grant());
    permissions_ = std::make_unique<Permissions>(std::move(grants));
    // GTK derives the window class from the program name when it initialises, so the names are set
    // before that.
    g_set_prgname(package_name);
    g_set_application_name(product_name);
    // The program takes no arguments of its own, so GTK is not handed any either.
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = std::getenv("DISPLAY");
        return std::unexpected("cannot open the display" +
                               (display ? " " + std::string(display) : std::string()));
    }
    set_default_icon();
    follow_desktop_color_scheme();
    web_context_ = make_web_context(context);
    if (automation_) enable_automation(*this, web_context_);
    loop_ = g_main_loop_new(nullptr, FALSE);
    return {};
}

std::expected<void, std::string> GtkHost::setup() {
    // The main window is made before the hook runs, so the hook can already find it by label.
    if (auto created = create_window(context_->config.main_window); !created) return created;
    trace_startup("main-window-created");
    if (setup_hook_) {
        if (auto done = setup_hook_(); !done)
            return std::unexpected("error encountered during setup hook: " + done.error());
    }
    return {};
}

void GtkHost::run_loop() {
    // The loop is stopped when the last window is destroyed, so it is not entered when there is
    // none.
    if (!windows_.empty()) g_main_loop_run(loop_);
}

void GtkHost::shutdown() {
    queue_.close();
    replies_.clear();
    large_answers().clear();
    dialogs_.clear();
}

void GtkHost::post_to_main(std::function<void()> task) {
    queue_.post(std::move(task));
}

// ---- windows ----

ShellWindow* GtkHost::find_window(std::string_view label) {
    // Windows being closed stay in the list until they are really destroyed but are skipped here,
    // so a label can be used again as soon as destroy_window has marked its holder.
    for (auto& window : windows_)
        if (!window->closing && window->label == label) return window.get();
    return nullptr;
}

std::vector<std::string> GtkHost::window_labels() {
    std::vector<std::string> labels;
    for (auto& window : windows_)
        if (!window->closing) labels.push_back(window->label);
    return labels;
}

bool GtkHost::has_window(std::string_view label) {
    return find_window(label) != nullptr;
}

std::expected<void, std::string> GtkHost::create_window(const WindowSpec& spec) {
    return open_window(spec, true);
}

// Checks everything that can be refused before building, so a failure leaves the window list as it
// was. The web context doubles as the sign that start has succeeded.
std::expected<void, std::string> GtkHost::open_window(const WindowSpec& spec, bool focus) {
    if (!web_context_) return std::unexpected(std::string("The shell is not running."));
    if (spec.label.empty()) return std::unexpected(std::string("A window needs a label."));
    if (find_window(spec.label))
        return std::unexpected("A window labelled " + spec.label + " already exists.");
    WindowOptions options{.context = web_context_, .automation = automation_, .focus = focus};
    if (spec.owner) {
        // The owner must be open at this moment; one that is already closing counts as missing.
        ShellWindow* owner = find_window(*spec.owner);
        if (!owner) return std::unexpected(no_window_text(*spec.owner));
        options.owner = owner->window;
    }
    windows_.push_back(build_window(*this, spec, options));
    return {};
}

std::expected<void, std::string> GtkHost::show_window(std::string_view label) {
    ShellWindow* window = find_window(label);
    if (!window) return std::unexpected(no_window_text(label));
    gtk_widget_show(GTK_WIDGET(window->window));
    // A minimised window is still visible to GTK, so showing it alone would not bring it back.
    gtk_window_deiconify(window->window);
    return {};
}

std::expected<void, std::string> GtkHost::focus_window(std::string_view label) {
    ShellWindow* window = find_window(label);
    if (!window) return std::unexpected(no_window_text(label));
    gtk_window_present(window->window);
    return {};
}

std::expected<void, std::string> GtkHost::request_close(std::string_view label) {
    ShellWindow* window = find_window(label);
    if (!window) return std::unexpected(no_window_text(label));
    // True means that the page received the request and now decides. If it is still loading, or
    // the event was not delivered, nobody would answer, so the window is destroyed here.
    if (close_requested(*window)) return {};
    return destroy_window(label);
}

std::expected<void, std::string> GtkHost::destroy_window(std::string_view label) {
    ShellWindow* window = find_window(label);
    if (!window) return std::unexpected(no_window_text(label));
    // Gone for every later lookup at once; destroyed through the event loop, so
    // the destruction is reported after the caller has finished.
    window->closing = true;
    // The windows it owns outlive it: the core decides what becomes of them (an editor
    // window closes through its page's close flow, which saves what it holds).
    for (auto& other : windows_) {
        if (other.get() == window || gtk_window_get_transient_for(other->window) != window->window)
            continue;
        // Both ties are cut now, ahead of the idle callback below, so that destroying the owner
        // cannot take these windows with it.
        gtk_window_set_destroy_with_parent(other->window, FALSE);
        gtk_window_set_transient_for(other->window, nullptr);
    }
    gtk_widget_hide(GTK_WIDGET(window->window));
    // The extra reference keeps the widget valid until the callback has run, and g_object_unref
    // gives it back afterwards.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer widget) -> gboolean {
            gtk_widget_destroy(GTK_WIDGET(widget));
            return G_SOURCE_REMOVE;
        },
        g_object_ref(window->window), g_object_unref);
    return {};
}

std::expected<int, std::string> GtkHost::scale_factor(std::string_view label) {
    ShellWindow* window = find_window(label);
    if (!window) return std::unexpected(no_window_text(label));
    return gtk_widget_get_scale_factor(GTK_WIDGET(window->window));
}

std::expected<CursorPosition, std::string> GtkHost::inner_position(std::string_view label) {
    ShellWindow* window = find_window(label);
    if (!window) return std::unexpected(no_window_text(label));
    if (auto known = screen_positions_known(GTK_WIDGET(window->window)); !known)
        return std::unexpected(known.error());
    // The view's surface is used, so the result is the corner of the page and not of the window's
    // frame. It exists only once the view is realised.
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window->view));
    if (!surface) return std::unexpected("The window " + std::string(label) + " is not shown.");
    int x = 0, y = 0;
    gdk_window_get_origin(surface, &x, &y);
    // GDK counts in logical units, so the origin is multiplied by the scale: 100, 50 at scale 2
    // becomes 200, 100 in device pixels. cursor_position scales in the same way by its window's
    // factor.
    double scale = gtk_widget_get_scale_factor(GTK_WIDGET(window->window));
    return CursorPosition{x * scale, y * scale};
}

std::expected<CursorPosition, std::string> GtkHost::cursor_position(std::string_view label) {
    ShellWindow* window = find_window(label);
    if (!window) return std::unexpected(no_window_text(label));
    if (auto known = screen_positions_known(GTK_WIDGET(window->window)); !known)
        return std::unexpected(known.error());
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window->window));
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return std::unexpected(std::string("There is no pointer to locate."));
    double x = 0, y = 0;
    gdk_device_get_position_double(pointer, nullptr, &x, &y);
    double scale = gtk_widget_get_scale_factor(GTK_WIDGET(window->window));
    return CursorPosition{x * scale, y * scale};
}

// Drops what still refers to the window before erasing it, since the erase frees it and ends the
// life of the reference passed in. The label is copied just before for the later report. A window
// not in the list causes no report.
void GtkHost::window_destroyed(ShellWindow& window) {
    replies_.drop_window(window);
    large_answers().drop_view(window.view);
    detach_window(window);
    auto it = std::find_if(windows_.begin(), windows_.end(),
                           [&](const auto& w) { return w.get() == &window; });
    if (it == windows_.end()) return;
    std::string label = window.label;
    windows_.erase(it);
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* report = static_cast<DestroyedReport*>(data);
            report->host->report(report->label, WindowEventKind::destroyed);
            // The program ends with its last window.
            if (report->host->windows_.empty()) g_main_loop_quit(report->host->loop_);
            return G_SOURCE_REMOVE;
        },
        new DestroyedReport{this, std::move(label)},
        [](gpointer data) { delete static_cast<DestroyedReport*>(data); });
}

void GtkHost::web_process_ended(ShellWindow& window) {
    if (window.closing) return;
    // A page that crashes again soon after it came back would only crash in a loop:
    // its window is given up, as when it is closed.
    gint64 now = g_get_monotonic_time();
    // The span is measured from the last reload, not from the first crash. A first crash has no
    // reload time and always leads to a reload; a later crash does so only once
    // crash_again_seconds have passed, and then starts a new span.
    if (window.reloaded_at && now - *window.reloaded_at < crash_again_seconds * G_USEC_PER_SEC) {
        gave_up_a_page_ = true;
        (void)destroy_window(window.label);
        return;
    }
    window.reloaded_at = now;
    // The crashed page asked these; the page that comes back never hears of them.
    replies_.drop_window(window);
    reload_after_crash(window);
}

void GtkHost::report(const std::string& label, WindowEventKind kind) {
    if (!window_event_handler_) return;
    // Reports also come from GLib callbacks, and a C++ exception must not unwind through C frames,
    // so whatever the handler throws stops here.
    try {
        window_event_handler_(WindowEvent{label, kind});
    } catch (...) {
    }
}

void GtkHost::begin_automation() {
    automation_main_given_ = false;
}

// The first request after begin_automation returns the main window if it is still open; later
// ones, or a first one without it, open an editor window under a fresh label. Null means that the
// window could not be opened.
WebKitWebView* GtkHost::create_automation_window() {
    // A session starts by asking for a browsing context: that is the main window.
    if (!automation_main_given_) {
        automation_main_given_ = true;
        if (ShellWindow* main = find_window(context_->config.main_window.label)) return main->view;
    }
    WindowSpec spec = editor_window_spec(std::string(editor_label_prefix) + support::new_uuid_v4());
    // Not owned by main: WebDriver may ask for a window whatever else is open.
    spec.owner.reset();
    // WebDriver asks that a new window not take the focus from the current one.
    if (!open_window(spec, false)) return nullptr;
    return find_window(spec.label)->view;
}

void GtkHost::end_automation() {
    // Destroys the windows directly, without asking their pages. The labels are a copy that leaves
    // out windows already closing, and the program ends once the last one is destroyed.
    for (const std::string& label : window_labels()) (void)destroy_window(label);
}

// ---- calls from the pages ----

void GtkHost::call_facility(PluginCall& call, std::string_view facility) {
    // The grant is checked before the facility is looked up, so a call without one gets the
    // not-allowed answer whether or not the facility exists.
    if (!permissions_->allows(call.window.label, facility, call.command)) {
        call.responder.reject(not_allowed_text(call.name));
        return;
    }
    // The first facility with the name takes the call. The core ones were added in the
    // constructor, so a later one with the same name would not be reached.
    for (Facility& f : facilities_) {
        if (f.name != facility) continue;
        f.handle(call);
        return;
    }
    call.responder.reject(not_provided_text(call.name));
}

void GtkHost::call_command(CommandCall call) {
    // The call is moved into the handler, so a copy of its responder is kept to reject with if the
    // handler throws or none is set.
    Responder responder = call.responder;
    try {
        if (command_handler_)
            command_handler_(std::move(call));
        else
            responder.reject(command_not_found(call.name));
    } catch (...) {
        responder.reject("Quenfall failed while running a command.");
    }
}

// ---- dialogs and the opener ----

void GtkHost::pick_folder(std::optional<std::string> title,
                          std::function<void(DialogAnswer)> done) {
    dialogs_.pick_folder(std::move(title), std::move(done));
}

void GtkHost::save_file(const SaveDialogSpec& spec, std::function<void(DialogAnswer)> done) {
    dialogs_.save_file(spec, std::move(done));
}

std::expected<void, std::string> GtkHost::open_url(std::string_view url) {
    return open_with_default_handler(url);
}

}  // namespace quenfall::shell
