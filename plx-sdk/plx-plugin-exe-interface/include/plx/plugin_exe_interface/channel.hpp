#pragma once
// A first-in first-out channel between threads and coroutines: any number of
// senders, one receiving coroutine. Sending never waits. A bounded channel
// has room for a number of items and of their bytes (as the sender counts
// them); a sender that must not outrun the receiver waits for room first.
//
// The channel ends for the receiver once the sending side is closed and every
// queued item was taken; closing the receiving side makes every later send
// fail and drops what is queued.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "plx/plugin_exe_interface/room.hpp"

namespace plx::plugin_exe_interface {

namespace asio = boost::asio;

template <class T>
class Channel {
 public:
  Channel() = default;
  Channel(std::size_t item_bound, std::size_t byte_bound) : room_(std::make_unique<Room>(item_bound, byte_bound)) {}

  // False when the receiving side is closed; the item is dropped.
  bool send(T item, std::size_t bytes = 0) {
    std::unique_lock lock(mutex_);
    if (receiving_closed_) return false;
    queue_.push_back({std::move(item), bytes});
    if (room_) room_->take(bytes);
    wake(lock);
    return true;
  }

  // Until a bounded channel holds less than its bound, or its receiving side
  // has closed (sends then fail at once). One waiting sender at a time.
  asio::awaitable<void> until_room() {
    if (room_) co_await room_->until_free();
  }

  // No more items will come; the receiver takes what is queued, then sees the end.
  void close_sending() {
    std::unique_lock lock(mutex_);
    sending_closed_ = true;
    wake(lock);
  }

  // The receiver has gone: later sends fail and queued items are dropped.
  void close_receiving() {
    std::unique_lock lock(mutex_);
    receiving_closed_ = true;
    queue_.clear();
    if (room_) room_->close();
    wake(lock);
  }

  bool receiving_closed() const {
    std::lock_guard lock(mutex_);
    return receiving_closed_;
  }

  // The next item, or nothing at the end of the channel. One receiver at a time.
  asio::awaitable<std::optional<T>> receive() {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (!queue_.empty()) {
          std::optional<T> item(std::move(queue_.front().item));
          if (room_) room_->give_back(queue_.front().bytes);
          queue_.pop_front();
          co_return item;
        }
        if (sending_closed_ || receiving_closed_) co_return std::nullopt;
      }
      asio::any_io_executor executor = co_await asio::this_coro::executor;
      {
        std::lock_guard lock(mutex_);
        receiver_executor_ = std::move(executor);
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
  }

 private:
  void park(std::function<void()> handler) {
    std::unique_lock lock(mutex_);
    const asio::any_io_executor executor = receiver_executor_;
    if (!queue_.empty() || sending_closed_ || receiving_closed_) {
      lock.unlock();
      resume(std::move(handler), executor);
      return;
    }
    waiter_ = std::move(handler);
    waiter_executor_ = executor;
  }

  void wake(std::unique_lock<std::mutex>& lock) {
    if (!waiter_) return;
    auto handler = std::move(waiter_);
    waiter_ = {};
    auto executor = std::move(waiter_executor_);
    waiter_executor_ = {};
    lock.unlock();
    resume(std::move(handler), executor);
  }

  // The waiting coroutine goes on on its own executor, never on the sender's thread.
  static void resume(std::function<void()> handler, const asio::any_io_executor& executor) {
    asio::post(executor, std::move(handler));
  }

  struct Queued {
    T item;
    std::size_t bytes;
  };

  const std::unique_ptr<Room> room_;  // null: unbounded
  mutable std::mutex mutex_;
  std::deque<Queued> queue_;
  bool sending_closed_ = false;
  bool receiving_closed_ = false;
  std::function<void()> waiter_;
  asio::any_io_executor waiter_executor_;
  asio::any_io_executor receiver_executor_;
};

}  // namespace plx::plugin_exe_interface
