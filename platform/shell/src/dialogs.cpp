/*
 * Shows GTK message and file dialogs without blocking the caller. Each public function builds a
 * dialog, attaches the caller's callback to its response signal, shows it and returns at once; the
 * answer arrives later from the main loop. The response handlers share one order: take the
 * callback out, read the result, destroy the dialog, then call back. As with other GTK calls, this
 * belongs on the main thread.
 */
#include "plx/platform/shell/dialogs.hpp"

#include <gtk/gtk.h>

#include <filesystem>
#include <memory>

namespace plx::platform::shell {
namespace {

// Carries the callback through the untyped data pointer of a GTK signal. The signal connection
// owns it.
template <typename Done>
struct Pending {
    Done done;
};

// The handler gets the Pending back as a bare pointer and must cast it to the same Done type that
// was passed here. It is a plain function pointer, so a lambda given for it cannot capture
// anything.
template <typename Done>
void connect_response(GtkWidget* dialog, Done done, void (*handler)(GtkDialog*, gint, gpointer)) {
    // The destroy notifier deletes the Pending once the connection is gone, which also covers a
    // dialog destroyed along with its parent before any response.
    g_signal_connect_data(dialog, "response", G_CALLBACK(handler), new Pending<Done>{std::move(done)},
                          [](gpointer data, GClosure*) { delete static_cast<Pending<Done>*>(data); },
                          GConnectFlags{});
}

// A value outside the listed kinds falls through to the info icon.
GtkMessageType message_type(MessageKind kind) {
    switch (kind) {
        case MessageKind::warning: return GTK_MESSAGE_WARNING;
        case MessageKind::error: return GTK_MESSAGE_ERROR;
        case MessageKind::info: break;
    }
    return GTK_MESSAGE_INFO;
}

// A single OK button is the fallback for any other value.
GtkButtonsType buttons_type(MessageButtons buttons) {
    switch (buttons) {
        case MessageButtons::ok_cancel: return GTK_BUTTONS_OK_CANCEL;
        case MessageButtons::yes_no: return GTK_BUTTONS_YES_NO;
        case MessageButtons::ok: break;
    }
    return GTK_BUTTONS_OK;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
    for (const auto& filter : filters) {
        GtkFileFilter* f = gtk_file_filter_new();
        gtk_file_filter_set_name(f, filter.name.c_str());
        for (const auto& ext : filter.extensions) {
            // Extensions come without a dot: "png" becomes the pattern "*.png", while "*" alone
            // stays as it is and matches every file.
            const std::string pattern = ext == "*" ? "*" : "*." + ext;
            gtk_file_filter_add_pattern(f, pattern.c_str());
        }
        gtk_file_chooser_add_filter(chooser, f);  // takes the floating reference
    }
}

// GTK hands over both the list and the strings in it, so each name is freed after copying and the
// list itself at the end.
std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
    std::vector<std::string> paths;
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    for (GSList* it = files; it != nullptr; it = it->next) {
        paths.emplace_back(static_cast<char*>(it->data));
        g_free(it->data);
    }
    g_slist_free(files);
    return paths;
}

// Closing the window by other means than the buttons gives a response that is not
// GTK_RESPONSE_ACCEPT, so the callers treat it like Cancel.
GtkWidget* file_dialog(GtkWindow* parent, const std::string& title, GtkFileChooserAction action, const char* accept) {
    return gtk_file_chooser_dialog_new(title.c_str(), parent, action, "_Cancel", GTK_RESPONSE_CANCEL, accept,
                                       GTK_RESPONSE_ACCEPT, nullptr);
}

}  // namespace

void show_message_dialog(GtkWindow* parent, MessageOptions options, std::function<void(bool)> done) {
    // The message goes in as an argument of "%s", so a percent sign in it is shown as text and not
    // read as a format.
    GtkWidget* dialog = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               message_type(options.kind), buttons_type(options.buttons), "%s",
                                               options.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
    connect_response(dialog, std::move(done), [](GtkDialog* d, gint response, gpointer data) {
        auto* pending = static_cast<Pending<std::function<void(bool)>>*>(data);
        // The Pending belongs to the signal connection, which ends with the dialog; the callback
        // is moved out so that it can run after the destroy.
        auto done = std::move(pending->done);
        gtk_widget_destroy(GTK_WIDGET(d));
        // OK and Yes give true; Cancel, No and closing the window give false.
        if (done) done(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
    });
    gtk_widget_show(dialog);
}

// The callback receives an empty list when the user cancels.
void show_open_dialog(GtkWindow* parent, OpenOptions options, std::function<void(std::vector<std::string>)> done) {
    GtkWidget* dialog = file_dialog(parent, options.title,
                                    options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                      : GTK_FILE_CHOOSER_ACTION_OPEN,
                                    "_Open");
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_file_chooser_set_select_multiple(chooser, options.multiple);
    add_filters(chooser, options.filters);
    // An existing folder is opened as the starting place; any other path is taken as a file to
    // select.
    if (!options.default_path.empty()) {
        if (std::filesystem::is_directory(options.default_path)) {
            gtk_file_chooser_set_current_folder(chooser, options.default_path.c_str());
        } else {
            gtk_file_chooser_set_filename(chooser, options.default_path.c_str());
        }
    }
    connect_response(dialog, std::move(done), [](GtkDialog* d, gint response, gpointer data) {
        auto* pending = static_cast<Pending<std::function<void(std::vector<std::string>)>>*>(data);
        auto done = std::move(pending->done);
        std::vector<std::string> paths;
        // The selection lives in the chooser, so it has to be read before the dialog is destroyed.
        if (response == GTK_RESPONSE_ACCEPT) paths = chosen_paths(GTK_FILE_CHOOSER(d));
        gtk_widget_destroy(GTK_WIDGET(d));
        if (done) done(std::move(paths));
    });
    gtk_widget_show(dialog);
}

void show_save_dialog(GtkWindow* parent, SaveOptions options, std::function<void(std::optional<std::string>)> done) {
    GtkWidget* dialog = file_dialog(parent, options.title, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save");
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    // GTK asks before an existing file is replaced, so an accepted response already includes that
    // consent.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    add_filters(chooser, options.filters);
    if (!options.default_path.empty()) {
        const std::filesystem::path path = options.default_path;
        if (std::filesystem::is_directory(path)) {
            gtk_file_chooser_set_current_folder(chooser, path.c_str());
        } else {
            // For "/tmp/out/report.csv" with an existing "/tmp/out", the dialog opens in that
            // folder and proposes "report.csv". A bare "report.csv" has no parent path, so just
            // the name is filled in.
            if (path.has_parent_path() && std::filesystem::is_directory(path.parent_path())) {
                gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
            }
            gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
        }
    }
    connect_response(dialog, std::move(done), [](GtkDialog* d, gint response, gpointer data) {
        auto* pending = static_cast<Pending<std::function<void(std::optional<std::string>)>>*>(data);
        auto done = std::move(pending->done);
        std::optional<std::string> path;
        if (response == GTK_RESPONSE_ACCEPT) {
            // A null name leaves the path empty, which the callback sees as a cancelled dialog.
            if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                path = name;
                g_free(name);
            }
        }
        gtk_widget_destroy(GTK_WIDGET(d));
        if (done) done(std::move(path));
    });
    gtk_widget_show(dialog);
}

}  // namespace plx::platform::shell
