// scribola: the recorder. Links to the host's plugin messaging over the
// WebSocket endpoint of PLX_WEBSOCKET_URL, records comment batches into
// session files and shows its page in a window of its own.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/thread_pool.hpp>

#include "log_target.hpp"
#include "plx/logging/console_consumer.hpp"
#include "plx/logging/log.hpp"
#include "plx/platform/os/close_signals.hpp"
#include "plx/platform/os/read_file.hpp"
#include "plx/platform/os/termination.hpp"
#include "plx/platform/shell/page_assets.hpp"
#include "plx/platform/shell/shell.hpp"
#include "plx/scribola/commands.hpp"
#include "plx/scribola/link/host_url.hpp"
#include "plx/scribola/recording/image_capture.hpp"
#include "plx/scribola/link/log_forward.hpp"
#include "plx/scribola/recording/plugin_config.hpp"
#include "plx/scribola/recording/recording.hpp"
#include "plx/scribola/shell_app_handle.hpp"

namespace scribola = plx::scribola;
namespace shell = plx::platform::shell;

namespace {

constexpr int kStartFailure = 101;
// How long the end may spend writing what waits and stopping the session: a
// flush stuck on the disk or a lock must not keep the process for good.
constexpr std::chrono::seconds kFinishLimit{10};

plx::log::Level console_level() {
  const char* text = std::getenv("PLX_LOG");
  const std::string_view level = text != nullptr ? text : "";
  for (auto candidate : {plx::log::Level::trace, plx::log::Level::debug, plx::log::Level::info, plx::log::Level::warn,
                         plx::log::Level::error}) {
    if (level == plx::log::level_name(candidate)) return candidate;
  }
  return plx::log::Level::info;
}

// The recording settings into the state; the setup callback waits for the
// cells' locks, which nobody holds this early.
void apply_plugin_config(scribola::AppState& state, const scribola::PluginConfig& config) {
  state.recorder.with([&](scribola::Recorder& r) { r.set_record_mode(config.record_mode); });
  state.save_images = config.save_images;
  state.excluded_connections.set(config.excluded_connections);
}

// Only builds made for tests may fetch images from this machine itself.
bool images_from_loopback() {
#ifdef PLX_APP_TEST_HOOKS
  const char* value = std::getenv("PLX_TEST_IMAGES_FROM_LOOPBACK");
  return value != nullptr && std::string_view(value) == "1";
#else
  return false;
#endif
}

// Only builds made for tests run a script of the test's own in the page, as
// the host does, so that a test can use the page's commands.
std::string test_page_script() {
#ifdef PLX_APP_TEST_HOOKS
  const char* path = std::getenv("PLX_TEST_PAGE_SCRIPT");
  if (path == nullptr || *path == '\0') return "";
  return plx::platform::os::read_file(path).value_or("");
#else
  return "";
#endif
}

}  // namespace

int main() {
  shell::prepare_web_process_environment();
  // SIGTERM, SIGINT and SIGHUP close the window (below), so that the end
  // stops the session; until then they wait.
  const bool signals_taken = plx::platform::os::install_close_signals();
  const scribola::HostUrlChoice host = scribola::choose_host_url(std::getenv("PLX_WEBSOCKET_URL"));
  const bool started_as_plugin = host.started_as_plugin;

  auto log_sender = std::make_shared<scribola::LogSenderCell>();
  auto forward = std::make_shared<scribola::LogForwardLayer>(log_sender);
  (void)plx::log::install(std::make_shared<scribola::RecorderLogConsumer>(
                              std::make_shared<plx::log::ConsoleConsumer>(stdout), console_level(), forward),
                          plx::log::Filter{plx::log::Level::trace});

  auto state = std::make_shared<scribola::AppState>(host.url, log_sender);
  state->http_client =
      std::make_shared<plx::platform::http::HttpClient>(scribola::image_client_options(images_from_loopback()));
  boost::asio::thread_pool runtime(4);
  boost::asio::thread_pool message_handlers(4);
  // The link's reader, writer and session hand work to one another on every
  // frame; on one thread of their own those hand-offs wake no other thread.
  boost::asio::thread_pool link_thread(1);

  shell::ShellConfig config;
  config.title = "Scribola";
  config.initial_size = {600, 500};
  config.page = &shell::embedded_page();
  config.visible = false;
  config.test_script = test_page_script();
  auto created = shell::Shell::create(std::move(config));
  if (!created) {
    std::fprintf(stderr, "Scribola を起動できませんでした: %s\n", created.error().c_str());
    return kStartFailure;
  }
  auto& app_shell = **created;
  scribola::LinkContext context{state, std::make_shared<scribola::ShellAppHandle>(app_shell.handle()),
                                runtime.get_executor(), {}};
  // One strand: handlers start in the order the messages came, so batches are recorded in order.
  context.handlers = boost::asio::make_strand(message_handlers);
  context.preparers = message_handlers.get_executor();
  context.link = link_thread.get_executor();
  app_shell.set_command_handler(
      [context](shell::Invocation call) { return scribola::dispatch_plugin_command(context, std::move(call)); });
  app_shell.set_setup_callback([context, started_as_plugin, signals_taken](shell::Shell& sh) {
    if (!signals_taken)
      PLX_WARN(scribola::kLogTarget, "Failed to take over SIGTERM, SIGINT and SIGHUP; they end the process at once");
    // The window exists now (hidden or not), so its close can be asked for.
    plx::platform::os::set_close_signal_listener([handle = sh.handle()](int signal) {
      PLX_INFO(scribola::kLogTarget, "Signal received; closing the main window",
               plx::log::field("signal", plx::platform::os::signal_name(signal)));
      handle.with_shell([](shell::Shell& s) { s.main_window().close(); });
    });
    if (started_as_plugin) sh.main_window().set_skip_taskbar(true);
    else sh.main_window().show();
    apply_plugin_config(*context.state, scribola::load_plugin_config(scribola::plugin_config_path()));
    scribola::start_supervisor(context);
    boost::asio::co_spawn(context.runtime, scribola::run_flush_tick(context), boost::asio::detached);
  });
  const int code = app_shell.run();
  // The window is gone: what waits is written and the session stopped, within
  // the limit. Nothing else is cleaned up: the link's tasks are left to the
  // end of the process.
  if (!plx::platform::os::run_with_limit([state = context.state] { scribola::finish_recording(*state); },
                                         kFinishLimit))
    PLX_WARN(scribola::kLogTarget, "録画セッションの停止が時間内に終わらないまま終了します",
             plx::log::field("limit_ms", std::chrono::milliseconds(kFinishLimit).count()));
  std::fflush(stdout);
  std::_Exit(code);
}
