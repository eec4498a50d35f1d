#include "shell/printing.hpp"

#include "app/project_state.hpp"

namespace quenfall::shell {

namespace {

// Answers the print request itself: the whole page to a PDF file, no dialog.
gboolean print_to_file(WebKitWebView*, WebKitPrintOperation* operation, gpointer) {
    auto folder = application_data_dir();
    if (!folder) return FALSE;
    std::string path = (*folder / "automation-print.pdf").string();
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (!uri) return FALSE;
    GtkPrintSettings* settings = gtk_print_settings_new();
    gtk_print_settings_set_printer(settings, "Print to File");
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
    webkit_print_operation_set_print_settings(operation, settings);
    webkit_print_operation_print(operation);
    g_object_unref(settings);
    g_free(uri);
    return TRUE;
}

}  // namespace

void connect_printing(WebKitWebView* view, bool automation) {
    // Without a handler WebKit runs GTK's print dialog, which is what the user gets.
    if (automation) g_signal_connect(view, "print", G_CALLBACK(print_to_file), nullptr);
}

}  // namespace quenfall::shell
