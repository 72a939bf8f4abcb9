#pragma once

// The main window's state: what the core hears of it, its geometry saved in
// core.json when it closes and restored at start.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "plx/app/core/core_handle.hpp"

namespace plx::app {

// A rectangle of the virtual desktop in physical pixels.
struct ScreenRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// What the window state needs of the main window (main thread only). A
// question answers nothing when it could not be asked.
class GeometryWindow {
 public:
  virtual ~GeometryWindow() = default;
  virtual std::optional<bool> minimized() const = 0;
  virtual std::optional<bool> maximized() const = 0;
  virtual std::optional<bool> always_on_top() const = 0;
  // The outer rectangle, frame included.
  virtual std::optional<std::pair<std::int32_t, std::int32_t>> outer_position() const = 0;
  virtual std::optional<std::pair<std::uint32_t, std::uint32_t>> outer_size() const = 0;
  // Whole monitors, not their work areas.
  virtual std::optional<std::vector<ScreenRect>> monitors() const = 0;

  virtual std::expected<void, std::string> set_always_on_top(bool enabled) = 0;
  virtual void maximize() = 0;
  // The outer size, frame included.
  virtual void set_outer_size(std::uint32_t width, std::uint32_t height) = 0;
  virtual void set_outer_position(std::int32_t x, std::int32_t y) = 0;
};

// Nothing while the window is minimized or its position or size is unknown.
std::optional<MainWindowState> build_main_window_state(const GeometryWindow& window);

// Writes "window_maximized" and, unless maximized, "window_x", "window_y",
// "window_width" and "window_height" into core.json, keeping every other key.
// Failures are logged; closing goes on.
void save_window_state(const GeometryWindow& window, const std::filesystem::path& settings_dir,
                       std::mutex& core_json_lock);

// Applies "always_on_top", "window_maximized" and the saved rectangle, the
// latter only when its top strip lies on a monitor. Nothing is logged.
void restore_window_state(GeometryWindow& window, const std::filesystem::path& settings_dir);

// Coalescing of window moves and resizes: the core hears about a burst of
// them once, 200 ms after its first event, with the latest state; a steady
// drag gives one message about every 200 ms.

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
