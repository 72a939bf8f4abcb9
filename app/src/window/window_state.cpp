#include "plx/app/window/window_state.hpp"

#include <limits>

#include <plx/logging/log.hpp>

#include "plx/app/settings/core_json.hpp"
#include "plx/app/version.hpp"

namespace plx::app {

std::shared_ptr<WindowStateCoalescer> WindowStateCoalescer::create(Send send, Schedule schedule,
                                                                   std::chrono::milliseconds delay) {
  return std::shared_ptr<WindowStateCoalescer>(new WindowStateCoalescer(std::move(send), std::move(schedule), delay));
}

void WindowStateCoalescer::update(const MainWindowState& state) {
  {
    std::lock_guard lock(mutex_);
    pending_ = state;
  }
  // Only the first event of a burst starts a delayed send; the others just
  // replace the state it will take.
  if (!flush_pending_.exchange(true)) {
    schedule_(delay_, [self = shared_from_this()] { self->flush(); });
  }
}

void WindowStateCoalescer::flush() {
  // Cleared before the slot is emptied: an event that lands in between starts
  // a new delayed send and is also taken by this one; the new one then finds
  // nothing and sends nothing.
  flush_pending_.store(false);
  std::optional<MainWindowState> state;
  {
    std::lock_guard lock(mutex_);
    state.swap(pending_);
  }
  if (state) send_(*state);
}

}  // namespace plx::app

// ---- geometry in core.json ---------------------------------------------------

namespace plx::app {

namespace {

using nlohmann::json;

// The strip a user grabs to move the window back must be reachable.
constexpr std::int32_t grab_strip_height = 50;

bool strip_on_monitor(const ScreenRect& saved, const ScreenRect& m) {
  const auto x = static_cast<std::int64_t>(saved.x), y = static_cast<std::int64_t>(saved.y);
  const auto mx = static_cast<std::int64_t>(m.x), my = static_cast<std::int64_t>(m.y);
  return x < mx + m.width && mx < x + saved.width && y < my + m.height && my < y + grab_strip_height;
}

// A signed integer of the file, narrowed to its low 32 bits.
std::optional<std::int32_t> signed_key(const json& doc, const char* key) {
  auto it = doc.find(key);
  if (it == doc.end()) return std::nullopt;
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
  }
  if (it->is_number_integer()) return static_cast<std::int32_t>(static_cast<std::uint32_t>(it->get<std::int64_t>()));
  return std::nullopt;
}

std::optional<std::uint32_t> unsigned_key(const json& doc, const char* key) {
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_number_unsigned()) return std::nullopt;
  return static_cast<std::uint32_t>(it->get<std::uint64_t>());
}

}  // namespace

std::optional<MainWindowState> build_main_window_state(const GeometryWindow& window) {
  if (window.minimized().value_or(false)) return std::nullopt;
  const auto position = window.outer_position();
  if (!position) return std::nullopt;
  const auto size = window.outer_size();
  if (!size) return std::nullopt;
  const bool maximized = window.maximized().value_or(false);
  const bool on_top = window.always_on_top().value_or(false);
  return MainWindowState{position->first, position->second, size->first, size->second, maximized, on_top};
}

void save_window_state(const GeometryWindow& window, const std::filesystem::path& settings_dir,
                       std::mutex& core_json_lock) {
  const bool maximized = window.maximized().value_or(false);
  std::optional<ScreenRect> rect;
  if (!maximized) {
    if (auto position = window.outer_position()) {
      if (auto size = window.outer_size()) rect = ScreenRect{position->first, position->second, size->first, size->second};
    }
  }
  auto done = update_core_json(settings_dir, core_json_lock, [&](json& doc) {
    doc["window_maximized"] = maximized;
    if (rect) {
      doc["window_x"] = rect->x;
      doc["window_y"] = rect->y;
      doc["window_width"] = rect->width;
      doc["window_height"] = rect->height;
    }
  });
  if (done) return;
  const auto& failure = done.error();
  if (failure.step == CoreJsonFailure::Step::serialize) {
    PLX_ERROR(main_target, "Failed to serialize window state", log::field("error", failure.error));
  } else {
    // Also a file that cannot be read: written over, it would lose the settings it holds.
    PLX_ERROR(main_target, "Failed to write core.json; window state not saved", log::field("error", failure.error),
              log::field("path", core_json_path(settings_dir).string()));
  }
}

void restore_window_state(GeometryWindow& window, const std::filesystem::path& settings_dir) {
  auto doc = read_settings_file(core_json_path(settings_dir));
  if (!doc || !doc->is_object()) return;
  if (doc->value("always_on_top", json()) == json(true)) (void)window.set_always_on_top(true);
  if (doc->value("window_maximized", json()) == json(true)) {
    window.maximize();
    return;
  }
  const auto x = signed_key(*doc, "window_x");
  const auto y = signed_key(*doc, "window_y");
  const auto width = unsigned_key(*doc, "window_width");
  const auto height = unsigned_key(*doc, "window_height");
  if (!x || !y || !width || !height) return;
  const ScreenRect saved{*x, *y, *width, *height};
  const auto monitors = window.monitors().value_or(std::vector<ScreenRect>{});
  if (!monitors.empty()) {
    bool reachable = false;
    for (const auto& m : monitors) reachable = reachable || strip_on_monitor(saved, m);
    if (!reachable) return;
  }
  window.set_outer_size(saved.width, saved.height);
  window.set_outer_position(saved.x, saved.y);
}

}  // namespace plx::app
