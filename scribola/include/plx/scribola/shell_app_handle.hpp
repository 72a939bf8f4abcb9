#pragma once

#include "plx/platform/shell/shell.hpp"
#include "plx/scribola/app_handle.hpp"

namespace plx::scribola {

// The window shell behind AppHandle: events through its page handle, window
// operations handed to the main thread. The shell's one window is "main".
class ShellAppHandle final : public AppHandle {
 public:
  explicit ShellAppHandle(platform::shell::PageHandle page) : page_(std::move(page)) {}
  void emit(std::string_view event, const nlohmann::json& payload) override { page_.emit(event, payload); }
  void emit_json_text(std::string_view event, std::string payload) override {
    page_.emit_json_text(event, std::move(payload));
  }
  void show_main_window() override {
    page_.with_shell([](platform::shell::Shell& shell) {
      auto& window = shell.main_window();
      window.unminimize();
      window.show();
      window.focus();
    });
  }
  void set_always_on_top(bool enabled, std::function<void(std::string_view, std::string_view)>) override {
    // GTK takes the hint for any window it still has; nothing refuses.
    page_.with_shell([enabled](platform::shell::Shell& shell) { shell.main_window().set_always_on_top(enabled); });
  }

 private:
  platform::shell::PageHandle page_;
};

}  // namespace plx::scribola
