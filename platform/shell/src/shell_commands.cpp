// The shell's own page commands, named "plugin:<service>|<command>":
//
//   plugin:dialog|message  {title, message, kind: "info"|"warning"|"error",
//                           buttons: "ok"|"ok_cancel"|"yes_no"}  -> true for OK/Yes
//   plugin:dialog|open     {title, filters: [{name, extensions}], defaultPath,
//                           multiple, directory}  -> path | [paths] (multiple) | null
//   plugin:dialog|save     {title, filters, defaultPath}  -> path | null
//   plugin:opener|open_url {url}  -> null (web, mail and telephone links only)
//   plugin:opener|reveal_item_in_dir {path}  -> null
//   plugin:window|minimize, |toggle_maximize, |close, |start_dragging  -> null
//   plugin:window|is_maximized  -> bool
//   plugin:window|title  -> text
// The calling window's size changes reach the page as the event
// "plugin:window|resized" (no payload).
#include <fmt/format.h>

#include "plx/platform/shell/dialogs.hpp"
#include "plx/platform/shell/opener.hpp"
#include "shell_state.hpp"

namespace plx::platform::shell {
namespace {

using nlohmann::json;

// Reads an optional key of one JSON type; a key of another type is an error.
template <typename T>
std::optional<T> optional_arg(const json& args, const char* key, json::value_t type, std::string& error) {
    // On a value that is not an object, nlohmann's find gives end(), so arguments sent as null or
    // as an array read as if the key were missing and cause no error here.
    const auto it = args.find(key);
    if (it == args.end() || it->is_null()) return std::nullopt;
    // nlohmann keeps signed and unsigned integers as separate types, and a parsed 7 is
    // number_unsigned. The second test lets it through when number_integer is asked for; comparing
    // the types alone would refuse it.
    if (it->type() != type && !(type == json::value_t::number_integer && it->is_number_integer())) {
        // The first failure is kept, so one `error` can be passed through a run of reads and
        // checked once at the end.
        if (error.empty()) error = fmt::format("invalid type for `{}`: {}", key, it->type_name());
        return std::nullopt;
    }
    return it->get<T>();
}

// Missing, null and wrongly typed all come back as "". Only `error` tells the last one apart, so
// callers check it before they use the result.
std::string string_arg(const json& args, const char* key, std::string& error) {
    return optional_arg<std::string>(args, key, json::value_t::string, error).value_or("");
}

bool bool_arg(const json& args, const char* key, std::string& error) {
    return optional_arg<bool>(args, key, json::value_t::boolean, error).value_or(false);
}

// A missing or null list means no filters. A "name" of the wrong type is recorded in `error` while
// the loop goes on, so the returned list counts only if `error` is still empty.
std::vector<FileFilter> filters_arg(const json& args, std::string& error) {
    std::vector<FileFilter> filters;
    const auto it = args.find("filters");
    if (it == args.end() || it->is_null()) return filters;
    if (!it->is_array()) {
        error = "invalid type for `filters`: expected a sequence";
        return filters;
    }
    for (const auto& item : *it) {
        if (!item.is_object()) {
            error = "invalid filter: expected a map";
            return {};
        }
        FileFilter filter{string_arg(item, "name", error), {}};
        // Entries that are not strings are skipped without an error: ["png", 3] gives just "png".
        // An "extensions" value that is not an array leaves the filter with an empty list.
        if (const auto ext = item.find("extensions"); ext != item.end() && ext->is_array()) {
            for (const auto& e : *ext) {
                if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
            }
        }
        filters.push_back(std::move(filter));
    }
    return filters;
}

// An absent or unknown kind falls back to info without an error; the buttons below fall back to a
// single OK in the same way.
MessageKind kind_arg(const std::string& kind) {
    if (kind == "warning") return MessageKind::warning;
    if (kind == "error") return MessageKind::error;
    return MessageKind::info;
}

MessageButtons buttons_arg(const std::string& buttons) {
    if (buttons == "ok_cancel") return MessageButtons::ok_cancel;
    if (buttons == "yes_no") return MessageButtons::yes_no;
    return MessageButtons::ok;
}

// Hands a move of the window to the window manager, from where the pointer
// is now: the page asks right after the primary button went down.
void start_dragging(GtkWindow* window) {
    // A GTK widget has no GdkWindow until it is realized, and without one there is no display to
    // ask for the pointer.
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    if (gdk == nullptr) return;
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(gdk)));
    int x = 0, y = 0;
    // The position is in root window coordinates, which is what gtk_window_begin_move_drag
    // expects. Without a pointer device the drag starts from 0, 0.
    if (pointer != nullptr) gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(window, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
}

// The window commands act on the calling window; false for a name that is
// not one of them.
bool serve_window_command(Window* window, const std::string& command, const Responder& responder) {
    static constexpr std::string_view prefix = "plugin:window|";
    if (!command.starts_with(prefix)) return false;
    // `name` is a view into `command` and is valid only as long as that string is.
    const std::string_view name = std::string_view(command).substr(prefix.size());
    // The name is checked before the window, so an unknown one such as "plugin:window|resize"
    // returns false and ends in the caller's "not found" rejection, even when the window is gone.
    if (name != "minimize" && name != "toggle_maximize" && name != "close" && name != "start_dragging" &&
        name != "is_maximized" && name != "title") {
        return false;
    }
    // A rejection is an answer too, hence true: with false the caller would go on and answer the
    // same call a second time.
    if (window == nullptr || window->native() == nullptr) {
        responder.reject("the window is gone");
        return true;
    }
    // The comma operator sends the answer first and then returns true.
    if (name == "is_maximized") return responder.resolve(window->is_maximized()), true;
    if (name == "title") return responder.resolve(window->title()), true;
    // These branches only start the action. The null below is sent without waiting for the window
    // manager, so it does not tell the page that the window has already changed.
    if (name == "minimize") gtk_window_iconify(window->native());
    else if (name == "toggle_maximize") window->set_maximized(!window->is_maximized());
    else if (name == "close") window->close();
    else start_dragging(window->native());
    responder.resolve(nullptr);
    return true;
}

// Turns an outcome without a value into the page's answer: success becomes null, failure the error
// text.
void settle(const Responder& responder, const std::expected<void, std::string>& outcome) {
    if (outcome) responder.resolve(nullptr);
    else responder.reject(outcome.error());
}

}  // namespace

// Tries the window commands first, then the dialog and opener names. Each branch reads all its
// arguments into `error` and rejects before anything opens. Dialogs are attached to the state's
// main window, or to none if it is gone, while window commands act on the window that made the
// call.
void serve_shell_command(ShellState& state, Invocation call) {
    GtkWindow* parent = state.window ? state.window->native() : nullptr;
    const json& args = call.args;
    const Responder responder = call.responder;
    std::string error;

    if (serve_window_command(call.window, call.command, responder)) return;
    if (call.command == "plugin:dialog|message") {
        // Braced initialization evaluates from left to right, so with title 5 and message 7 the
        // page is told about `title`.
        MessageOptions options{string_arg(args, "title", error), string_arg(args, "message", error),
                               kind_arg(string_arg(args, "kind", error)), buttons_arg(string_arg(args, "buttons", error))};
        if (!error.empty()) return responder.reject(error);
        // The responder is captured by value, so the callback depends on nothing in this
        // function's stack frame.
        show_message_dialog(parent, std::move(options), [responder](bool accepted) { responder.resolve(accepted); });
    } else if (call.command == "plugin:dialog|open") {
        OpenOptions options{string_arg(args, "title", error), filters_arg(args, error),
                            string_arg(args, "defaultPath", error), bool_arg(args, "multiple", error),
                            bool_arg(args, "directory", error)};
        if (!error.empty()) return responder.reject(error);
        // Copied out first because `options` is moved from in the call below, where the callback
        // still needs the flag.
        const bool multiple = options.multiple;
        // No paths give null even when several were allowed. One chosen path "/a" is sent as
        // ["/a"] with `multiple` and as "/a" without it.
        show_open_dialog(parent, std::move(options), [responder, multiple](std::vector<std::string> paths) {
            if (paths.empty()) responder.resolve(nullptr);
            else if (multiple) responder.resolve(paths);
            else responder.resolve(paths.front());
        });
    } else if (call.command == "plugin:dialog|save") {
        SaveOptions options{string_arg(args, "title", error), filters_arg(args, error),
                            string_arg(args, "defaultPath", error)};
        if (!error.empty()) return responder.reject(error);
        show_save_dialog(parent, std::move(options), [responder](std::optional<std::string> path) {
            if (path) responder.resolve(*path);
            else responder.resolve(nullptr);
        });
    } else if (call.command == "plugin:opener|open_url") {
        const std::string url = string_arg(args, "url", error);
        // A url of the wrong type never reaches open_url; its error is wrapped so that settle
        // rejects it just like a failed opening.
        settle(responder, error.empty() ? open_url(parent, url) : std::unexpected(error));
    } else if (call.command == "plugin:opener|reveal_item_in_dir") {
        const std::string path = string_arg(args, "path", error);
        settle(responder, error.empty() ? reveal_in_file_manager(parent, path) : std::unexpected(error));
    } else {
        // Also reached by names under "plugin:window|" that serve_window_command did not
        // recognize.
        responder.reject(fmt::format("Command {} not found", call.command));
    }
}

}  // namespace plx::platform::shell
