/*
 * Builds the start configuration and turns it into the text of the content security policy. The
 * grants are put together from per-facility lists, each command written with its facility in
 * front, and tied to patterns of window labels. A command that a page should be able to call must
 * therefore be both in one of these lists and in a grant whose patterns match the window. The
 * policy depends on the configuration only through the script hashes; its other sources are fixed
 * here.
 */
#include "shell/config.hpp"

#include <string_view>

namespace quenfall::shell {

namespace {

// "<facility>|<command>" for each command of a facility.
void add_commands(std::vector<std::string>& out, std::string_view facility,
                  std::initializer_list<std::string_view> commands) {
    // The prefix keeps equal command names apart: "new" is listed for images, menus and trays and
    // becomes "image|new", "menu|new" and "tray|new".
    for (std::string_view command : commands)
        out.push_back(std::string(facility) + "|" + std::string(command));
}

// The default sets of the core facilities, plus window show, focus and destroy.
std::vector<std::string> core_facility_commands() {
    std::vector<std::string> out;
    add_commands(out, "app",
                 {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
                  "supports_multiple_windows", "version", "shell_version"});
    add_commands(out, "event", {"emit", "emit_to", "listen", "unlisten"});
    add_commands(out, "image", {"from_bytes", "from_path", "new", "rgba", "size"});
    add_commands(out, "menu",
                 {"append",
                  "create_default",
                  "get",
                  "insert",
                  "is_checked",
                  "is_enabled",
                  "items",
                  "new",
                  "popup",
                  "prepend",
                  "remove",
                  "remove_at",
                  "set_accelerator",
                  "set_as_app_menu",
                  "set_as_help_menu_for_nsapp",
                  "set_as_window_menu",
                  "set_as_windows_menu_for_nsapp",
                  "set_checked",
                  "set_enabled",
                  "set_icon",
                  "set_text",
                  "text"});
    add_commands(out, "path",
                 {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                  "resolve_directory"});
    add_commands(out, "resources", {"close"});
    add_commands(out, "tray",
                 {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                  "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
                  "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"});
    add_commands(
        out, "webview",
        {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"});
    // Mostly questions about the window's state, with few commands that change it. What is left
    // out is not granted: "destroy" is here, for example, but "close" is not.
    add_commands(out, "window",
                 {"activity_name",
                  "available_monitors",
                  "current_monitor",
                  "cursor_position",
                  "destroy",
                  "get_all_windows",
                  "inner_position",
                  "inner_size",
                  "internal_toggle_maximize",
                  "is_always_on_top",
                  "is_closable",
                  "is_decorated",
                  "is_enabled",
                  "is_focused",
                  "is_fullscreen",
                  "is_maximizable",
                  "is_maximized",
                  "is_minimizable",
                  "is_minimized",
                  "is_resizable",
                  "is_visible",
                  "monitor_from_point",
                  "outer_position",
                  "outer_size",
                  "primary_monitor",
                  "scale_factor",
                  "scene_identifier",
                  "set_focus",
                  "show",
                  "theme",
                  "title"});
    return out;
}

// The version as scripts/package reads it from the built program, so that a package is
// never labelled with another version than the program it holds.
[[gnu::used, gnu::retain]] const char version_stamp[] =
    "quenfall-program-version:" QUENFALL_VERSION "\n";

}  // namespace

Configuration default_configuration() {
    Configuration config;
    // The label is more than a name: both grants below list "main", and the bridge compares
    // against it for its startup trace. Changing it here alone would leave this window without its
    // commands.
    config.main_window = WindowSpec{
        .label = "main",
        .url = "index.html",
        .title = product_name,
        .width = 1440,
        .height = 960,
        .min_width = 1000,
        .min_height = 680,
    };
    // The pattern "editor-*" covers the editor windows by prefix, so a label such as "editor-2"
    // needs no entry of its own.
    config.grants.push_back({{"main", "chat", "editor-*", "references"}, core_facility_commands()});
    // A grant of its own, because adding these commands to the shared list would also give them to
    // the chat, editor and references windows.
    Grant updater{{"main"}, {}};
    add_commands(updater.commands, "updater", {"check", "download", "install", "started"});
    config.grants.push_back(std::move(updater));
    return config;
}

std::string content_security_policy(const Configuration& config) {
    std::string scripts = "'self'";
    // Each hash is appended after a space and must already carry its quotes, giving "'self'
    // 'sha256-…'". With no hashes, as in the default configuration, only scripts from the pages'
    // own origin may run and inline ones are refused.
    for (const std::string& hash : config.script_hashes) scripts += " " + hash;
    // Commands travel through the web view's message handler, which the policy
    // does not govern; large answers are fetched from the pages' own origin
    // ('self'); nothing on the network is a connection target.
    const std::pair<const char*, std::string> directives[] = {
        {"default-src", "'self'"},
        {"script-src", scripts},
        {"style-src", "'self' 'unsafe-inline'"},
        {"img-src", "'self' data: blob:"},
        {"connect-src", "'self' ipc:"},
        {"font-src", "'self'"},
        {"object-src", "'none'"},
        {"frame-src", "'none'"},
    };
    std::string out;
    for (const auto& [name, sources] : directives) {
        // The separator goes before every directive but the first, so the text starts "default-src
        // 'self'; script-src 'self'" and has no trailing semicolon.
        if (!out.empty()) out += "; ";
        out += name;
        out += ' ';
        out += sources;
    }
    return out;
}

}  // namespace quenfall::shell
