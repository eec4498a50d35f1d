// What a page may load, and what it may ask of the user: only the application's
// own pages load. Navigation elsewhere, new-window requests and dropped files
// never replace a page, and script dialogs are answered here without a window.
#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

namespace quenfall::shell {

// An address of the application's own pages, "app://localhost/…".
bool is_own_page(std::string_view uri);

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer window);

// alert, confirm, prompt and before-unload: answered at once, never shown.
gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer window);

}  // namespace quenfall::shell
