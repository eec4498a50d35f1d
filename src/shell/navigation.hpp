// What a page may load: only the application's own pages. Navigation elsewhere,
// new-window requests and dropped files never replace a page; a web link the user
// followed goes to the default browser instead.
#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

namespace quenfall::shell {

// An address of the application's own pages, "app://localhost/…".
bool is_own_page(std::string_view uri);

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer window);

}  // namespace quenfall::shell
