/*
 * Ties WebKit's automation signals to the host: once the context allows automation, a starting
 * session is given the program's name and version and its own handlers for new windows and for its
 * end. The host travels as a bare pointer in the signals' user data, so it must live as long as
 * they can fire.
 */
#include "shell/automation.hpp"

#include "shell/config.hpp"
#include "shell/gtk_host.hpp"

namespace quenfall::shell {

namespace {

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer host) {
    return static_cast<GtkHost*>(host)->create_automation_window();
}

void on_will_close(WebKitAutomationSession*, gpointer host) {
    static_cast<GtkHost*>(host)->end_automation();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer host) {
    // Comes before the session's handlers are connected, so the host is already in automation when
    // the first window request arrives.
    static_cast<GtkHost*>(host)->begin_automation();
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, product_name);
    webkit_application_info_set_version(info, QUENFALL_VERSION_MAJOR, QUENFALL_VERSION_MINOR,
                                        QUENFALL_VERSION_PATCH);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), host);
    g_signal_connect(session, "will-close", G_CALLBACK(on_will_close), host);
}

}  // namespace

void enable_automation(GtkHost& host, WebKitWebContext* context) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &host);
}

}  // namespace quenfall::shell
