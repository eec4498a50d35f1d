// Printing a page: window.print() opens GTK's print dialog. In automation mode there is
// nobody to answer a dialog, so the page is printed straight to a PDF file through GTK's
// file backend, where tests read it: automation-print.pdf in the application-data folder.
#pragma once

#include <webkit2/webkit2.h>

namespace quenfall::shell {

void connect_printing(WebKitWebView* view, bool automation);

}  // namespace quenfall::shell
