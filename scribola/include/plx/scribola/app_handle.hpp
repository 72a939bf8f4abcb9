#pragma once
// What the recorder's native side asks of its window shell: page events and
// the few window operations of the host link. The program hands the shell's
// own handle in; tests hand in one that records.

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace plx::scribola {

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Page events to every listener; a failure to deliver is dropped.
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;
  // As emit, with the payload already written as compact JSON (members keep their order).
  virtual void emit_json_text(std::string_view event, std::string payload) = 0;
  // The "main" window: out of the minimized state, shown, focused, in that order.
  virtual void show_main_window() = 0;
  // Sets always-on-top on every window; `refused` is called with the window's
  // label and the failure's text for each window that refuses.
  virtual void set_always_on_top(bool enabled,
                                 std::function<void(std::string_view window, std::string_view error)> refused) = 0;
};

}  // namespace plx::scribola
