#pragma once
// A bound on the items one coroutine has handed on and others have not yet
// finished, counted in items and in bytes. The coroutine waits for free room,
// then takes room for each item it hands on (taking never waits, so one item
// may go past the byte bound: a large one still passes once the rest has
// gone); whoever finishes the item, on any thread, gives its room back. A
// closed room is always free: a waiter whose items nobody will finish never
// hangs. One waiting coroutine at a time.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace plx::plugin_exe_interface {

namespace asio = boost::asio;

class Room {
 public:
  Room(std::size_t item_bound, std::size_t byte_bound) : item_bound_(item_bound), byte_bound_(byte_bound) {}
  Room(const Room&) = delete;
  Room& operator=(const Room&) = delete;

  void take(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    ++items_;
    bytes_ += bytes;
    most_items_ = std::max(most_items_, items_);
    most_bytes_ = std::max(most_bytes_, bytes_);
  }

  void give_back(std::size_t bytes) {
    std::unique_lock lock(mutex_);
    --items_;
    bytes_ -= bytes;
    if (free()) wake(lock);
  }

  void close() {
    std::unique_lock lock(mutex_);
    closed_ = true;
    wake(lock);
  }

  // Until fewer than the bound's items and bytes are taken, or the room is closed.
  asio::awaitable<void> until_free() {
    {
      std::lock_guard lock(mutex_);
      if (free()) co_return;
    }
    asio::any_io_executor executor = co_await asio::this_coro::executor;
    {
      std::lock_guard lock(mutex_);
      waiter_executor_ = std::move(executor);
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

  // The most items, and the most bytes, taken at once so far.
  std::size_t most_items() const {
    std::lock_guard lock(mutex_);
    return most_items_;
  }
  std::size_t most_bytes() const {
    std::lock_guard lock(mutex_);
    return most_bytes_;
  }

 private:
  bool free() const { return closed_ || (items_ < item_bound_ && bytes_ < byte_bound_); }

  void park(std::function<void()> handler) {
    std::unique_lock lock(mutex_);
    if (free()) {
      const asio::any_io_executor executor = waiter_executor_;
      lock.unlock();
      asio::post(executor, std::move(handler));
      return;
    }
    waiter_ = std::move(handler);
  }

  // The waiter goes on on its own executor, never on the finishing thread.
  void wake(std::unique_lock<std::mutex>& lock) {
    if (!waiter_) return;
    auto handler = std::move(waiter_);
    waiter_ = {};
    const asio::any_io_executor executor = waiter_executor_;
    lock.unlock();
    asio::post(executor, std::move(handler));
  }

  const std::size_t item_bound_;
  const std::size_t byte_bound_;
  mutable std::mutex mutex_;
  std::size_t items_ = 0;
  std::size_t bytes_ = 0;
  std::size_t most_items_ = 0;
  std::size_t most_bytes_ = 0;
  bool closed_ = false;
  std::function<void()> waiter_;
  asio::any_io_executor waiter_executor_;
};

}  // namespace plx::plugin_exe_interface
