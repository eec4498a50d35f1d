/*
 * Ends the process with a message for failures that start-up cannot survive. Both functions write
 * the line to standard error first, so it is out even if no display opens, and then leave through
 * _Exit; fatal_shown puts a dialog in between.
 */
#include "shell/fatal.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace quenfall::shell {

namespace {

constexpr guint shown_for_seconds = 120;

void write_line(std::string_view message) {
    std::string line(message);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

void fatal(std::string_view message) {
    write_line(message);
    // _Exit runs no destructors or exit handlers and need not flush streams, which is why
    // write_line flushes by itself.
    std::_Exit(fatal_exit_status);
}

void fatal_shown(std::string_view message, std::string_view advice) {
    write_line(message);
    if (gtk_init_check(nullptr, nullptr)) {
        const std::string primary(message);
        const std::string secondary(advice);
        // The message goes through a %s format, so a percent sign in it is printed and not
        // interpreted.
        GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                                   GTK_BUTTONS_CLOSE, "%s", primary.c_str());
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                                 secondary.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), "Quenfall");
        gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
        // The timer fires inside the loop that gtk_dialog_run turns and makes it return. It needs
        // no removal, since the process ends right after.
        g_timeout_add_seconds(
            shown_for_seconds,
            [](gpointer data) -> gboolean {
                gtk_dialog_response(GTK_DIALOG(data), GTK_RESPONSE_CLOSE);
                return G_SOURCE_REMOVE;
            },
            dialog);
        gtk_dialog_run(GTK_DIALOG(dialog));
    }
    std::_Exit(fatal_exit_status);
}

}  // namespace quenfall::shell
