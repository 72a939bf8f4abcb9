#pragma once

#include <chrono>
#include <string>

// Waits for the top-level window whose _NET_WM_NAME is `title` on `display`
// and sends it WM_DELETE_WINDOW, as a window manager's close button does.
// False when no such window appeared within `limit`.
bool close_window(const std::string& display, const std::string& title, std::chrono::steady_clock::duration limit);

// Clicks the primary button at (x, y) of the screen on `display`.
bool click_at(const std::string& display, int x, int y);

// Types printable ASCII `text` into the window that has the keyboard focus.
bool type_text(const std::string& display, const std::string& text);

// Presses Control+`key` (a lower-case letter) in the focused window.
bool press_control(const std::string& display, char key);
