#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "plx/platform/shell/page_assets.hpp"

typedef struct _GtkWindow GtkWindow;

namespace plx::platform::shell {

// Window geometry is in physical pixels: GTK's logical pixels times the
// window's scale factor (X11 backend).
struct PhysicalPosition {
    int x = 0;
    int y = 0;
    bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
    int width = 0;
    int height = 0;
    bool operator==(const PhysicalSize&) const = default;
};

// A whole monitor (not its work area) in physical pixels.
struct Monitor {
    std::string name;
    PhysicalPosition position;
    PhysicalSize size;
    int scale_factor = 1;
};

enum class WindowEventKind { moved, resized, close_requested };

struct WindowEvent {
    WindowEventKind kind;
    PhysicalPosition position;  // outer position after the event
    PhysicalSize size;          // outer size after the event
};

class Window;
class Shell;
struct ShellState;

// Settles one page `invoke` exactly once, from any thread: the first
// resolve or reject counts, later ones are ignored. Copies share the call; if
// the last copy goes away unsettled, the page's promise is rejected with
// "command ended without a reply" instead of hanging.
class Responder {
public:
    void resolve(nlohmann::json value) const;
    // Resolves with one JSON value already written as compact text, handed
    // to the page as it stands (its objects keep their members' order).
    void resolve_json_text(std::string text) const;
    void reject(std::string message) const;
    bool settled() const;

    // A responder with no page behind it: the reply's envelope ({"ok":…} or
    // {"error":…}) goes to `sink` on the settling thread. For tests of
    // command handlers.
    static Responder to_sink(std::function<void(std::string envelope)> sink);

    struct Call;
    explicit Responder(std::shared_ptr<Call> call) : call_(std::move(call)) {}

private:
    std::shared_ptr<Call> call_;
};

// One page call: window.__PLX__.invoke(command, args).
struct Invocation {
    std::string command;
    nlohmann::json args;  // always an object; {} when the page sent none
    Responder responder;
    Window* window;       // the calling window (main thread only)
};

// Returns false for a name it does not serve; the page then gets
// "Command <name> not found".
using CommandHandler = std::function<bool(Invocation)>;

// A copyable, thread-safe handle on the shell for code off the main thread
// (the core's page events, the start-up checks). Once the shell is gone every
// call does nothing.
class PageHandle {
public:
    PageHandle() = default;

    // Delivers `event` to the page's listeners (window.__PLX__.listen).
    void emit(std::string_view event, const nlohmann::json& payload) const;
    // As emit, with the payload already written as one compact JSON text,
    // which the page receives as it stands.
    void emit_json_text(std::string_view event, std::string payload) const;
    // Raises an exit request with `code` (see Shell::set_exit_request_handler).
    void request_exit(int code) const;
    // Runs `task` on the main thread with the shell, if it still exists.
    void with_shell(std::function<void(Shell&)> task) const;

    explicit PageHandle(std::shared_ptr<ShellState> state) : state_(std::move(state)) {}

private:
    std::shared_ptr<ShellState> state_;
};

// The window labelled "main". All members run on the main thread only.
// Once the window is destroyed, native() is null, questions answer nothing
// (or false) and changes do nothing.
class Window {
public:
    const std::string& label() const { return label_; }
    GtkWindow* native() const { return window_; }

    void set_title(std::string_view title);
    std::string title() const;

    // Position and size of the whole window frame; nothing before the
    // window is realized.
    std::optional<PhysicalPosition> outer_position() const;
    std::optional<PhysicalSize> outer_size() const;
    // Size of the content area.
    std::optional<PhysicalSize> inner_size() const;
    int scale_factor() const;

    // Moves the frame's top-left corner to `position`.
    void set_position(PhysicalPosition position);
    // Sets the size of the content area.
    void set_size(PhysicalSize size);
    // Sets the size of the whole frame: the content area gets what the
    // frame's decorations leave of it as they are now.
    void set_outer_size(PhysicalSize size);

    bool is_minimized() const;
    bool is_maximized() const;
    void set_maximized(bool maximized);
    bool is_always_on_top() const { return always_on_top_; }
    void set_always_on_top(bool enabled);

    // A window created hidden (ShellConfig::visible false) stays so until shown.
    void show();
    bool is_visible() const;
    // Out of the minimized state.
    void unminimize();
    // Raises the window and gives it the keyboard focus.
    void focus();
    // Keeps the window off the taskbar and the pager.
    void set_skip_taskbar(bool skip);
    bool skips_taskbar() const;

    std::vector<Monitor> monitors() const;

    // Asks the window to close, as the user's close button does.
    void close();

    // Called on the main thread for every move, resize and close request.
    void add_event_callback(std::function<void(Window&, const WindowEvent&)> callback);
    // Decides a close request after the event callbacks ran: true lets the
    // window close (the default), false keeps it open.
    void set_close_request_handler(std::function<bool(Window&)> handler);

private:
    friend class Shell;
    friend struct ShellState;
    Window(GtkWindow* window, std::string label) : window_(window), label_(std::move(label)) {}
    void deliver(WindowEventKind kind);
    bool configure();

    GtkWindow* window_;
    std::string label_;
    bool always_on_top_ = false;
    std::optional<PhysicalPosition> last_position_;
    std::optional<PhysicalSize> last_size_;
    std::vector<std::function<void(Window&, const WindowEvent&)>> callbacks_;
    std::function<bool(Window&)> close_handler_;
};

struct ShellConfig {
    std::string title = "Plenicast";
    PhysicalSize initial_size{1200, 800};  // logical pixels at creation
    const PageAssets* page = nullptr;      // the compiled-in page
    std::string start_page = "index.html";
    // Loads this origin (a local development server) instead of the
    // compiled-in page, e.g. "http://localhost:5174".
    std::string development_url;
    bool developer_tools = false;
    // False leaves the window frame and title bar to the page.
    bool decorated = true;
    // False creates the window hidden: run() loads the page without showing
    // it, and Window::show() brings it up later.
    bool visible = true;
    // Injected into the top frame after the bridge script, before the page's
    // own scripts run; for the program's tests, which use it to make the
    // page meet answers the program never gives. Empty: nothing.
    std::string test_script;
};

// The window shell: one main window with a web view showing the page, the
// page bridge, and the GTK main loop. Create it and run it on the main
// thread; everything except PageHandle is main-thread only.
class Shell {
public:
    static std::expected<std::unique_ptr<Shell>, std::string> create(ShellConfig config);
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    Window& main_window();
    PageHandle handle() const;

    void set_command_handler(CommandHandler handler);
    // Runs once inside run(), on the main thread, after the window exists and
    // before it is shown or delivers any event.
    void set_setup_callback(std::function<void(Shell&)> callback);
    // Decides each exit request (the main window was destroyed, or
    // request_exit was called): return true to keep the loop running (the
    // caller ends the process itself), false to let run() return the code.
    void set_exit_request_handler(std::function<bool(int code)> handler);

    // Shows the window, loads the page and runs the main loop until an exit
    // request is let through; returns its exit code.
    int run();
    // Raises an exit request (main thread; other threads use PageHandle).
    void request_exit(int code);

    // Delivers an event to the page (main thread; other threads use PageHandle).
    void emit(std::string_view event, const nlohmann::json& payload);
    void emit_json_text(std::string_view event, std::string payload);

private:
    Shell() = default;
    friend struct ShellState;
    std::shared_ptr<ShellState> state_;
};

// Sets the environment that the web process reads when a shell starts it
// (script heap sizing). Changing the environment races with other threads
// reading it, so a program calls this first, before it starts any thread.
void prepare_web_process_environment();

// The script the shell injects into the page before any of its own scripts.
// It defines window.__PLX__:
//   invoke(command: string, args?: object): Promise<unknown>
//       resolves with the command's JSON result, rejects with its error text
//   listen(event: string, callback: (payload: unknown, event: string) => void): () => void
//       returns the function that removes the listener
std::string_view bridge_script();

}  // namespace plx::platform::shell
