#pragma once
// The guards of the recorder's shared cells.
//
// Every cell has its own lock, held only for the copy or the change it guards
// and never across a wait, so no task ever holds two cell locks at once. The
// recorder's cell, held for each flush of the session file, lets the tasks
// that wait for it give their thread back meanwhile (TaskGuarded).

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace plx::scribola {

namespace asio = boost::asio;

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

// A lock that tasks of the runtime take as well as threads, in the order they
// asked for it. A task that finds it held is suspended until its turn, so it
// keeps no runtime thread meanwhile: a lock held for a long write would
// otherwise tie up every thread of the runtime, the link's reader among them,
// until the write ends. A thread that finds it held blocks. An unlock hands
// the lock straight to the first in line, so nobody who came later slips in
// between (the recorder's batches stay in the order their handlers started).
// The recorder's cell holds it only while code runs (never across a wait).
class TaskLock {
 public:
  // For std::lock_guard: blocks the calling thread until its turn.
  void lock() {
    std::unique_lock guard(mutex_);
    if (!held_ && waiting_.empty()) {
      held_ = true;
      return;
    }
    bool mine = false;
    waiting_.push_back([this, &mine] {  // runs under mutex_
      mine = true;
      freed_.notify_all();
    });
    freed_.wait(guard, [&] { return mine; });
  }

  void unlock() {
    std::lock_guard guard(mutex_);
    if (waiting_.empty()) {
      held_ = false;
      return;
    }
    auto next = std::move(waiting_.front());
    waiting_.pop_front();
    next();  // the lock stays held: it is the next one's now
  }

  // Takes the lock; the task waits suspended until its turn.
  asio::awaitable<void> async_lock() {
    {
      std::lock_guard guard(mutex_);
      if (!held_ && waiting_.empty()) {
        held_ = true;
        co_return;
      }
    }
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    // The initiation holds nothing that owns memory: GCC 12 destroys it twice.
    auto wait = asio::async_initiate<const asio::use_awaitable_t<>, void()>(
        [this, &executor](auto handler) {
          auto held = std::make_shared<decltype(handler)>(std::move(handler));
          std::function<void()> resume = [held] { std::move (*held)(); };
          std::unique_lock guard(mutex_);
          if (!held_ && waiting_.empty()) {  // freed meanwhile: it is ours at once
            held_ = true;
            guard.unlock();
            asio::post(executor, std::move(resume));
            return;
          }
          waiting_.push_back([resume = std::move(resume), executor] { asio::post(executor, resume); });
        },
        asio::use_awaitable);
    co_await std::move(wait);
  }

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  bool held_ = false;
  std::deque<std::function<void()>> waiting_;  // each entry owns the lock once called
};

// A cell behind a TaskLock: `with` from a thread, `async_with` from a task.
template <class T>
class TaskGuarded {
 public:
  // Runs `f` on the value under the lock and returns what it returns.
  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard guard(lock_);
    return std::forward<F>(f)(value_);
  }
  // The same from a task, which waits for the lock without holding its thread.
  template <class F>
  asio::awaitable<std::invoke_result_t<F&, T&>> async_with(F f) {
    auto take = lock_.async_lock();
    co_await std::move(take);
    std::lock_guard guard(lock_, std::adopt_lock);
    co_return f(value_);
  }
  void set(T value) {
    with([&](T& held) { held = std::move(value); });
  }

 private:
  TaskLock lock_;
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
