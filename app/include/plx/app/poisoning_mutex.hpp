#pragma once

// A value behind a mutex that remembers a holder that failed: when a guard is
// left by an exception, the value may be half changed, so every later lock
// is refused instead of handing it out.

#include <exception>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace plx::app {

inline constexpr std::string_view poisoned_lock_text = "poisoned lock: another task failed inside";

template <class T>
class PoisoningMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)), exceptions_(other.exceptions_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }
    T& operator*() const noexcept { return owner_->value_; }
    T* operator->() const noexcept { return &owner_->value_; }

   private:
    friend class PoisoningMutex;
    Guard(PoisoningMutex* owner, std::unique_lock<std::mutex> lock)
        : owner_(owner), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}
    PoisoningMutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  template <class... Args>
  explicit PoisoningMutex(Args&&... args) : value_(std::forward<Args>(args)...) {}

  // Waits for the lock; the error text once an earlier holder failed inside.
  std::expected<Guard, std::string> lock() {
    std::unique_lock lock(mutex_);
    if (poisoned_) return std::unexpected(std::string(poisoned_lock_text));
    return Guard(this, std::move(lock));
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  T value_;
};

}  // namespace plx::app
