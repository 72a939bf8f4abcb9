#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "plx/fixtures/arrival_wait.hpp"

// Waits for the top-level window whose _NET_WM_NAME is `title` on `display`
// and sends it WM_DELETE_WINDOW, as a window manager's close button does.
// False when no such window appeared within the arrival wait (a `limit` only
// lengthens it).
bool close_window(const std::string& display, const std::string& title,
                  std::chrono::steady_clock::duration limit = plx::fixtures::kArrivalWait);

// Clicks the primary button at (x, y) of the screen on `display`.
bool click_at(const std::string& display, int x, int y);

// Types printable ASCII `text` into the window that has the keyboard focus.
bool type_text(const std::string& display, const std::string& text);

// Presses Control+`key` (a lower-case letter) in the focused window.
bool press_control(const std::string& display, char key);

// What a top-level window titled `title` shows of itself: whether it is mapped and viewable, and
// the state names a window manager reads in its _NET_WM_STATE ("_NET_WM_STATE_ABOVE", …).
struct WindowLook {
  bool viewable = false;
  std::vector<std::string> states;
};
// Nothing when no window of that title exists (yet) on `display`.
std::optional<WindowLook> look_of_window(const std::string& display, const std::string& title);
