#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "plx/platform/shell/shell.hpp"

namespace plx::platform::shell {

// Everything the shell's GTK callbacks and handles share. Touched on the
// main thread only; handles on other threads just keep it alive and post.
struct ShellState {
    ShellConfig config;
    Shell* shell = nullptr;  // null once the Shell is gone
    GtkWidget* window_widget = nullptr;
    WebKitWebView* view = nullptr;
    WebKitWebContext* context = nullptr;
    WebKitUserContentManager* content = nullptr;
    std::unique_ptr<Window> window;
    CommandHandler handler;
    std::function<void(Shell&)> setup;
    std::function<bool(int)> exit_handler;
    std::string origin;  // pages of this origin may call commands
    bool loop_running = false;
    bool quit_requested = false;
    int exit_code = 0;

    bool page_is_trusted() const;
    void request_exit(int code);
    void window_configured();
    // Delivers the close request; returns whether the window may close.
    bool window_close_allowed();
    void window_destroyed();
};

// Serves the shell's own commands ("plugin:dialog|open" and the like).
void serve_shell_command(ShellState& state, Invocation invocation);

}  // namespace plx::platform::shell
