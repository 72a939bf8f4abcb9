#pragma once

// Small helpers shared by the actor tests: a one-time event to wait on with a bound,
// and a way to await a coroutine from the test thread on a foreign thread pool.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>

#include "plx/fixtures/arrival_wait.hpp"

namespace plx::platform::actor::testing {

using namespace std::chrono_literals;

// The bound of waits that must succeed (the tests' one arrival wait); only a
// broken layer ever reaches it.
inline constexpr auto kNoHang = plx::fixtures::kArrivalWait;

class Event {
 public:
  void set() {
    {
      std::lock_guard lock(mutex_);
      set_ = true;
    }
    cv_.notify_all();
  }
  [[nodiscard]] bool wait(std::chrono::milliseconds limit = kNoHang) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return set_; });
  }
  [[nodiscard]] bool is_set() {
    std::lock_guard lock(mutex_);
    return set_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool set_ = false;
};

// Runs `task` on `pool` (a thread that is not the actor thread) and returns a future.
template <class T>
std::future<T> spawn_on(boost::asio::thread_pool& pool, boost::asio::awaitable<T> task) {
  return boost::asio::co_spawn(pool, std::move(task), boost::asio::use_future);
}

template <class T>
T get_within(std::future<T>& future, std::chrono::milliseconds limit = kNoHang) {
  if (future.wait_for(limit) != std::future_status::ready) throw std::runtime_error("the future never became ready");
  return future.get();
}

template <class T>
bool is_ready(const std::future<T>& future) {
  return future.wait_for(0s) == std::future_status::ready;
}

}  // namespace plx::platform::actor::testing
