#include "shell/printing.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string>

#include "shell/gtk_host.hpp"

namespace quenfall::shell {

namespace {

// The first "<label>-<n>.pdf" that is not there yet, so earlier printouts stay readable.
std::string next_pdf_path(const std::string& folder, const std::string& label) {
    for (unsigned n = 1;; ++n) {
        gchar* path = g_build_filename(folder.c_str(),
                                       (label + "-" + std::to_string(n) + ".pdf").c_str(), nullptr);
        std::string out(path);
        g_free(path);
        if (!g_file_test(out.c_str(), G_FILE_TEST_EXISTS)) return out;
    }
}

// WebKitGTK lays the pages out with the page setup's margins and not with the print
// style sheet's `@page` margins, so the page setup carries them.
void set_inch_margins(WebKitPrintOperation* operation) {
    GtkPageSetup* setup = gtk_page_setup_new();
    constexpr double inch = 1.0;
    gtk_page_setup_set_top_margin(setup, inch, GTK_UNIT_INCH);
    gtk_page_setup_set_bottom_margin(setup, inch, GTK_UNIT_INCH);
    gtk_page_setup_set_left_margin(setup, inch, GTK_UNIT_INCH);
    gtk_page_setup_set_right_margin(setup, inch, GTK_UNIT_INCH);
    webkit_print_operation_set_page_setup(operation, setup);
    g_object_unref(setup);
}

struct Printout {
    Responder responder;
    std::string path;
    std::string failure;
};

void on_failed(WebKitPrintOperation*, GError* error, gpointer data) {
    static_cast<Printout*>(data)->failure =
        error && error->message ? error->message : "unknown error";
}

void on_finished(WebKitPrintOperation* operation, gpointer data) {
    auto* printout = static_cast<Printout*>(data);
    if (printout->failure.empty())
        printout->responder.resolve(printout->path);
    else
        printout->responder.reject("Printing failed: " + printout->failure);
    // The operation was kept alive for this signal; it goes once the emission is over.
    g_object_unref(operation);
}

void print_to_file(GtkHost& host, PluginCall& call) {
    if (!host.automation())
        return call.responder.reject(
            std::string("Printing to a file is only for automated tests."));
    const char* folder = std::getenv(print_folder_variable);
    if (!folder || !g_path_is_absolute(folder) || !g_file_test(folder, G_FILE_TEST_IS_DIR))
        return call.responder.reject(
            std::string("Printing to a file needs an existing folder in ") + print_folder_variable +
            ".");
    std::string path = next_pdf_path(folder, call.window.label);
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (!uri) return call.responder.reject("Cannot print to " + path + ".");

    GtkPrintSettings* settings = gtk_print_settings_new();
    // GTK names its file printer in the user's language.
    gtk_print_settings_set_printer(settings, g_dgettext("gtk30", "Print to File"));
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
    g_free(uri);

    WebKitPrintOperation* operation = webkit_print_operation_new(call.window.view);
    webkit_print_operation_set_print_settings(operation, settings);
    g_object_unref(settings);
    set_inch_margins(operation);
    auto* printout = new Printout{call.responder, path, {}};
    g_signal_connect(operation, "failed", G_CALLBACK(on_failed), printout);
    g_signal_connect_data(
        operation, "finished", G_CALLBACK(on_finished), printout,
        [](gpointer data, GClosure*) { delete static_cast<Printout*>(data); }, GConnectFlags(0));
    webkit_print_operation_print(operation);
}

}  // namespace

Facility printing_facility(GtkHost& host) {
    return {"printing", [&host](PluginCall& call) {
                if (call.command != "to_file")
                    return call.responder.reject(not_provided_text(call.name));
                print_to_file(host, call);
            }};
}

gboolean on_print_requested(WebKitWebView*, WebKitPrintOperation* operation, gpointer) {
    set_inch_margins(operation);
    return FALSE;
}

Grant automation_printing_grant() {
    return {{"main", "editor-*", "references"}, {"printing|to_file"}};
}

}  // namespace quenfall::shell
