#include "shell/navigation.hpp"

#include <string>

#include "shell/config.hpp"
#include "shell/opener.hpp"

namespace quenfall::shell {

bool is_own_page(std::string_view uri) {
    std::string prefix = std::string(app_origin) + "/";
    return uri.starts_with(prefix);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    std::string_view address = uri ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_page(address)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // Only a link the user followed reaches the browser; a script cannot open
    // addresses on its own.
    if (webkit_navigation_action_is_user_gesture(action) && is_openable(address))
        (void)open_with_default_handler(address);
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

}  // namespace quenfall::shell
