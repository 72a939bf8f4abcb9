#pragma once

// The actor thread (core setup, graceful shutdown, memory records) and the
// exit path (exit request, exit thread, process termination).

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "plx/app/startup/app_state.hpp"
#include "plx/app/updates/pending_core_update.hpp"
#include "plx/app/startup/signals.hpp"

namespace plx::app {

struct ShutdownState;

// The sending side of the one-shot shutdown signal. Dropping it unfired also
// wakes the receiver.
class ShutdownSender {
 public:
  ShutdownSender() = default;
  explicit ShutdownSender(std::shared_ptr<ShutdownState> state) : state_(std::move(state)) {}
  ShutdownSender(ShutdownSender&&) noexcept = default;
  ShutdownSender& operator=(ShutdownSender&&) noexcept;
  ~ShutdownSender();
  // False when the receiving side is gone (or the signal fired already).
  bool fire();

 private:
  std::shared_ptr<ShutdownState> state_;
};

struct StartupHandoff {
  AppState app_state;
  std::shared_ptr<PageHandleSlot> page_slot;
  ShutdownSender shutdown;
};

struct ActorDone {};

// What happens to the process in test builds; all off in the shipped program.
struct TestBehaviour {
  bool crash_on_actor_thread = false;
  // The core's setup panics before it hands the application state over.
  bool panic_on_actor_thread = false;
  // The upload goes to this origin instead of the built-in one, trusting this
  // CA file (a local test server); empty: the shipped setting.
  std::string log_upload_base_url;
  std::filesystem::path log_upload_ca_file;
};

struct Timeouts {
  std::chrono::milliseconds plugin_shutdown{10'000};
  std::chrono::milliseconds exit_wait{15'000};
  std::chrono::milliseconds memory_period{60'000};
};

struct ActorThreadInputs {
  HandoffSender<StartupHandoff> handoff;
  HandoffSender<ActorDone> actor_done;
  std::filesystem::path exe_dir;
  std::filesystem::path logs_dir;
  std::filesystem::path settings_dir;
  std::shared_ptr<core::SharedSettingsStorage> settings;
  std::shared_ptr<WatchedFlag> plugins_loaded;
  Timeouts timeouts;
  TestBehaviour test;
};

// The actor thread's body: builds the actor system and the core, hands the
// application state to the main thread, runs until the graceful shutdown
// stops the system and then reports on `actor_done`. A panic in the setup
// ends the thread without the hand-off.
void run_actor_thread(ActorThreadInputs inputs);

// Holds the exit back once: the first exit request starts the exit thread and
// is prevented; later ones are let through.
class ExitController {
 public:
  ExitController(ShutdownSender shutdown, HandoffReceiver<ActorDone> actor_done, Timeouts timeouts,
                 std::function<void(int)> terminate);
  // True when this request is held back (the caller keeps running).
  bool on_exit_request();

 private:
  struct Pair {
    ShutdownSender shutdown;
    HandoffReceiver<ActorDone> actor_done;
  };
  std::optional<Pair> pair_;
  Timeouts timeouts_;
  std::function<void(int)> terminate_;
};

// What a close signal (SIGTERM, SIGINT, SIGHUP) does: the first one closes the
// main window as its close button does, and the graceful shutdown follows from
// there with its usual limits and exit code 0. Later ones are only recorded,
// so that a second Ctrl+C does not cut the shutdown short.
std::function<void(int signal)> close_on_signal(std::function<void()> close_main_window);

}  // namespace plx::app
