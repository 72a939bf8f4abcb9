/*
 * Builds the main window, connects it to the page, the core and the settings folder, and runs its
 * event loop. Commands from the page go through `handle_invocation` to `dispatch_command`, and
 * each answer returns through the invocation's responder. Moves and resizes reach the core through
 * a coalescer that sends from the thread pool, while a close request writes the geometry to
 * core.json. `run_window` registers the handlers before it enters the loop, and `setup` restores
 * the saved geometry before it listens for window events.
 */
#include "window.hpp"

#include <chrono>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include <plx/logging/log.hpp>
#include <plx/platform/os/close_signals.hpp>
#include <plx/platform/shell/shell.hpp>

#include "plx/app/commands/commands.hpp"
#include "plx/app/logs/panic.hpp"
#include "plx/app/updates/startup_checks.hpp"
#include "plx/app/version.hpp"
#include "plx/app/window/window_state.hpp"

namespace plx::app {

namespace asio = boost::asio;
namespace shell = platform::shell;

namespace {

// The main window of the shell as the window state sees it.
class ShellGeometryWindow final : public GeometryWindow {
 public:
  explicit ShellGeometryWindow(shell::Window* window) : window_(window) {}

  // Each getter gives no value once the window is gone, so callers can tell "unknown" from false
  // or zero. `build_main_window_state` reads an unknown flag as false, but gives up without a
  // position or size.
  std::optional<bool> minimized() const override { return live() ? std::optional(window_->is_minimized()) : std::nullopt; }
  std::optional<bool> maximized() const override { return live() ? std::optional(window_->is_maximized()) : std::nullopt; }
  std::optional<bool> always_on_top() const override {
    return live() ? std::optional(window_->is_always_on_top()) : std::nullopt;
  }
  std::optional<std::pair<std::int32_t, std::int32_t>> outer_position() const override {
    auto p = live() ? window_->outer_position() : std::nullopt;
    if (!p) return std::nullopt;
    return std::pair<std::int32_t, std::int32_t>{p->x, p->y};
  }
  std::optional<std::pair<std::uint32_t, std::uint32_t>> outer_size() const override {
    auto s = live() ? window_->outer_size() : std::nullopt;
    if (!s) return std::nullopt;
    // A negative size becomes 0 before the cast; cast directly, -1 would turn into 4294967295.
    return std::pair<std::uint32_t, std::uint32_t>{static_cast<std::uint32_t>(std::max(0, s->width)),
                                                   static_cast<std::uint32_t>(std::max(0, s->height))};
  }
  std::optional<std::vector<ScreenRect>> monitors() const override {
    // `restore_window_state` treats no value like an empty list: it then applies the saved
    // rectangle without checking that it is reachable.
    if (!live()) return std::nullopt;
    std::vector<ScreenRect> out;
    for (const auto& m : window_->monitors()) {
      out.push_back({m.position.x, m.position.y, static_cast<std::uint32_t>(std::max(0, m.size.width)),
                     static_cast<std::uint32_t>(std::max(0, m.size.height))});
    }
    return out;
  }

  std::expected<void, std::string> set_always_on_top(bool enabled) override {
    if (!live()) return std::unexpected(std::string("the window is gone"));
    window_->set_always_on_top(enabled);
    return {};
  }
  void maximize() override {
    if (live()) window_->set_maximized(true);
  }
  void set_outer_size(std::uint32_t width, std::uint32_t height) override {
    if (live()) window_->set_outer_size({clamp(width), clamp(height)});
  }
  void set_outer_position(std::int32_t x, std::int32_t y) override {
    if (live()) window_->set_position({x, y});
  }

 private:
  // Checked before each use of the window, because the `shell::Window` object can be there while
  // its native window is not.
  bool live() const { return window_ != nullptr && window_->native() != nullptr; }
  // Keeps sizes within a positive int. A width of 4294967295 from core.json would otherwise become
  // -1; here it becomes 1073741824.
  static int clamp(std::uint32_t v) { return static_cast<int>(std::min<std::uint32_t>(v, 1u << 30)); }
  // Not owned; the window must outlive this adapter unless the pointer is null.
  shell::Window* window_;
};

class ShellPageSink final : public PageSink {
 public:
  explicit ShellPageSink(shell::PageHandle handle) : handle_(std::move(handle)) {}
  void emit(std::string_view event, const PageJson& payload) override {
    // An answer already written as JSON text is handed on in that form; otherwise its value form
    // is sent.
    if (payload.is_written()) return handle_.emit_json_text(event, payload.text());
    handle_.emit(event, payload.value_form());
  }
  void request_exit(int code) override { handle_.request_exit(code); }

 private:
  shell::PageHandle handle_;
};

class ShellCommandWindow final : public CommandWindow {
 public:
  explicit ShellCommandWindow(shell::Window* window) : window_(window) {}
  std::expected<void, std::string> set_always_on_top(bool enabled) override {
    return window_.set_always_on_top(enabled);
  }
  std::optional<MainWindowState> state() const override { return build_main_window_state(window_); }

 private:
  ShellGeometryWindow window_;
};

bool handle_invocation(const std::shared_ptr<const CommandHost>& host, shell::Invocation invocation) {
  ShellCommandWindow window(invocation.window);  // used by synchronous commands only, before this returns
  // The callback holds its own copy of the responder, so it can answer after this function has
  // returned. `&window` has no such lifetime and must not be kept.
  CommandCall call{std::move(invocation.command), std::move(invocation.args),
                   [responder = invocation.responder](CommandResult result) {
                     if (!result) return responder.reject(std::move(result.error()));
                     const PageJson& answer = *result;
                     if (answer.is_written()) return responder.resolve_json_text(answer.text());
                     responder.resolve(answer.value_form());
                   },
                   &window};
  return dispatch_command(host, std::move(call));
}

void setup(shell::Shell& shell, const WindowStart& start, const std::shared_ptr<PageSink>& page,
           const asio::any_io_executor& pool) {
  shell::Window& window = shell.main_window();
  window.set_title(window_title);
  PLX_DEBUG(main_target, "Window title set", log::field("title", window_title));
  ShellGeometryWindow geometry(&window);
  restore_window_state(geometry, start.settings_dir);
  PLX_DEBUG(main_target, "Window state restore attempted", log::field("settings_dir", start.settings_dir.string()));

  auto core = start.app_state.core;
  // Gives the core a first state without waiting for an event; a minimized window has none to
  // give.
  if (auto state = build_main_window_state(geometry)) core->post_window_state(*state);

  // Moves to x = 10, 20 and 30 within one delay cause one send, carrying 30: the first starts the
  // timer and the others replace the pending state.
  auto coalescer = WindowStateCoalescer::create(
      [core](const MainWindowState& state) { core->post_window_state(state); },
      [pool](std::chrono::milliseconds delay, std::function<void()> task) {
        // The handler shares ownership of its timer. Without that, the timer would be destroyed on
        // return from this lambda, which cancels the wait and runs the task early, since the error
        // code is ignored.
        auto timer = std::make_shared<asio::steady_timer>(pool, delay);
        timer->async_wait([timer, task = std::move(task)](const boost::system::error_code&) { task(); });
      });
  // Captures copies, not `start`, because the callback stays in use after `setup` returns. It also
  // keeps the coalescer alive between events.
  window.add_event_callback([coalescer, settings_dir = start.settings_dir, lock = start.core_json_lock](
                                shell::Window& w, const shell::WindowEvent& event) {
    const ShellGeometryWindow geometry(&w);
    switch (event.kind) {
      case shell::WindowEventKind::moved:
      case shell::WindowEventKind::resized:
        // A minimized window yields no state, so the last state from before stays the one to be
        // sent.
        if (auto state = build_main_window_state(geometry)) coalescer->update(*state);
        break;
      case shell::WindowEventKind::close_requested:
        // Written while the window can still be asked for its geometry. When maximized, only the
        // flag changes and the earlier rectangle stays in the file.
        save_window_state(geometry, settings_dir, *lock);
        break;
    }
  });

  platform::os::set_close_signal_listener(close_on_signal([handle = shell.handle()] {
    handle.with_shell([](shell::Shell& s) { s.main_window().close(); });
  }));

  // The page is in the slot before the startup check thread begins.
  start.page_slot->put(page);
  PLX_DEBUG(main_target, "Window shell handle stored for the core");
  start_startup_check_thread({page, start.settings_dir, start.plugins_dir, start.plugins_loaded,
                              start.app_state.pending_core_update, start.hooks.registry,
                              start.app_state.page_listening});
}

}  // namespace

int run_window(WindowStart start) {
  if (const auto& file = start.hooks.window_after_file; !file.empty()) {
    PLX_INFO(main_target, "The window waits for a file to exist", log::field("path", file.string()));
    // With an error code, a failed lookup counts as "not there yet" and the wait goes on instead
    // of throwing. The wait has no time limit.
    std::error_code ec;
    while (!std::filesystem::exists(file, ec)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  shell::ShellConfig config;
  config.page = &shell::embedded_page();
  config.decorated = false;  // the page draws its own title bar
  if (!start.hooks.page_url.empty()) config.development_url = start.hooks.page_url;
  config.test_script = start.hooks.page_script;
  auto created = shell::Shell::create(std::move(config));
  if (!created) panic("Failed to build the window shell application", created.error());
  // Refers into `created`, which must stay in this frame until the loop ends. The pool is declared
  // later and so destroyed first: its threads are joined while the shell still exists.
  shell::Shell& shell = **created;

  // The command pool; it also runs the delayed window-state sends.
  asio::thread_pool pool(4);
  auto page = std::make_shared<ShellPageSink>(shell.handle());
  auto host = std::make_shared<const CommandHost>(
      CommandHost{start.app_state, start.settings_dir, page, pool.get_executor(), start.core_json_lock,
                  start.plugins_dir, start.hooks.registry});
  // Update folders of earlier runs that no host or helper holds any more.
  asio::post(pool, [] { remove_abandoned_update_folders(); });

  shell.set_command_handler([host](shell::Invocation invocation) { return handle_invocation(host, std::move(invocation)); });
  // `start` can be captured by reference because it is this function's own parameter and lives
  // until `run` has returned.
  shell.set_setup_callback([&start, page, executor = asio::any_io_executor(pool.get_executor())](shell::Shell& s) {
    setup(s, start, page, executor);
  });
  // The requested exit code is ignored here; the exit controller alone decides the answer.
  shell.set_exit_request_handler([exit = start.exit](int) { return exit->on_exit_request(); });
  return shell.run();
}

}  // namespace plx::app
