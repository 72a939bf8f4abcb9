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
#include <mutex>

#include <boost/asio/awaitable.hpp>

#include "plx/plugin_exe_interface/parked_coroutine.hpp"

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
    if (free()) parked_.wake(lock);
  }

  void close() {
    std::unique_lock lock(mutex_);
    closed_ = true;
    parked_.wake(lock);
  }

  // Until fewer than the bound's items and bytes are taken, or the room is closed.
  asio::awaitable<void> until_free() {
    {
      std::lock_guard lock(mutex_);
      if (free()) co_return;
    }
    co_await parked_.wait();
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

  const std::size_t item_bound_;
  const std::size_t byte_bound_;
  mutable std::mutex mutex_;
  std::size_t items_ = 0;
  std::size_t bytes_ = 0;
  std::size_t most_items_ = 0;
  std::size_t most_bytes_ = 0;
  bool closed_ = false;
  ParkedCoroutine parked_{mutex_, [this] { return free(); }};
};

}  // namespace plx::plugin_exe_interface
