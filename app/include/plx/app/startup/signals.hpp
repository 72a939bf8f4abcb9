#pragma once

// Plain inter-thread signals of the start-up and the shutdown.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace plx::app {

namespace detail {
template <class T>
struct HandoffState {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<T> value;
  bool sender_gone = false;
  bool receiver_gone = false;
};
}  // namespace detail

template <class T>
class HandoffReceiver;

// The sending end of a one-message hand-off between two threads. Dropping it
// unsent wakes the receiver with nothing, so a thread that dies before it
// sends never leaves the other waiting for ever.
template <class T>
class HandoffSender {
 public:
  HandoffSender() = default;
  HandoffSender(HandoffSender&&) noexcept = default;
  HandoffSender& operator=(HandoffSender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~HandoffSender() { close(); }

  // False when the receiver has gone or a message was sent already.
  bool send(T value) {
    if (!state_) return false;
    auto state = std::move(state_);
    {
      std::lock_guard lock(state->mutex);
      if (state->receiver_gone) return false;
      state->value.emplace(std::move(value));
      state->sender_gone = true;
    }
    state->changed.notify_all();
    return true;
  }

  explicit HandoffSender(std::shared_ptr<detail::HandoffState<T>> state) : state_(std::move(state)) {}

 private:
  void close() {
    if (auto state = std::move(state_)) {
      {
        std::lock_guard lock(state->mutex);
        state->sender_gone = true;
      }
      state->changed.notify_all();
    }
  }
  std::shared_ptr<detail::HandoffState<T>> state_;
};

template <class T>
class HandoffReceiver {
 public:
  HandoffReceiver() = default;
  HandoffReceiver(HandoffReceiver&&) noexcept = default;
  HandoffReceiver& operator=(HandoffReceiver&&) noexcept = default;
  ~HandoffReceiver() {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      state_->receiver_gone = true;
    }
  }

  // Waits for the message; nothing when the sender went away without sending.
  std::optional<T> receive() {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->value.has_value() || state_->sender_gone; });
    return take();
  }

  // As receive(), waiting at most `limit`.
  std::optional<T> receive_for(std::chrono::steady_clock::duration limit) {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, limit, [&] { return state_->value.has_value() || state_->sender_gone; });
    return take();
  }

  explicit HandoffReceiver(std::shared_ptr<detail::HandoffState<T>> state) : state_(std::move(state)) {}

 private:
  std::optional<T> take() {
    std::optional<T> out = std::move(state_->value);
    state_->value.reset();
    return out;
  }
  std::shared_ptr<detail::HandoffState<T>> state_;
};

template <class T>
std::pair<HandoffSender<T>, HandoffReceiver<T>> make_handoff() {
  auto state = std::make_shared<detail::HandoffState<T>>();
  return {HandoffSender<T>(state), HandoffReceiver<T>(state)};
}

// A watched boolean, false at first: one writer, any number of readers that
// wait for it to become true. When the writer goes away, waiting ends.
class WatchedFlag {
 public:
  void set(bool value) {
    {
      std::lock_guard lock(mutex_);
      value_ = value;
    }
    changed_.notify_all();
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    changed_.notify_all();
  }
  // True once the flag is set; false when the writer closed it before.
  bool wait_until_set() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return value_ || closed_; });
    return value_;
  }
  bool value() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool value_ = false;
  bool closed_ = false;
};

// A shared slot holding at most one value, guarded by a mutex.
template <class T>
class SharedSlot {
 public:
  void put(T value) {
    std::lock_guard lock(mutex_);
    value_.emplace(std::move(value));
  }
  std::optional<T> get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  std::optional<T> take() {
    std::lock_guard lock(mutex_);
    std::optional<T> out = std::move(value_);
    value_.reset();
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<T> value_;
};

}  // namespace plx::app
