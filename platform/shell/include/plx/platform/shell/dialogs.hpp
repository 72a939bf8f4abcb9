#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

typedef struct _GtkWindow GtkWindow;

namespace plx::platform::shell {

// All dialogs are modal to `parent` (may be null), run on the main thread and
// report through `done` once the user has answered, without blocking the
// main loop meanwhile.

enum class MessageKind { info, warning, error };
enum class MessageButtons { ok, ok_cancel, yes_no };

struct MessageOptions {
    std::string title;
    std::string message;
    MessageKind kind = MessageKind::info;
    MessageButtons buttons = MessageButtons::ok;
};

// `done(true)` for OK / Yes, `done(false)` for Cancel / No / closed.
void show_message_dialog(GtkWindow* parent, MessageOptions options, std::function<void(bool)> done);

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot, e.g. "json"
};

struct OpenOptions {
    std::string title;
    std::vector<FileFilter> filters;
    std::string default_path;  // a folder to start in, or a file to preselect
    bool multiple = false;
    bool directory = false;
};

// The chosen paths; empty when cancelled.
void show_open_dialog(GtkWindow* parent, OpenOptions options, std::function<void(std::vector<std::string>)> done);

struct SaveOptions {
    std::string title;
    std::vector<FileFilter> filters;
    std::string default_path;  // a folder, or a file name (with or without folder)
};

// The chosen path; nothing when cancelled.
void show_save_dialog(GtkWindow* parent, SaveOptions options, std::function<void(std::optional<std::string>)> done);

}  // namespace plx::platform::shell
