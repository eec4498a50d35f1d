// The one web context of the program: persistent website data under the
// application-data folder, shared by every window, the `app` scheme and spell
// checking.
#pragma once

#include <webkit2/webkit2.h>

#include "shell/context.hpp"

namespace quenfall::shell {

WebKitWebContext* make_web_context(const Context& context);

}  // namespace quenfall::shell
