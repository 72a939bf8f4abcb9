/*
 * Shows a modal GTK message with an OK button and blocks until the user closes it. When GTK cannot
 * be initialised, for instance without a display, caption and text go to stderr as one line
 * instead.
 */
#include "plx/platform/os/message_box.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <string>

namespace plx::platform::os {
namespace {

GtkMessageType message_type(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::warning: return GTK_MESSAGE_WARNING;
        case MessageIcon::error: return GTK_MESSAGE_ERROR;
        case MessageIcon::info: break;
    }
    return GTK_MESSAGE_INFO;
}

}  // namespace

void show_message_box(std::string_view caption, std::string_view text, MessageIcon icon) {
    if (!gtk_init_check(nullptr, nullptr)) {
        const std::string line = std::string(caption) + ": " + std::string(text) + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
        return;
    }
    // A string_view need not end in NUL, so the text is copied for the C call. It is passed as an
    // argument of "%s", so percent signs in it are shown as they are.
    const std::string body(text);
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, message_type(icon), GTK_BUTTONS_OK, "%s", body.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), std::string(caption).c_str());
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
}

}  // namespace plx::platform::os
