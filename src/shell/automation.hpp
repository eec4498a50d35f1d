// WebDriver automation, switched on by QUENFALL_AUTOMATION=1: WebKitWebDriver
// starts the program and drives its windows; its new-window requests open
// editor windows, and the end of its session closes the program.
#pragma once

#include <webkit2/webkit2.h>

namespace quenfall::shell {

class GtkHost;

void enable_automation(GtkHost& host, WebKitWebContext* context);

}  // namespace quenfall::shell
