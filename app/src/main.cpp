// The Plenicast program: start-up on the main thread, up to the window
// shell's event loop. The process normally ends through the exit thread.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include <plx/logging/console_consumer.hpp>
#include <plx/logging/log.hpp>
#include <plx/platform/os/close_signals.hpp>
#include <plx/platform/os/crash_filter.hpp>
#include <plx/platform/os/folders.hpp>
#include <plx/platform/os/message_box.hpp>
#include <plx/platform/os/read_file.hpp>
#include <plx/platform/os/single_instance.hpp>
#include <plx/platform/os/startup_files.hpp>
#include <plx/platform/os/termination.hpp>
#include <plx/platform/shell/shell.hpp>

#include "plx/app/migration/legacy_migration.hpp"
#include "plx/app/startup/lifecycle.hpp"
#include "plx/app/logs/log_writer.hpp"
#include "plx/app/logs/panic.hpp"
#include "plx/app/migration/user_key_migration.hpp"
#include "plx/app/settings/settings_files.hpp"
#include "plx/app/version.hpp"
#include "window/window.hpp"

namespace fs = std::filesystem;
namespace os = plx::platform::os;
using namespace plx::app;

namespace {

constexpr std::string_view already_running_caption = "Plenicast";
constexpr std::string_view already_running_text =
    "Plenicast は既に起動しています。\n\n"
    "タスクバーまたはタスクマネージャーで起動中のウィンドウを確認してください。";
constexpr std::string_view write_restricted_caption = "Plenicast - 起動エラー";

std::string write_restricted_text(const fs::path& folder) {
  return fmt::format(
      "アプリケーションが書き込み制限のあるフォルダーに配置されています。\n\nフォルダー: {}\n\n"
      "デスクトップや「ドキュメント」など書き込みが可能なフォルダーへ移動してから再起動してください。",
      folder.string());
}

void create_folder(const fs::path& folder, std::string_view failure) {
  // With the error_code overload a failure comes back in ec instead of being thrown, so it ends in
  // panic with the caller's own text and the system's reason. A folder that is already there is no
  // error, so a repeated start passes.
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) panic(failure, ec.message());
}

// Sorts the test settings by where they go: what the actor thread needs is returned, what the
// window needs is written into window_hooks. Without PLX_APP_TEST_HOOKS both stay at their
// defaults.
TestBehaviour test_behaviour([[maybe_unused]] WindowTestHooks& window_hooks) {
  TestBehaviour behaviour;
#ifdef PLX_APP_TEST_HOOKS
  // Read only by builds made for the program's own tests.
  auto env = [](const char* name) {
    // getenv gives null for an unset variable, which must not reach string_view, so unset and
    // empty look the same to the code below. The view does not own its text, which is why values
    // that are kept are copied into strings or paths.
    const char* value = std::getenv(name);
    return std::string_view(value != nullptr ? value : "");
  };
  behaviour.crash_on_actor_thread = env("PLX_TEST_CRASH") == "actor_thread";
  behaviour.panic_on_actor_thread = env("PLX_TEST_CRASH") == "actor_panic";
  behaviour.log_upload_base_url = std::string(env("PLX_TEST_LOG_UPLOAD_URL"));
  behaviour.log_upload_ca_file = std::string(env("PLX_TEST_LOG_UPLOAD_CA_FILE"));
  if (const auto registry = env("PLX_TEST_REGISTRY_URL"); !registry.empty()) {
    window_hooks.registry.base_url = std::string(registry);
    if (const auto ca = env("PLX_TEST_REGISTRY_CA_FILE"); !ca.empty()) window_hooks.registry.ca_file = fs::path(ca);
  }
  window_hooks.page_url = std::string(env("PLX_TEST_PAGE_URL"));
  window_hooks.window_after_file = fs::path(env("PLX_TEST_WINDOW_AFTER_FILE"));
  if (const auto script = env("PLX_TEST_PAGE_SCRIPT"); !script.empty()) {
    auto text = os::read_file(fs::path(script));
    if (!text) panic("Failed to read PLX_TEST_PAGE_SCRIPT", script);
    window_hooks.page_script = std::move(*text);
  }
#endif
  return behaviour;
}

// Returns for the two early refusals: 0 when another instance runs, 1 when the folder is not
// writable. Otherwise it goes on to the event loop and ends the process itself. A step it cannot
// do without panics, and an exception goes to main().
int start() {
  // 1. The installation folder.
  auto exe_dir_result = os::executable_dir();
  if (!exe_dir_result) panic("failed to get current_exe");
  const fs::path exe_dir = *exe_dir_result;
  if (exe_dir.empty()) panic("exe has no parent");

  // 2. One instance per installation folder.
  const os::InstanceCheck instance = os::check_single_instance(exe_dir);
  if (instance.status == os::InstanceStatus::already_running) {
    os::show_message_box(already_running_caption, already_running_text, os::MessageIcon::warning);
    // Leaves before old files are removed or the log database is opened, so a second start keeps
    // away from the files of the running one.
    return 0;
  }

  // 3. The folder must be writable.
  if (auto writable = os::write_test(exe_dir); !writable) {
    os::show_message_box(write_restricted_caption, write_restricted_text(exe_dir), os::MessageIcon::error);
    return 1;
  }

  // 4. Leftovers of an update.
  os::remove_old_files(exe_dir);

  // 5, 6. Logging.
  const fs::path logs_dir = exe_dir / "logs";
  create_folder(logs_dir, "Failed to create logs directory");
  const fs::path log_db_path = logs_dir / "logs.db";
  std::shared_ptr<plx::log::Consumer> log_mirror;
#ifdef PLX_APP_TEST_HOOKS
  // The black-box tests read the records from standard error as well.
  log_mirror = std::make_shared<plx::log::ConsoleConsumer>(stderr);
#endif
  auto logger = init_logger(log_db_path, product_version, std::move(log_mirror));
  if (!logger) panic("Failed to initialize logger", logger.error());
  if (instance.status == os::InstanceStatus::check_skipped) {
    // Recorded now that records are kept, rather than dropped before.
    PLX_WARN(main_target, "Failed to create single-instance mutex; skipping duplicate-launch check",
             plx::log::field("error", instance.detail));
  }

  // 7-9. Crash records.
  const fs::path panic_log = exe_dir / "panic.log";
  // Needs the logger, since recovered records go into the log, and must come before the hook
  // below, which is given the same path: what is imported here was left by an earlier run.
  if (import_panic_log(panic_log)) {
    PLX_WARN(main_target, "前回のクラッシュ情報を panic.log から SQLite へ復旧しました",
             plx::log::field("panic_log_path", panic_log.string()));
  }
  install_panic_hook(panic_log, product_version);
  os::install_crash_filter(exe_dir);

  // Until the window is up, a close signal waits for it instead of ending
  // the process half started.
  if (!os::install_close_signals())
    PLX_WARN(main_target, "Failed to take over SIGTERM, SIGINT and SIGHUP; they end the process at once");

  // 10.
  PLX_INFO(main_target, "plx started", plx::log::field("version", product_version),
           plx::log::field("log_db_path", log_db_path.string()));

  // 12-14. Settings.
  const fs::path settings_dir = exe_dir / "settings";
  if (auto made = make_settings_folder(settings_dir); !made) panic("Failed to create settings directory", made.error());
  // The legacy take-over treats the parent of settings_dir as the installation folder, so the
  // settings folder must stay directly inside exe_dir. Both migrations run before the shared
  // storage is opened, so what they write is on disk by then.
  migrate_legacy_settings(settings_dir, make_settings_storage);
  migrate_user_keys(settings_dir, make_settings_storage);
  auto settings = open_settings_storage(settings_dir);
  if (!settings) panic("Failed to initialize settings storage", settings.error());
  PLX_INFO(main_target, "Settings storage initialized", plx::log::field("settings_dir", settings_dir.string()));

  // 16, 17. The actor thread.
  WindowTestHooks window_hooks;
  const TestBehaviour behaviour = test_behaviour(window_hooks);
  // Two channels from the actor thread: the first brings the started state to this thread, the
  // second tells the exit controller that the actor is done.
  auto [handoff_sender, handoff_receiver] = make_handoff<StartupHandoff>();
  auto [done_sender, done_receiver] = make_handoff<ActorDone>();
  auto plugins_loaded = std::make_shared<WatchedFlag>();
  const Timeouts timeouts;
  // Detached, so nothing joins the thread; its end is learned through the done channel, whose
  // receiver goes to the exit controller.
  std::thread(run_actor_thread, ActorThreadInputs{std::move(handoff_sender), std::move(done_sender), exe_dir,
                                                  logs_dir, settings_dir, *settings, plugins_loaded, timeouts,
                                                  behaviour})
      .detach();

  // 18, 19.
  PLX_DEBUG(main_target, "Waiting for AppState from the actor thread");
  // Waits here until the actor thread has handed over its state. Without it there is no app_state
  // or shutdown handle to go on with, so an empty result is fatal.
  std::optional<StartupHandoff> handoff = handoff_receiver.receive();
  if (!handoff) panic("Failed to receive AppState");
  PLX_INFO(main_target, "AppState received; starting the window shell");

  // 20-23.
  ExitController exit(std::move(handoff->shutdown), std::move(done_receiver), timeouts,
                      [](int code) { os::terminate_process(code); });
  // The core.json lock lives with the store that the core takes first.
  std::shared_ptr<std::mutex> core_json_lock(*settings, &(*settings)->core_json_mutex);
  // The window gets a plain pointer to exit, a local of this function. That holds because
  // run_window is called from this same scope and the process is terminated before the scope is
  // left.
  WindowStart window{std::move(handoff->app_state), handoff->page_slot, settings_dir, core_json_lock, plugins_loaded,
                     &exit, window_hooks, exe_dir / "plugins"};
  const int code = run_window(std::move(window));
  // The event loop ended on its own (a second exit request during the shutdown).
  os::terminate_process(code);
}

}  // namespace

// Last stop for exceptions derived from std::exception that leave start(): they are reported as a
// panic and the process ends with panic_exit_code. Exceptions on other threads do not arrive here.
int main() {
  // Before any thread starts.
  plx::platform::shell::prepare_web_process_environment();
  try {
    return start();
  } catch (const std::exception& e) {
    report_panic("main", e.what());
  }
  os::terminate_process(panic_exit_code);
}
