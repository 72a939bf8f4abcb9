#pragma once
// The guards of the recorder's shared cells.
//
// Every cell has its own lock, held only for the copy or the change it guards
// and never across a wait, so no task ever holds two cell locks at once and a
// lock never suspends a coroutine for long.

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>

namespace plx::scribola {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  // Runs `f` on the value under the lock and returns what it returns.
  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(value_);
  }
  template <class F>
  decltype(auto) with(F&& f) const {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

// A wake-up with room for one stored permit: a wake-up given while nobody
// waits ends the next wait at once; more wake-ups before it count as one.
class WakeSignal {
 public:
  void notify() {
    std::function<void()> waiter;
    {
      std::lock_guard lock(mutex_);
      permit_ = true;
      waiter = std::move(waiter_);
      waiter_ = nullptr;
    }
    if (waiter) waiter();
  }
  // Takes the stored permit, if there is one.
  bool take() {
    std::lock_guard lock(mutex_);
    return std::exchange(permit_, false);
  }
  // Called (once) by the next notify, or at once when a permit is stored.
  void on_notify(std::function<void()> waiter) {
    bool now = false;
    {
      std::lock_guard lock(mutex_);
      if (permit_) now = true;
      else waiter_ = std::move(waiter);
    }
    if (now) waiter();
  }
  void forget_waiter() {
    std::lock_guard lock(mutex_);
    waiter_ = nullptr;
  }

 private:
  std::mutex mutex_;
  bool permit_ = false;
  std::function<void()> waiter_;
};

}  // namespace plx::scribola
