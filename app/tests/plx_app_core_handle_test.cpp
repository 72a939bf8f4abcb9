// The program's handle on a real core actor, driven from another thread's
// coroutines as the page commands and the exit path drive it.

#include <chrono>
#include <future>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <plx/common/message.hpp>
#include <plx/fixtures/arrival_wait.hpp>
#include <plx/platform/actor/actor_system.hpp>

#include "plx/app/core/core_handle.hpp"

namespace plx::app {
namespace {

namespace actor = platform::actor;
namespace asio = boost::asio;
using namespace std::chrono_literals;

class RunningCore : public ::testing::Test {
 protected:
  RunningCore() : handle(make_core_handle(system.start_actor(core::CoreActor{}, {.mailbox_capacity = 16}))) {
    system.start();
  }
  ~RunningCore() override {
    system.stop();
    system.join();
  }

  // Runs `task` on the pool and waits for its result.
  template <class T>
  T run(asio::awaitable<T> task) {
    return asio::co_spawn(pool, std::move(task), asio::use_future).get();
  }

  actor::ActorSystem system;
  std::shared_ptr<CoreHandle> handle;
  asio::thread_pool pool{1};
};

TEST_F(RunningCore, AnswersEachKindOfRequest) {
  auto plugins = run(handle->plugins());
  ASSERT_TRUE(plugins.has_value());
  EXPECT_TRUE(plugins->empty());

  // A notice for a plugin that has not greeted: the core answers with the
  // notice itself.
  auto notice = common::Message::notify(common::MessageType::ShowPluginWindow, common::Source::core(),
                                        common::Destination::plugin(common::PluginId("nobody")),
                                        nlohmann::json::object());
  auto answer = run(handle->page_message(notice));
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(answer->has_value()) << answer->error();
  EXPECT_EQ((*answer)->message_type, common::MessageType::ShowPluginWindow);
  EXPECT_EQ((*answer)->dst.text(), "nobody");

  handle->post_window_state(MainWindowState{1, 2, 3, 4, false, true});
  EXPECT_TRUE(run(handle->shutdown_all_plugins(plx::fixtures::kArrivalWait)).has_value());
}

TEST_F(RunningCore, ReportsAStoppedCore) {
  system.stop();
  system.join();
  EXPECT_EQ(run(handle->plugins()).error(), actor::RequestError::mailbox_closed);
  EXPECT_EQ(run(handle->shutdown_all_plugins(plx::fixtures::kArrivalWait)).error(), actor::RequestError::mailbox_closed);
  auto notice = common::Message::notify(common::MessageType::ShowPluginWindow, common::Source::core(),
                                        common::Destination::plugin(common::PluginId("p")), nlohmann::json::object());
  EXPECT_EQ(run(handle->page_message(notice)).error(), actor::RequestError::mailbox_closed);
  handle->post_window_state(MainWindowState{});  // dropped without harm
}

}  // namespace
}  // namespace plx::app
