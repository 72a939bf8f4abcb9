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
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "plx/plugin_exe_interface/parked_coroutine.hpp"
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
    parked_.wake(lock);
    return true;
  }

  // Until a bounded channel holds less than its bound, or its receiving side
  // has closed (sends then fail at once). One waiting sender at a time.
  asio::awaitable<void> until_room() {
    if (room_) co_await room_->until_free();
  }

  // The sender's source has ended: its wait for room ends now and no later
  // one waits. What is queued stays for the receiver.
  void stop_room_waits() {
    if (room_) room_->close();
  }

  // No more items will come; the receiver takes what is queued, then sees the
  // end, and `failure` (empty: none) as the reason the sender ended.
  void close_sending(std::string failure = {}) {
    std::unique_lock lock(mutex_);
    sending_closed_ = true;
    if (!failure.empty()) failure_ = std::move(failure);
    parked_.wake(lock);
  }

  // The sender's reason for ending, once it has closed its side with one.
  std::optional<std::string> failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
  }

  // The receiver has gone: later sends fail and queued items are dropped.
  void close_receiving() {
    std::unique_lock lock(mutex_);
    receiving_closed_ = true;
    queue_.clear();
    if (room_) room_->close();
    parked_.wake(lock);
  }

  bool receiving_closed() const {
    std::lock_guard lock(mutex_);
    return receiving_closed_;
  }

  // Calls f on each item still queued, in order, under the channel's lock
  // (so none is taken meanwhile); f may change an item but not its bytes.
  template <class F>
  void for_each_queued(F&& f) {
    std::lock_guard lock(mutex_);
    for (auto& queued : queue_) f(queued.item);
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
      co_await parked_.wait();
    }
  }

 private:
  struct Queued {
    T item;
    std::size_t bytes;
  };

  const std::unique_ptr<Room> room_;  // null: unbounded
  mutable std::mutex mutex_;
  std::deque<Queued> queue_;
  bool sending_closed_ = false;
  bool receiving_closed_ = false;
  std::optional<std::string> failure_;
  ParkedCoroutine parked_{mutex_, [this] { return !queue_.empty() || sending_closed_ || receiving_closed_; }};
};

}  // namespace plx::plugin_exe_interface
