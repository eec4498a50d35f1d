// The `app` scheme: the embedded pages on app://localhost/, each response with
// its content type, `nosniff` and the content security policy.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace quenfall::shell {

void register_app_scheme(WebKitWebContext* context, const std::string& content_security_policy);

}  // namespace quenfall::shell
