/*
 * Turns calls on a CoreHandle into messages to the core actor. Window states are posted with no
 * answer to wait for, while the other calls send a request and give its RequestResult to whoever
 * awaits them. The class is local to the file, so callers get it through make_core_handle.
 */
#include "plx/app/core_handle.hpp"

namespace plx::app {

namespace actor = platform::actor;

namespace {

class CoreActorHandle final : public CoreHandle {
 public:
  explicit CoreActorHandle(actor::Address<core::CoreActor> core) : core_(std::move(core)) {}

  void post_window_state(const MainWindowState& s) override {
    core_.post(core::MainWindowStateChanged{s});
  }

  boost::asio::awaitable<actor::RequestResult<void>> shutdown_all_plugins(
      std::chrono::steady_clock::duration limit) override {
    // The caller sets how long to wait here; the other requests pass no limit.
    co_return co_await core_.request(core::ShutdownAllPlugins{}, limit);
  }

  boost::asio::awaitable<actor::RequestResult<std::vector<core::LogicalPluginInfo>>> plugins() override {
    co_return co_await core_.request(core::GetPlugins{});
  }

  boost::asio::awaitable<actor::RequestResult<core::MessageOutcome>> page_message(common::Message message) override {
    // Built outside the awaiting expression: GCC 12 destroys an argument
    // object made inside a co_await expression twice.
    auto answer = core_.request(core::UiMessage{std::move(message)});
    co_return co_await std::move(answer);
  }

 private:
  actor::Address<core::CoreActor> core_;
};

}  // namespace

std::shared_ptr<CoreHandle> make_core_handle(actor::Address<core::CoreActor> core) {
  return std::make_shared<CoreActorHandle>(std::move(core));
}

}  // namespace plx::app
