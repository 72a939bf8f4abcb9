/*
 * Runs the application window: a GTK window holding one WebKit view, joined to native code by the
 * script bridge. Commands from the page arrive in on_script_message and are answered through a
 * Responder, while events go back as evaluated scripts. Window, PageHandle and the signal handlers
 * work on one shared ShellState, whose shell, view and widget pointers are cleared as those
 * objects go away. Shell::create builds everything on the thread that becomes the main thread,
 * handlers are set next, and run then loads the page and enters the loop.
 */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <filesystem>

#include <fmt/format.h>

#include <plx/common/utf8.hpp>

#include "plx/platform/shell/main_thread.hpp"
#include "plx/platform/shell/opener.hpp"
#include "shell_state.hpp"

namespace plx::platform::shell {

// ---------------------------------------------------------------- replies

namespace {

// Compact output; invalid UTF-8 is replaced, since the library's default handler would throw on
// it.
std::string dump(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string error_envelope(std::string_view message) {
    return dump(nlohmann::json{{"error", std::string(message)}});
}

// Written text as the page may take it: bytes that are no UTF-8 become
// U+FFFD, as the value form's writer replaces them. JSON's own characters
// are ASCII, so the text stays the same JSON.
std::string valid_utf8(std::string text) {
    common::make_valid_utf8(text);
    return text;
}

}  // namespace

// One pending answer, shared by all copies of a Responder. The first settle wins, and when the
// last copy goes away unanswered the destructor sends an error, so the page's promise does not
// stay open.
struct Responder::Call {
    // Takes a reference on both objects, because the answer may come long after the signal handler
    // has returned. The destructor gives them back.
    Call(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
    explicit Call(std::function<void(std::string)> s) : reply(nullptr), context(nullptr), sink(std::move(s)) {}

    ~Call() {
        // exchange returns the previous value, so this is true just when nothing has answered
        // before.
        const bool unanswered = !settled.exchange(true);
        if (sink) {
            if (unanswered) sink(error_envelope("command ended without a reply"));
            return;
        }
        // The object is gone by the time a posted task runs, so the pointers are captured by value
        // and not through this. The references are released on the main thread, whichever thread
        // dropped the last copy.
        run_on_main([reply = reply, context = context, unanswered] {
            if (unanswered) send(reply, context, error_envelope("command ended without a reply"));
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        });
    }

    // Must run on the main thread, because it touches WebKit objects; both callers go through
    // run_on_main.
    static void send(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& text) {
        JSCValue* value = jsc_value_new_string(context, text.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
    }

    // Later answers to the same call are silently dropped.
    static void settle(const std::shared_ptr<Call>& call, std::string text) {
        if (!call || call->settled.exchange(true)) return;
        if (call->sink) return call->sink(std::move(text));
        // Capturing the call keeps the reply and context referenced until the text has been sent.
        run_on_main([call, text = std::move(text)] { send(call->reply, call->context, text); });
    }

    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::function<void(std::string)> sink;  // set only for a responder without a page
    // Atomic because answers may race from several threads; the exchange lets exactly one through.
    std::atomic<bool> settled{false};
};

// The sink receives the envelope directly on whichever thread answers, without a hop to the main
// thread.
Responder Responder::to_sink(std::function<void(std::string envelope)> sink) {
    return Responder(std::make_shared<Call>(std::move(sink)));
}

void Responder::resolve(nlohmann::json value) const {
    Call::settle(call_, dump(nlohmann::json{{"ok", std::move(value)}}));
}

// The text must already be valid JSON, since it is pasted in unparsed: [1,2] becomes {"ok":[1,2]}.
// This spares building a value tree for large answers.
void Responder::resolve_json_text(std::string text) const {
    Call::settle(call_, "{\"ok\":" + valid_utf8(std::move(text)) + "}");
}

void Responder::reject(std::string message) const { Call::settle(call_, error_envelope(message)); }

// A responder without a call behind it reports false.
bool Responder::settled() const { return call_ && call_->settled.load(); }

// ---------------------------------------------------------------- page handle

namespace {

// `payload` is JSON text; every JSON text is a script expression of the same value.
std::string dispatch_script_of_text(std::string_view event, std::string_view payload) {
    // Event "saved" with payload 3 gives window.__PLX__&&window.__PLX__.__dispatch("saved",3);.
    // The name is written as a JSON string so quotes in it are escaped, and the guard skips
    // documents that lack the bridge.
    return fmt::format("window.__PLX__&&window.__PLX__.__dispatch({},{});", dump(std::string(event)), payload);
}

std::string dispatch_script(std::string_view event, const nlohmann::json& payload) {
    return dispatch_script_of_text(event, dump(payload));
}

// Runs on the main thread. Events are dropped once the shell or the view is gone; no result is
// collected.
void evaluate(ShellState& state, const std::string& script) {
    if (state.shell == nullptr || state.view == nullptr) return;
    webkit_web_view_evaluate_javascript(state.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

void PageHandle::emit(std::string_view event, const nlohmann::json& payload) const {
    if (!state_) return;
    // The script is built on the calling thread, so the payload reference need not outlive this
    // call. The captured state stays alive until the task has run.
    run_on_main([state = state_, script = dispatch_script(event, payload)] { evaluate(*state, script); });
}

void PageHandle::emit_json_text(std::string_view event, std::string payload) const {
    if (!state_) return;
    run_on_main([state = state_, script = dispatch_script_of_text(event, valid_utf8(std::move(payload)))] {
        evaluate(*state, script);
    });
}

void PageHandle::request_exit(int code) const {
    if (!state_) return;
    run_on_main([state = state_, code] {
        // Checked inside the task, because the shell may be destroyed between the post and the
        // run.
        if (state->shell) state->request_exit(code);
    });
}

// The task runs on the main thread, at once if called from there, and is dropped when the shell no
// longer exists.
void PageHandle::with_shell(std::function<void(Shell&)> task) const {
    if (!state_) return;
    run_on_main([state = state_, task = std::move(task)] {
        if (state->shell) task(*state->shell);
    });
}

// ---------------------------------------------------------------- window

void Window::set_title(std::string_view title) {
    if (window_) gtk_window_set_title(window_, std::string(title).c_str());
}

std::string Window::title() const {
    const char* t = window_ ? gtk_window_get_title(window_) : nullptr;
    return t ? t : "";
}

// At least 1, so callers can divide by it; also 1 after the window is destroyed.
int Window::scale_factor() const { return window_ ? std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_))) : 1; }

namespace {

// The window frame in physical pixels; nothing before the window is realized.
std::optional<GdkRectangle> physical_frame(GtkWindow* window, int scale) {
    GdkWindow* gdk = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
    if (gdk == nullptr) return std::nullopt;
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    // GDK reports logical units: at scale 2 a frame of 800 x 600 at (100, 50) becomes 1600 x 1200
    // at (200, 100).
    return GdkRectangle{frame.x * scale, frame.y * scale, frame.width * scale, frame.height * scale};
}

}  // namespace

std::optional<PhysicalPosition> Window::outer_position() const {
    const auto frame = physical_frame(window_, scale_factor());
    if (!frame) return std::nullopt;
    return PhysicalPosition{frame->x, frame->y};
}

std::optional<PhysicalSize> Window::outer_size() const {
    const auto frame = physical_frame(window_, scale_factor());
    if (!frame) return std::nullopt;
    return PhysicalSize{frame->width, frame->height};
}

// The size without the frame that the window manager draws, which outer_size includes.
std::optional<PhysicalSize> Window::inner_size() const {
    if (!window_ || !gtk_widget_get_realized(GTK_WIDGET(window_))) return std::nullopt;
    int width = 0, height = 0;
    gtk_window_get_size(window_, &width, &height);
    const int scale = scale_factor();
    return PhysicalSize{width * scale, height * scale};
}

void Window::set_position(PhysicalPosition position) {
    if (!window_) return;
    const int scale = scale_factor();
    // GTK takes logical units, so the division drops the remainder: 301 at scale 2 moves to 150,
    // which is physical 300.
    gtk_window_move(window_, position.x / scale, position.y / scale);
}

void Window::set_size(PhysicalSize size) {
    if (!window_) return;
    const int scale = scale_factor();
    // GTK needs a size of at least 1, while a physical width of 1 at scale 2 would divide to 0.
    gtk_window_resize(window_, std::max(1, size.width / scale), std::max(1, size.height / scale));
}

// Subtracts the frame's share, since GTK resizes the inner area. With outer 820 x 640 and inner
// 800 x 600, a request for 1020 x 840 sets 1000 x 800. Before the window is realized the frame is
// unknown and the size is used unchanged.
void Window::set_outer_size(PhysicalSize size) {
    const auto outer = outer_size();
    const auto inner = inner_size();
    if (outer && inner) {
        size.width -= std::max(0, outer->width - inner->width);
        size.height -= std::max(0, outer->height - inner->height);
    }
    set_size(size);
}

bool Window::is_minimized() const {
    // The state is read from the GDK window, which does not exist before realization; until then
    // the answer is false.
    GdkWindow* gdk = window_ ? gtk_widget_get_window(GTK_WIDGET(window_)) : nullptr;
    return gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

bool Window::is_maximized() const { return window_ && gtk_window_is_maximized(window_); }

void Window::set_maximized(bool maximized) {
    if (!window_) return;
    if (maximized) gtk_window_maximize(window_);
    else gtk_window_unmaximize(window_);
}

void Window::set_always_on_top(bool enabled) {
    if (!window_) return;
    gtk_window_set_keep_above(window_, enabled);
    // Remembered here because GTK takes this as a request to the window manager and offers no
    // getter for it.
    always_on_top_ = enabled;
}

void Window::show() {
    if (window_) gtk_widget_show(GTK_WIDGET(window_));
}

bool Window::is_visible() const { return window_ && gtk_widget_get_visible(GTK_WIDGET(window_)); }

void Window::unminimize() {
    if (window_) gtk_window_deiconify(window_);
}

void Window::focus() {
    if (window_) gtk_window_present(window_);
}

// Sets the pager hint along with the taskbar hint; skips_taskbar reads back the latter alone.
void Window::set_skip_taskbar(bool skip) {
    if (!window_) return;
    gtk_window_set_skip_taskbar_hint(window_, skip);
    gtk_window_set_skip_pager_hint(window_, skip);
}

bool Window::skips_taskbar() const { return window_ && gtk_window_get_skip_taskbar_hint(window_); }

std::vector<Monitor> Window::monitors() const {
    std::vector<Monitor> list;
    if (!window_) return list;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle area{};
        gdk_monitor_get_geometry(monitor, &area);
        // Each monitor's position and size are scaled by its own factor, not by that of the
        // window.
        const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
        const char* model = gdk_monitor_get_model(monitor);
        list.push_back({model ? model : "", {area.x * scale, area.y * scale},
                        {area.width * scale, area.height * scale}, scale});
    }
    return list;
}

// Acts like the user's close button: it leads to on_delete, so the close request handler can still
// refuse.
void Window::close() {
    if (window_) gtk_window_close(window_);
}

void Window::add_event_callback(std::function<void(Window&, const WindowEvent&)> callback) {
    callbacks_.push_back(std::move(callback));
}

void Window::set_close_request_handler(std::function<bool(Window&)> handler) { close_handler_ = std::move(handler); }

// Callbacks run in the order they were added. The event carries the outer geometry of this moment,
// or default values when there is no realized window.
void Window::deliver(WindowEventKind kind) {
    const WindowEvent event{kind, outer_position().value_or(PhysicalPosition{}), outer_size().value_or(PhysicalSize{})};
    for (auto& callback : callbacks_) callback(*this, event);
}

// Tells apart moves and resizes; returns whether anything changed.
bool Window::configure() {
    const auto position = outer_position();
    const auto size = outer_size();
    const bool moved = position && position != last_position_;
    const bool resized = size && size != last_size_;
    // Stored before the callbacks run, so a configure caused by one of them is compared with the
    // new geometry.
    last_position_ = position;
    last_size_ = size;
    if (moved) deliver(WindowEventKind::moved);
    if (resized) deliver(WindowEventKind::resized);
    return moved || resized;
}

// ---------------------------------------------------------------- state

bool ShellState::page_is_trusted() const {
    if (view == nullptr) return false;
    const char* uri = webkit_web_view_get_uri(view);
    return uri != nullptr && std::string_view(uri).starts_with(origin + "/");
}

void ShellState::window_configured() {
    if (!window) return;
    // configure() overwrites last_size_, so the old value is kept here to tell a resize from a
    // mere move.
    const auto size_before = window->last_size_;
    window->configure();
    // The page's title bar follows maximise and restore through this.
    if (window->last_size_ != size_before && shell) shell->emit("plugin:window|resized", nullptr);
}

// The callbacks hear of the request before the handler decides, so close_requested does not mean
// that the window will close. Without a handler it may.
bool ShellState::window_close_allowed() {
    if (!window) return true;
    window->deliver(WindowEventKind::close_requested);
    return !window->close_handler_ || window->close_handler_(*window);
}

// The widget and its view are going away, so the raw pointers to them are cleared. The Window
// object stays, and its methods check for the null pointer.
void ShellState::window_destroyed() {
    window_widget = nullptr;
    view = nullptr;
    if (window) window->window_ = nullptr;
}

// A handler that returns true has taken over the request and nothing else happens. Otherwise the
// code is stored and the loop ends; before the loop runs there is nothing to quit, so a flag tells
// run() not to enter it.
void ShellState::request_exit(int code) {
    if (exit_handler && exit_handler(code)) return;
    exit_code = code;
    if (loop_running) gtk_main_quit();
    else quit_requested = true;
}

namespace {

// Every command the page sends arrives here, on the main thread.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto& state = *static_cast<ShellState*>(data);
    // Created before any check, so that every way out of this function leaves the page with an
    // answer.
    Responder responder(std::make_shared<Responder::Call>(reply, jsc_value_get_context(value)));
    if (state.shell == nullptr || !state.page_is_trusted()) {
        responder.reject("this page may not call native commands");
        return TRUE;
    }
    if (!jsc_value_is_string(value)) {
        responder.reject("invalid bridge message");
        return TRUE;
    }
    char* text = jsc_value_to_string(value);
    // Parsing without exceptions gives a discarded value for bad text, which then fails the
    // is_object test.
    nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
    g_free(text);
    const auto command = message.is_object() ? message.find("command") : message.end();
    if (!message.is_object() || command == message.end() || !command->is_string()) {
        responder.reject("invalid bridge message");
        return TRUE;
    }
    // Absent and null arguments both become an empty object, so handlers see the same shape for
    // commands without arguments.
    nlohmann::json args = message.value("args", nlohmann::json::object());
    if (args.is_null()) args = nlohmann::json::object();

    // The invocation gets a copy of the responder; both share one call, so this function can still
    // reject after the invocation has been moved away.
    Invocation invocation{command->get<std::string>(), std::move(args), responder, state.window.get()};
    // Copied for the prefix test and error texts below, because the invocation is moved from.
    const std::string name = invocation.command;
    try {
        if (name.starts_with("plugin:")) {
            serve_shell_command(state, std::move(invocation));
            return TRUE;
        }
        // The handler returns false for a name it does not know. It may keep the responder and
        // answer later, even from another thread.
        const bool handled = state.handler && state.handler(std::move(invocation));
        if (!handled) responder.reject(fmt::format("Command {} not found", name));
    } catch (const std::exception& e) {
        // Exceptions are turned into rejections here, as they must not travel through the C frames
        // of GLib that called this function.
        responder.reject(e.what());
    } catch (...) {
        responder.reject(fmt::format("command {} failed", name));
    }
    return TRUE;
}

// Answers plx://app/... from the compiled-in page.
void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
    auto& state = *static_cast<ShellState*>(data);
    // Without an embedded page the lookup runs on an empty table and every address gives 404.
    static const PageAssets no_page{};
    const AssetResponse answer = serve_asset(state.config.page ? *state.config.page : no_page,
                                             webkit_uri_scheme_request_get_uri(request), state.config.start_page);
    // Copies the body, so the stream can be read after the answer has left scope.
    GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status),
                                          answer.status == 200 ? "OK" : answer.status == 404 ? "Not Found" : "Error");
    webkit_uri_scheme_response_set_content_type(response, answer.mime_type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    // WebKit holds its own references from here on; these drop the local ones.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// The page never navigates away from its own origin: a link the user
// follows to the web, to mail or to a phone number opens in the system's
// handler, everything else is refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // FALSE leaves other decisions, such as those about responses, to WebKit's default.
        return FALSE;
    }
    auto& state = *static_cast<ShellState*>(data);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string_view uri = raw ? raw : "";
    const bool own = uri == state.origin || uri.starts_with(state.origin + "/") || uri == "about:blank" ||
                     uri == "about:srcdoc";
    // A request for a new window goes on to the code below even for the page's own origin, so the
    // shell keeps its single view.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && own) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // Requires a user's action, so a script alone cannot launch outside programs. Whether or not
    // the link was opened, the view stays where it is.
    if (webkit_navigation_action_is_user_gesture(action) && is_openable_url(uri) && state.window) {
        (void)open_url(state.window->native(), uri);
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
    static_cast<ShellState*>(data)->window_configured();
    // FALSE lets GTK handle the event as well, which it needs for its own layout.
    return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    // TRUE keeps the window open.
    return static_cast<ShellState*>(data)->window_close_allowed() ? FALSE : TRUE;
}

void on_destroy(GtkWidget*, gpointer data) {
    auto& state = *static_cast<ShellState*>(data);
    // The pointers are cleared first, so an exit handler called below already sees the window as
    // gone. During ~Shell the shell pointer is null and no exit is requested.
    state.window_destroyed();
    if (state.shell) state.request_exit(0);
}

// Scripts run in the order they were added.
void add_document_start_script(WebKitUserContentManager* content, const std::string& script) {
    WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    // The content manager keeps its own reference to the script.
    webkit_user_script_unref(user_script);
}

// The page draws text and small images. Without a GPU, composited drawing
// runs the GL code in software: it costs the web process some 200 MiB more
// and longer frames than drawing without it.
bool gpu_present() {
    // A missing /dev/dri sets the error and gives an empty range instead of throwing, which means
    // no GPU. A node such as renderD128 counts as one.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
        if (entry.path().filename().string().starts_with("renderD")) return true;
    }
    return false;
}

std::string origin_of(const std::string& url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string::npos) return url;
    const auto path = url.find('/', scheme_end + 3);
    return path == std::string::npos ? url : url.substr(0, path);
}

}  // namespace

// ---------------------------------------------------------------- shell

void prepare_web_process_environment() {
    // The page holds a large live heap (a million comment rows are about
    // 250 MB); by default the script engine lets the heap grow to twice its
    // live size before it collects, which a long session pays for in resident
    // memory. A value the user set is kept.
    g_setenv("JSC_smallHeapGrowthFactor", "1.5", FALSE);
}

std::expected<std::unique_ptr<Shell>, std::string> Shell::create(ShellConfig config) {
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("cannot open the display"));
    // run_on_main compares against this thread, so it is recorded before any callback or handle
    // can exist.
    mark_main_thread();

    std::unique_ptr<Shell> shell(new Shell());
    // Shared with the PageHandles, which may outlive the shell. The state's pointer back to the
    // shell is a plain one and is cleared in ~Shell.
    auto state = std::make_shared<ShellState>();
    shell->state_ = state;
    state->shell = shell.get();
    state->config = std::move(config);
    state->origin = state->config.development_url.empty() ? std::string(page_origin)
                                                           : origin_of(state->config.development_url);

    state->context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(state->context, std::string(page_scheme).c_str(), on_page_request,
                                           state.get(), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(state->context);
    // Treats the custom scheme as a secure origin, as for https, and the next line lets it take
    // part in CORS requests.
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(page_scheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(page_scheme).c_str());

    state->content = webkit_user_content_manager_new();
    // Added first, so window.__PLX__ already exists when a configured test script runs.
    add_document_start_script(state->content, std::string(bridge_script()));
    if (!state->config.test_script.empty()) add_document_start_script(state->content, state->config.test_script);
    g_signal_connect(state->content, "script-message-with-reply-received::plx", G_CALLBACK(on_script_message),
                     state.get());
    // Registered after the signal is connected, so no message can arrive without a receiver. The
    // name must match the signal detail above and the channel used in the bridge script.
    webkit_user_content_manager_register_script_message_handler_with_reply(state->content, "plx", nullptr);

    // Both properties can be set only at construction, hence g_object_new in place of the plain
    // constructor function.
    state->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", state->context,
                                               "user-content-manager", state->content, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(state->view);
    webkit_settings_set_enable_developer_extras(settings, state->config.developer_tools);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_hardware_acceleration_policy(settings, gpu_present() ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                                             : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(state->view, "decide-policy", G_CALLBACK(on_decide_policy), state.get());

    state->window_widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* gtk_window = GTK_WINDOW(state->window_widget);
    gtk_window_set_title(gtk_window, state->config.title.c_str());
    gtk_window_set_decorated(gtk_window, state->config.decorated ? TRUE : FALSE);
    gtk_window_set_default_size(gtk_window, state->config.initial_size.width, state->config.initial_size.height);
    // The container takes the view's floating reference, so the view ends with the window.
    gtk_container_add(GTK_CONTAINER(state->window_widget), GTK_WIDGET(state->view));
    // In place before the signals are connected, because their handlers reach for state->window.
    state->window.reset(new Window(gtk_window, "main"));
    g_signal_connect(state->window_widget, "configure-event", G_CALLBACK(on_configure), state.get());
    g_signal_connect(state->window_widget, "delete-event", G_CALLBACK(on_delete), state.get());
    g_signal_connect(state->window_widget, "destroy", G_CALLBACK(on_destroy), state.get());
    return shell;
}

Shell::~Shell() {
    // Cleared first, so signal handlers and posted tasks that run during the teardown find no
    // shell and do nothing with it.
    state_->shell = nullptr;
    // Runs on_destroy, which clears the state's pointers through window_destroyed.
    if (state_->window_widget) gtk_widget_destroy(state_->window_widget);
    state_->window_widget = nullptr;
    state_->view = nullptr;
    if (state_->content) {
        // The handler was connected with a bare state pointer, so it is cut off before this
        // reference is dropped, in case WebKit still holds the manager.
        g_signal_handlers_disconnect_by_data(state_->content, state_.get());
        g_object_unref(state_->content);
    }
    if (state_->context) g_object_unref(state_->context);
    state_->content = nullptr;
    state_->context = nullptr;
    // Let WebKit and GTK finish what the teardown queued.
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

// Remains valid after the user closes the window; its methods then do nothing or return empty
// values.
Window& Shell::main_window() { return *state_->window; }

PageHandle Shell::handle() const { return PageHandle(state_); }

void Shell::set_command_handler(CommandHandler handler) { state_->handler = std::move(handler); }

void Shell::set_setup_callback(std::function<void(Shell&)> callback) { state_->setup = std::move(callback); }

void Shell::set_exit_request_handler(std::function<bool(int)> handler) { state_->exit_handler = std::move(handler); }

void Shell::request_exit(int code) { state_->request_exit(code); }

// Evaluates directly, without posting, so it is for the main thread; other threads use a
// PageHandle.
void Shell::emit(std::string_view event, const nlohmann::json& payload) {
    evaluate(*state_, dispatch_script(event, payload));
}

void Shell::emit_json_text(std::string_view event, std::string payload) {
    evaluate(*state_, dispatch_script_of_text(event, valid_utf8(std::move(payload))));
}

int Shell::run() {
    auto state = state_;  // keeps the state while callbacks run
    if (state->window_widget) {
        // Realized before setup, so the callback can already read the window's geometry and move
        // or resize it, while nothing is shown or loaded yet.
        gtk_widget_realize(state->window_widget);
        if (state->setup) state->setup(*this);
    }
    // Tested again, because the setup callback may have destroyed the window.
    if (state->window_widget) {
        // For a window that starts hidden just the contents are marked visible, so a later
        // Window::show() brings up a complete window.
        if (state->config.visible) gtk_widget_show_all(state->window_widget);
        else gtk_widget_show_all(gtk_bin_get_child(GTK_BIN(state->window_widget)));
        const std::string start = state->config.development_url.empty()
                                      ? std::string(page_origin) + "/" + state->config.start_page
                                      : state->config.development_url;
        webkit_web_view_load_uri(state->view, start.c_str());
    }
    // An exit requested during setup skips the loop, as gtk_main_quit would have had no loop to
    // end.
    if (!state->quit_requested) {
        state->loop_running = true;
        gtk_main();
        state->loop_running = false;
    }
    // Reset so that the request does not carry over into another run.
    state->quit_requested = false;
    return state->exit_code;
}

}  // namespace plx::platform::shell
