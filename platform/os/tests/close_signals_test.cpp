/*
 * Checks that close signals reach a listener in the order raised, including one raised before the
 * listener was set. The listener collects them under a mutex, and the test waits with a time
 * limit, so delivery may happen on another thread.
 */
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "plx/fixtures/arrival_wait.hpp"
#include "plx/platform/os/close_signals.hpp"

namespace os = plx::platform::os;

namespace {

TEST(CloseSignals, ReachTheListenerInOrderInsteadOfEndingTheProcess) {
  ASSERT_TRUE(os::install_close_signals());
  ASSERT_TRUE(os::install_close_signals());  // a second install changes nothing

  // Arrives before anyone listens: kept for the listener.
  raise(SIGHUP);

  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<int> received;
  os::set_close_signal_listener([&](int signal) {
    std::lock_guard lock(mutex);
    received.push_back(signal);
    arrived.notify_all();
  });
  raise(SIGTERM);
  raise(SIGINT);
  raise(SIGTERM);

  std::unique_lock lock(mutex);
  // Four are expected: the early SIGHUP and the three raised after it. SIGTERM counts twice, so
  // repeats must not be merged.
  ASSERT_TRUE(arrived.wait_for(lock, plx::fixtures::kArrivalWait, [&] { return received.size() >= 4; }));
  EXPECT_EQ(received, (std::vector<int>{SIGHUP, SIGTERM, SIGINT, SIGTERM}));
  lock.unlock();
  // The listener refers to locals of this test and must be gone before they are.
  os::set_close_signal_listener(nullptr);
}

}  // namespace
