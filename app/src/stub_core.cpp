/*
 * Runs a small actor that remembers the last reported main window state and answers a request to
 * shut down all plugins in one of three ways chosen at start. Callers reach it through a
 * CoreHandle, which turns each call into a message for the actor's address. Window reports are
 * posted with no answer expected, while the shutdown is a request with a time limit.
 */
#include "plx/app/stub_core.hpp"

#include <thread>

#include <plx/logging/log.hpp>

namespace plx::app {

namespace actor = platform::actor;

nlohmann::json to_json(const MainWindowState& s) {
  return {{"x", s.x},
          {"y", s.y},
          {"width", s.width},
          {"height", s.height},
          {"maximized", s.maximized},
          {"always_on_top", s.always_on_top}};
}

void StubCore::handle(MainWindowStateChanged message) {
  window_state_ = message.state;
  PLX_DEBUG("plx::core::CoreActor", "Main window state changed", log::field("x", message.state.x),
            log::field("y", message.state.y), log::field("width", message.state.width),
            log::field("height", message.state.height), log::field("maximized", message.state.maximized),
            log::field("always_on_top", message.state.always_on_top));
}

void StubCore::handle(ShutdownAllPlugins, actor::ReplySlot<void> reply) {
  switch (behaviour_) {
    // The only behaviour that answers, so the waiting request can complete before its limit.
    case PluginShutdownBehaviour::prompt:
      reply.reply();
      return;
    case PluginShutdownBehaviour::never_answers:
      // Kept, never answered: the caller's time limit has to end the wait.
      unanswered_.push_back(std::move(reply));
      return;
    case PluginShutdownBehaviour::blocks_thread:
      // A plugin call that never returns holds the actor thread.
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
}

namespace {

class ActorCoreHandle final : public CoreHandle {
 public:
  explicit ActorCoreHandle(actor::Address<StubCore> core) : core_(std::move(core)) {}

  void post_window_state(const MainWindowState& state) override { core_.post(MainWindowStateChanged{state}); }

  boost::asio::awaitable<actor::RequestResult<void>> shutdown_all_plugins(
      std::chrono::steady_clock::duration limit) override {
    // With never_answers or blocks_thread no reply comes, so the limit is what bounds this wait.
    co_return co_await core_.request(ShutdownAllPlugins{}, limit);
  }

 private:
  actor::Address<StubCore> core_;
};

}  // namespace

std::shared_ptr<CoreHandle> start_stub_core(actor::ActorSystem& system, PluginShutdownBehaviour behaviour) {
  // The behaviour is fixed here for the actor's whole life.
  return std::make_shared<ActorCoreHandle>(system.start_actor(StubCore(behaviour), {.mailbox_capacity = 16}));
}

}  // namespace plx::app
