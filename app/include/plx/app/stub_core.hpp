#pragma once

// The core until the real core actor joins the program: an actor on the
// actor thread that keeps the latest window state and answers the shutdown
// of all plugins. It loads no plugins, so that shutdown has nothing to wait
// for; the test behaviours stand in for plugins whose shutdown misbehaves.

#include <memory>
#include <optional>
#include <vector>

#include <plx/platform/actor/actor.hpp>
#include <plx/platform/actor/actor_system.hpp>

#include "plx/app/core_handle.hpp"

namespace plx::app {

struct MainWindowStateChanged {
  MainWindowState state;
};
struct ShutdownAllPlugins {};

enum class PluginShutdownBehaviour {
  prompt,          // every plugin answers at once
  never_answers,   // a plugin never reports back; the actor thread stays free
  blocks_thread,   // a plugin's shutdown call blocks the actor thread
};

class StubCore : public platform::actor::Actor<StubCore> {
 public:
  explicit StubCore(PluginShutdownBehaviour behaviour = PluginShutdownBehaviour::prompt) : behaviour_(behaviour) {}

  void handle(MainWindowStateChanged message);
  void handle(ShutdownAllPlugins, platform::actor::ReplySlot<void> reply);

 private:
  PluginShutdownBehaviour behaviour_;
  std::optional<MainWindowState> window_state_;
  std::vector<platform::actor::ReplySlot<void>> unanswered_;
};

// Starts the stub core on `system` and returns the handle the rest of the
// program uses.
std::shared_ptr<CoreHandle> start_stub_core(platform::actor::ActorSystem& system,
                                            PluginShutdownBehaviour behaviour);

}  // namespace plx::app
