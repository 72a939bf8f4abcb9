#pragma once
// The control channels of one replay run.
//
// A latest-value channel holds one current value: the sender replaces it and
// wakes the receivers, a receiver reads it and can tell whether it changed
// since it last looked. A send stores nothing once every receiver has gone,
// so commands that outlive their run change nothing.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace plx::scribola {

template <class T>
class Watch {
 public:
  explicit Watch(T initial) : value_(std::move(initial)) {}

  // Stores the value and wakes every receiver; false (and nothing stored)
  // without a receiver.
  bool send(T value) {
    return modify([&](const T&) { return value; });
  }
  // Stores f(current) in one step; as send otherwise.
  template <class F>
  bool modify(F&& f) {
    std::vector<std::function<void()>> wake;
    {
      std::lock_guard lock(mutex_);
      if (receivers_ == 0) return false;
      value_ = std::forward<F>(f)(value_);
      ++version_;
      for (auto& [id, listener] : listeners_)
        if (listener) wake.push_back(listener);
    }
    for (auto& w : wake) w();
    return true;
  }
  T value() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

  class Receiver {
   public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<Watch> watch) : watch_(std::move(watch)) {
      std::lock_guard lock(watch_->mutex_);
      ++watch_->receivers_;
      seen_ = watch_->version_;
      id_ = ++watch_->next_listener_;
    }
    Receiver(const Receiver& other) : Receiver(other.watch_) {}
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&& other) noexcept
        : watch_(std::move(other.watch_)), seen_(other.seen_), id_(other.id_) {}
    ~Receiver() {
      if (!watch_) return;
      std::lock_guard lock(watch_->mutex_);
      --watch_->receivers_;
      std::erase_if(watch_->listeners_, [&](auto& l) { return l.first == id_; });
    }

    T get() const { return watch_->value(); }
    // Whether a value was sent since this receiver last marked one seen.
    bool changed() const {
      std::lock_guard lock(watch_->mutex_);
      return watch_->version_ != seen_;
    }
    // The current value, marked seen.
    T take() {
      std::lock_guard lock(watch_->mutex_);
      seen_ = watch_->version_;
      return watch_->value_;
    }
    // Called on the sender's thread after every later send.
    void on_change(std::function<void()> listener) {
      std::lock_guard lock(watch_->mutex_);
      watch_->listeners_.emplace_back(id_, std::move(listener));
    }

   private:
    std::shared_ptr<Watch> watch_;
    std::uint64_t seen_ = 0;
    int id_ = 0;
  };

 private:
  mutable std::mutex mutex_;
  T value_;
  std::uint64_t version_ = 0;
  int receivers_ = 0;
  int next_listener_ = 0;
  std::vector<std::pair<int, std::function<void()>>> listeners_;
};

template <class T>
using WatchSender = std::shared_ptr<Watch<T>>;

}  // namespace plx::scribola
