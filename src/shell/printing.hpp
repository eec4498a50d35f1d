// Printing to a PDF file under automation. WebKitGTK ignores window.print() on a view
// that WebDriver controls, so there the page asks the shell ("plugin:printing|to_file"),
// which prints the view through GTK's file backend into the folder that
// QUENFALL_PRINT_FOLDER names. The command is granted only under automation; outside
// it the page's print opens GTK's print dialog through WebKit as usual.
#pragma once

#include "shell/config.hpp"
#include "shell/facilities.hpp"

namespace quenfall::shell {

inline constexpr const char* print_folder_variable = "QUENFALL_PRINT_FOLDER";

Facility printing_facility(GtkHost& host);

// The grant of "printing|to_file" to every window, added only under automation.
Grant automation_printing_grant();

}  // namespace quenfall::shell
