#pragma once
// The one coroutine that waits on a channel or a room until another thread
// changes it. It goes on on its own executor, never on the thread that woke
// it. The owner's mutex guards the parking; the owner tells what ends the
// wait at once (an item queued, room free, the end).

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace plx::plugin_exe_interface {

namespace asio = boost::asio;

class ParkedCoroutine {
 public:
  // `ready` is asked under `mutex` once the coroutine is parked; while it
  // holds, the coroutine goes on at once.
  ParkedCoroutine(std::mutex& mutex, std::function<bool()> ready) : mutex_(mutex), ready_(std::move(ready)) {}
  ParkedCoroutine(const ParkedCoroutine&) = delete;
  ParkedCoroutine& operator=(const ParkedCoroutine&) = delete;

  // Until the next wake(), or not at all when `ready` holds. Called without the owner's lock.
  asio::awaitable<void> wait() {
    asio::any_io_executor executor = co_await asio::this_coro::executor;
    {
      std::lock_guard lock(mutex_);
      executor_ = std::move(executor);
    }
    // The initiation holds nothing that owns memory: GCC 12 destroys it twice.
    auto wait = asio::async_initiate<const asio::use_awaitable_t<>, void()>(
        [this](auto handler) {
          auto held = std::make_shared<decltype(handler)>(std::move(handler));
          park([held] { std::move (*held)(); });
        },
        asio::use_awaitable);
    co_await std::move(wait);
  }

  // Under the owner's lock, which it releases: the parked coroutine, if any, goes on.
  void wake(std::unique_lock<std::mutex>& lock) {
    if (!handler_) return;
    auto handler = std::move(handler_);
    handler_ = {};
    const asio::any_io_executor executor = executor_;
    lock.unlock();
    asio::post(executor, std::move(handler));
  }

 private:
  void park(std::function<void()> handler) {
    std::unique_lock lock(mutex_);
    if (ready_()) {
      const asio::any_io_executor executor = executor_;
      lock.unlock();
      asio::post(executor, std::move(handler));
      return;
    }
    handler_ = std::move(handler);
  }

  std::mutex& mutex_;
  const std::function<bool()> ready_;
  std::function<void()> handler_;
  asio::any_io_executor executor_;
};

}  // namespace plx::plugin_exe_interface
