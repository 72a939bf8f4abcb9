#include "plx/app/startup/lifecycle.hpp"

#include <atomic>
#include <cstdint>
#include <exception>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <plx/common/message_type.hpp>
#include <plx/core/core_actor.hpp>
#include <plx/core/plugin_manager.hpp>
#include <plx/log_core/log_sender_actor.hpp>
#include <plx/logging/log.hpp>
#include <plx/platform/os/close_signals.hpp>
#include <plx/platform/os/process_memory.hpp>

#include "plx/app/core/event_handler.hpp"
#include "plx/app/logs/log_writer.hpp"
#include "plx/app/logs/panic.hpp"
#include "plx/app/updates/plugin_folder.hpp"
#include "plx/app/version.hpp"

namespace plx::app {

namespace asio = boost::asio;
namespace actor = platform::actor;

struct ShutdownState {
  using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  explicit ShutdownState(const asio::any_io_executor& executor) : channel(executor, 1) {}
  Channel channel;
};

ShutdownSender& ShutdownSender::operator=(ShutdownSender&& other) noexcept {
  if (this != &other) {
    if (state_) state_->channel.close();
    state_ = std::move(other.state_);
  }
  return *this;
}

ShutdownSender::~ShutdownSender() {
  if (state_) state_->channel.close();
}

bool ShutdownSender::fire() {
  auto state = std::move(state_);
  return state && state->channel.is_open() && state->channel.try_send(boost::system::error_code{});
}

namespace {

asio::awaitable<void> graceful_shutdown(std::shared_ptr<ShutdownState> signal, std::shared_ptr<CoreHandle> core,
                                        actor::ActorSystem* system, std::chrono::milliseconds limit) {
  // Ends when the signal fires and also when its sender went away unfired.
  co_await signal->channel.async_receive(asio::as_tuple(asio::use_awaitable));
  PLX_INFO(main_target, "Shutdown signal received, shutting down plugins gracefully");
  const auto result = co_await core->shutdown_all_plugins(limit);
  if (result) {
    PLX_INFO(main_target, "All plugins shut down gracefully");
  } else if (result.error() == actor::RequestError::timed_out) {
    PLX_WARN(main_target, "Plugin graceful shutdown timed out");
  } else {
    PLX_WARN(main_target, "ShutdownAllPlugins mailbox error", log::field("error", actor::error_text(result.error())));
  }
  PLX_INFO(main_target, "Stopping the actor system");
  system->stop();
}

asio::awaitable<void> memory_usage(std::chrono::milliseconds period) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    if (auto bytes = platform::os::resident_set_bytes())
      PLX_INFO(main_target, "Periodic memory usage", log::field("working_set_mb", *bytes / 1'048'576));
    timer.expires_after(period);
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
  }
}

// Stands in for a fault inside a plugin library, for the crash report tests.
// A real fault on purpose: the undefined-behaviour checker must not stop it first.
__attribute__((no_sanitize("null"))) void fault() {
  volatile std::uintptr_t address = 0;
  *reinterpret_cast<volatile int*>(address) = 1;
}


// `handoff` belongs to the thread body, which outlives the system's run.
asio::awaitable<void> core_setup(actor::ActorSystem& system, ActorThreadInputs in,
                                 HandoffSender<StartupHandoff>& handoff, ShutdownSender shutdown,
                                 std::shared_ptr<ShutdownState> signal) {
  PLX_INFO(main_target, "Actor thread started; setting up the core");
  // First of all actors; nothing talks to it, so its address is not kept.
  log_core::LogSenderOptions upload;
  if (!in.test.log_upload_ca_file.empty()) upload.http.ca_file = in.test.log_upload_ca_file;
  std::string upload_base = in.test.log_upload_base_url.empty() ? std::string(log_upload_base_url)
                                                                 : in.test.log_upload_base_url;
  system.start_actor(log_core::LogSenderActor::new_(std::move(upload_base), log_core::global_storage(), upload));

  const std::filesystem::path plugins_dir = in.exe_dir / "plugins";
  auto plugin_manager = std::make_shared<core::PluginManager>(system);
  auto page_slot = std::make_shared<PageHandleSlot>();
  auto comment_store = open_session_store(in.logs_dir, *in.settings);
  if (!comment_store) panic("Failed to create comment store", comment_store.error());
  // The core reports comments from the first plugin on, long before the page
  // listens: the comment list's events wait for the page's first command.
  auto page_listening = std::make_shared<PageListening>();
  auto comment_list = std::make_shared<CommentListEvents>();
  open_when_listening(*page_listening, system.get_executor(), comment_list, page_slot);

  core::CoreActor core_value;
  // One thread for the store's work: its lock puts that work in a row anyway,
  // and one thread keeps it, and so the batches' rows on the page, in the
  // order in which the tasks hand it over.
  core_value.set_ui_callback(make_page_callback(
      system.get_executor(), PageEventShared{page_slot, *comment_store, std::make_shared<FirstCommentTracker>(),
                                             make_blocking_pool(1), comment_list}));
  core_value.load_ng_user_cache(in.settings);
  core_value.set_app_version(product_version);
  core_value.set_plugin_log_registry(plugin_log_registry());
  core_value.set_log_storage(plugin_log_storage(log_core::global_storage()));
  const std::filesystem::path connections_file = in.settings_dir / "connections.json";
  core_value.set_connections_file(connections_file);
  core_value.set_logs_dir(in.logs_dir);
  core_value.set_plugins_dir(plugins_dir);
  core_value.set_settings_dir(in.settings_dir);
  PLX_INFO(main_target, "Restoring connections from file", log::field("path", connections_file.string()));
  if (auto restored = core_value.restore_connections(); !restored)
    PLX_WARN(main_target, "Failed to restore connections", log::field("error", restored.error()));

  PLX_DEBUG(main_target, "Starting CoreActor");
  auto address = system.start_actor(std::move(core_value), {.mailbox_capacity = 16});
  PLX_INFO(main_target, "CoreActor started");
  const std::shared_ptr<CoreHandle> core = make_core_handle(address);

  asio::co_spawn(system.get_executor(), graceful_shutdown(std::move(signal), core, &system, in.timeouts.plugin_shutdown),
                 asio::detached);

  // Each host registers its library with the core before it calls into it,
  // so a plugin's first message always finds its library known.
  plugin_manager->set_core(core::make_core_sink(address));
  PLX_INFO(main_target, "Loading DLL plugins from directory", log::field("plugins_dir", plugins_dir.string()));
  // Uninstalls that waited for a restart, before anything loads from the folder.
  cleanup_pending_uninstalls(plugins_dir);
  // The path is handed over outside the co_await expression: GCC 12 destroys
  // argument objects made inside one twice.
  auto scan = plugin_manager->scan_and_load(plugins_dir);
  const std::vector<core::LoadedPlugin> loaded = co_await std::move(scan);
  PLX_INFO(main_target, "Loaded DLL plugins", log::field("count", loaded.size()));
  in.plugins_loaded->set(true);

  asio::co_spawn(system.get_executor(), memory_usage(in.timeouts.memory_period), asio::detached);

  AppState state{core, std::move(plugin_manager), *comment_store, std::make_shared<SharedSlot<PendingCoreUpdate>>(),
                 std::move(page_listening), std::move(comment_list)};
  if (in.test.panic_on_actor_thread) panic("Test panic on the actor thread");
  PLX_DEBUG(main_target, "Sending AppState to main thread");
  if (!handoff.send(StartupHandoff{std::move(state), std::move(page_slot), std::move(shutdown)}))
    panic("Failed to send AppState");

  if (in.test.crash_on_actor_thread) asio::post(system.get_executor(), &fault);
  PLX_INFO(main_target, "Core setup complete; the actor system keeps running");
}

void exit_thread(ShutdownSender shutdown, HandoffReceiver<ActorDone> actor_done, Timeouts timeouts,
                 std::function<void(int)> terminate) {
  PLX_INFO(main_target, "Exit requested; notifying the actor system");
  shutdown.fire();
  const bool stopped = actor_done.receive_for(timeouts.exit_wait).has_value();
  PLX_INFO(main_target, "Shutdown wait over; ending the process", log::field("actor_system_stopped", stopped));
  terminate(0);
}

}  // namespace

void run_actor_thread(ActorThreadInputs inputs) {
  auto actor_done = std::move(inputs.actor_done);
  auto plugins_loaded = inputs.plugins_loaded;
  // Held here rather than by the setup task, whose frame is gone before the
  // panic below is reported: dropping it unsent makes the main thread panic
  // and end the process, which must wait until this thread's panic, the
  // cause, has been recorded.
  auto handoff = std::move(inputs.handoff);
  try {
    // Never destroyed: other threads keep its executor (the exit thread fires
    // the shutdown signal into it, commands post to the core) and must not
    // race with its teardown. The process ends right after the system stops.
    auto& system = *new actor::ActorSystem();
    auto signal = std::make_shared<ShutdownState>(system.get_executor());
    // The setup is the system's first task: the plugin hosts it starts run
    // beside it while it waits for their libraries to load.
    std::exception_ptr setup_failure;
    asio::co_spawn(system.get_executor(),
                   core_setup(system, std::move(inputs), handoff, ShutdownSender(signal), signal),
                   [&](std::exception_ptr failure) {
                     if (!failure) return;
                     setup_failure = failure;
                     system.stop();
                   });
    try {
      system.run();
    } catch (const std::exception& e) {
      panic("The actor system failed", e.what());
    }
    if (setup_failure) std::rethrow_exception(setup_failure);
    PLX_INFO(main_target, "Actor system stopped");
    actor_done.send(ActorDone{});
  } catch (const std::exception& e) {
    // Ends this thread only; the hand-off and actor-done senders go with it,
    // which wakes whoever waits on them.
    report_panic("actor", e.what());
  }
  plugins_loaded->close();
}

ExitController::ExitController(ShutdownSender shutdown, HandoffReceiver<ActorDone> actor_done, Timeouts timeouts,
                               std::function<void(int)> terminate)
    : pair_(Pair{std::move(shutdown), std::move(actor_done)}), timeouts_(timeouts), terminate_(std::move(terminate)) {}

bool ExitController::on_exit_request() {
  if (!pair_) return false;  // the shutdown is under way: let this one through
  Pair pair = std::move(*pair_);
  pair_.reset();
  std::thread(exit_thread, std::move(pair.shutdown), std::move(pair.actor_done), timeouts_, terminate_).detach();
  return true;
}

std::function<void(int)> close_on_signal(std::function<void()> close_main_window) {
  auto closed = std::make_shared<std::atomic<bool>>(false);
  return [closed, close = std::move(close_main_window)](int signal) {
    const std::string name = platform::os::signal_name(signal);
    if (closed->exchange(true)) {
      PLX_INFO(main_target, "Signal received during the shutdown; it goes on", log::field("signal", name));
      return;
    }
    PLX_INFO(main_target, "Signal received; closing the main window", log::field("signal", name));
    close();
  };
}

}  // namespace plx::app
