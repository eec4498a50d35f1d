/*
 * Shows GTK's native file choosers without blocking and hands each result to a callback.
 * pick_folder and save_file configure a chooser and pass it to show, which stores a record in
 * open_ and connects on_response. A response removes the record through clear_one and then runs
 * the callback, while clear and the destructor drop records without running it.
 */
#include "shell/dialogs.hpp"

#include "support/unicode.hpp"

namespace quenfall::shell {

namespace {

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    // Any response other than accept leaves the answer default-constructed, which is how a cancel
    // is told from an empty string.
    auto* open = static_cast<Dialogs::Open*>(data);
    DialogAnswer answer;
    if (response == GTK_RESPONSE_ACCEPT) {
        // A place with no local path (another scheme, a network share) is answered as
        // its URI, or as nothing at all, for the core to refuse: never as a Cancel.
        if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            answer = std::string(file);
            g_free(file);
        } else if (char* uri = gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(dialog))) {
            answer = std::string(uri);
            g_free(uri);
        } else {
            answer = std::string();
        }
    }
    // clear_one frees the record, so the callback is moved out first. It runs last, when the list
    // no longer holds this dialog, so it may open another one or clear the rest.
    auto done = std::move(open->done);
    open->owner->clear_one(open);
    done(std::move(answer));
}

}  // namespace

Dialogs::~Dialogs() {
    clear();
}

void Dialogs::show(GtkFileChooserNative* native, std::function<void(DialogAnswer)> done) {
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    // The signal holds the record's bare address. Moving the unique_ptr into the list does not
    // move the record, so that address stays valid until the record is erased.
    auto open = std::make_unique<Open>(Open{this, native, std::move(done)});
    g_signal_connect(native, "response", G_CALLBACK(on_response), open.get());
    open_.push_back(std::move(open));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

void Dialogs::pick_folder(std::optional<std::string> title,
                          std::function<void(DialogAnswer)> done) {
    GtkFileChooserNative* native =
        gtk_file_chooser_native_new(title ? title->c_str() : "Choose a folder", nullptr,
                                    GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Choose", "_Cancel");
    show(native, std::move(done));
}

void Dialogs::save_file(const SaveDialogSpec& spec, std::function<void(DialogAnswer)> done) {
    GtkFileChooserNative* native = gtk_file_chooser_native_new(
        "Save", nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, spec.filter_name.c_str());
    // Patterns match case-sensitively, so both spellings of each extension.
    for (const std::string& extension : spec.extensions) {
        gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
        gtk_file_filter_add_pattern(filter, ("*." + support::ascii_upper(extension)).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);
    if (!spec.suggested_name.empty())
        gtk_file_chooser_set_current_name(chooser, spec.suggested_name.c_str());
    show(native, std::move(done));
}

void Dialogs::clear_one(Open* open) {
    for (auto it = open_.begin(); it != open_.end(); ++it) {
        if (it->get() != open) continue;
        // The handler is disconnected before the record it points to is erased; GObject allows
        // this even while that handler is running, as it is here.
        g_signal_handlers_disconnect_by_data(open->native, open);
        g_object_unref(open->native);
        open_.erase(it);
        return;
    }
}

void Dialogs::clear() {
    for (auto& open : open_) {
        // Disconnecting comes first, so that closing the dialog cannot call on_response with a
        // record about to be freed.
        g_signal_handlers_disconnect_by_data(open->native, open.get());
        gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(open->native));
        g_object_unref(open->native);
    }
    open_.clear();
}

}  // namespace quenfall::shell
