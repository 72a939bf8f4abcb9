// Shutting every plugin library down, one after the other.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "core_harness.hpp"

namespace plx::core::testing {
namespace {

using ::testing::SizeIs;

TEST(Shutdown, EveryLibraryIsAskedOnceInTurnAndAStoppedOneDoesNotHoldUpTheRest) {
  CoreHarness h;
  auto a = h.library("lib-a");
  auto stopped = h.library("lib-stopped");
  auto c = h.library("lib-c");
  a->delay_shutdown(100ms);
  c->delay_shutdown(100ms);
  stopped->act_stopped();
  h.sync();
  h.log->clear();
  const int before = shutdown_sequence.load();

  const auto started = std::chrono::steady_clock::now();
  auto done = h.core.request_blocking(ShutdownAllPlugins{}, kNoHang);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(done);
  for (auto* host : {a.get(), stopped.get(), c.get()}) EXPECT_EQ(host->shutdown_calls(), 1) << host->name();
  // One after the other: the two slow ones add up, and their order numbers
  // follow each other.
  EXPECT_GE(took, 200ms);
  EXPECT_EQ(std::abs(a->shutdown_order() - c->shutdown_order()), 1);
  EXPECT_GT(std::min(a->shutdown_order(), c->shutdown_order()), before);
  EXPECT_THAT(h.log->with_message("Failed to send ShutdownPlugin to physical plugin"), SizeIs(1));
  const auto last = h.log->all().back();
  EXPECT_EQ(last.message, "All physical plugins shut down");
}

TEST(Shutdown, TheCoreKeepsAnsweringWhileALibraryShutsDown) {
  CoreHarness h;
  auto slow = h.library("lib-slow");
  slow->hold_shutdown();
  h.sync();
  std::thread waiter([&] { (void)h.core.request_blocking(ShutdownAllPlugins{}, kNoHang); });
  ASSERT_TRUE(slow->wait_shutdown_called(kNoHang));
  // The library's shutdown is held until the core has answered.
  auto sites = h.core.request_blocking(GetSites{}, kNoHang);
  EXPECT_TRUE(sites);
  EXPECT_EQ(slow->shutdown_order(), 0) << "the shutdown ended before the answer";
  slow->release_shutdown();
  waiter.join();
  EXPECT_EQ(slow->shutdown_calls(), 1);
  EXPECT_NE(slow->shutdown_order(), 0);
}

// At once: with nothing to wait for, the shutdown's task runs in the core's
// turns right after its message (its start is queued behind the next message,
// its reply behind the one after), so the reply is there once the core has
// answered two messages sent after the request; a wait on any clock would
// still hold it. The wait for the reply starts only then, and ends at once.
TEST(Shutdown, WithoutLibrariesItFinishesAtOnce) {
  CoreHarness h;
  auto shutdown = h.core.request(ShutdownAllPlugins{}, 0ms);  // queued here
  h.sync();
  h.sync();
  boost::asio::io_context io;
  std::optional<act::RequestResult<void>> done;
  boost::asio::co_spawn(io, std::move(shutdown), [&](std::exception_ptr, act::RequestResult<void> r) { done = r; });
  io.run();
  ASSERT_TRUE(done.has_value());
  EXPECT_TRUE(done->has_value()) << act::error_text(done->error());
  EXPECT_THAT(h.log->with_message("All physical plugins shut down"), SizeIs(1));
}

}  // namespace
}  // namespace plx::core::testing
