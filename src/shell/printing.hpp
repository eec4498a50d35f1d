// Printing to a PDF file under automation. WebKitGTK ignores window.print() on a view
// that WebDriver controls, so there the page asks the shell ("plugin:printing|to_file"),
// which prints the view through GTK's file backend into the folder that
// QUENFALL_PRINT_FOLDER names. The command is granted only under automation; outside
// it the page's print opens GTK's print dialog through WebKit as usual.
#pragma once

#include <webkit2/webkit2.h>

#include "shell/config.hpp"
#include "shell/facilities.hpp"

namespace quenfall::shell {

inline constexpr const char* print_folder_variable = "QUENFALL_PRINT_FOLDER";

Facility printing_facility(GtkHost& host);

// A page's own print request ("print" of the view): the printout takes the one-inch page
// margins of the print style sheet, which WebKitGTK leaves to the page setup; the print
// dialog then opens as usual.
gboolean on_print_requested(WebKitWebView* view, WebKitPrintOperation* operation, gpointer);

// The grant of "printing|to_file" to every window, added only under automation.
Grant automation_printing_grant();

}  // namespace quenfall::shell
