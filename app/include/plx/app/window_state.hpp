#pragma once

// Coalescing of window moves and resizes: the core hears about a burst of
// them once, 200 ms after its first event, with the latest state; a steady
// drag gives one message about every 200 ms.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "plx/app/core_handle.hpp"

namespace plx::app {

class WindowStateCoalescer : public std::enable_shared_from_this<WindowStateCoalescer> {
 public:
  using Send = std::function<void(const MainWindowState&)>;
  // Runs the callable once after the delay, on any thread.
  using Schedule = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

  static constexpr std::chrono::milliseconds default_delay{200};

  static std::shared_ptr<WindowStateCoalescer> create(Send send, Schedule schedule,
                                                      std::chrono::milliseconds delay = default_delay);

  // A move or resize with the window's new state (main thread).
  void update(const MainWindowState& state);

 private:
  WindowStateCoalescer(Send send, Schedule schedule, std::chrono::milliseconds delay)
      : send_(std::move(send)), schedule_(std::move(schedule)), delay_(delay) {}
  void flush();

  Send send_;
  Schedule schedule_;
  std::chrono::milliseconds delay_;
  std::mutex mutex_;
  std::optional<MainWindowState> pending_;
  std::atomic<bool> flush_pending_ = false;
};

}  // namespace plx::app
