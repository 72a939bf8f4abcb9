#include "x_window.hpp"

#include <X11/Xatom.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <optional>
#include <thread>

namespace {

std::optional<Window> find_titled(Display* d, Window w, Atom name_atom, Atom utf8, const std::string& title) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, name_atom, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    const bool match = std::string(reinterpret_cast<char*>(data), count) == title;
    XFree(data);
    if (match) return w;
  }
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &n) == 0) return std::nullopt;
  std::optional<Window> found;
  for (unsigned int i = 0; i < n && !found; ++i) found = find_titled(d, children[i], name_atom, utf8, title);
  if (children != nullptr) XFree(children);
  return found;
}

// Windows may vanish while the tree is walked; such errors are expected and
// must not end the caller, as Xlib's default handler would.
int ignore_error(Display*, XErrorEvent*) { return 0; }

}  // namespace

// Waits for the program's window, found by its title, and asks it to close as
// a window manager's close button does. False when it never appeared.
bool close_window(const std::string& display, const std::string& title, std::chrono::steady_clock::duration limit) {
  const auto end =
      std::chrono::steady_clock::now() + std::max<std::chrono::steady_clock::duration>(limit, plx::fixtures::kArrivalWait);
  // A busy server may turn a connection away for a moment.
  Display* d = nullptr;
  while ((d = XOpenDisplay(display.c_str())) == nullptr && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (d == nullptr) return false;
  XSetErrorHandler(ignore_error);
  const Atom name_atom = XInternAtom(d, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  std::optional<Window> window;
  while (!(window = find_titled(d, DefaultRootWindow(d), name_atom, utf8, title)) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = *window;
    event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, *window, False, NoEventMask, &event);
    XFlush(d);
  }
  XCloseDisplay(d);
  return window.has_value();
}


// Moves the pointer to (x, y) of the screen and clicks the primary button, as
// a person's mouse does (XTest), so the page sees real pointer events.
bool click_at(const std::string& display, int x, int y) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return false;
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(d, Button1, True, CurrentTime);
  XTestFakeButtonEvent(d, Button1, False, CurrentTime);
  XFlush(d);
  XCloseDisplay(d);
  return true;
}

// Types `text` (printable ASCII) into the focused window with XTest key
// presses, holding Shift where the keyboard map needs it, as a person's
// keyboard does.
bool type_text(const std::string& display, const std::string& text) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return false;
  const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
  bool typed = true;
  for (const char c : text) {
    const auto keysym = static_cast<KeySym>(static_cast<unsigned char>(c));
    const KeyCode code = XKeysymToKeycode(d, keysym);
    if (code == 0) {
      typed = false;
      break;
    }
    const bool shifted = XkbKeycodeToKeysym(d, code, 0, 0) != keysym;
    if (shifted) XTestFakeKeyEvent(d, shift, True, CurrentTime);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    if (shifted) XTestFakeKeyEvent(d, shift, False, CurrentTime);
  }
  XFlush(d);
  XCloseDisplay(d);
  return typed;
}

// Presses `key` while holding Control, e.g. 'a', 'x' or 'v' for select all,
// cut and paste in the focused field.
bool press_control(const std::string& display, char key) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return false;
  const KeyCode control = XKeysymToKeycode(d, XK_Control_L);
  const KeyCode code = XKeysymToKeycode(d, static_cast<KeySym>(static_cast<unsigned char>(key)));
  if (code != 0) {
    XTestFakeKeyEvent(d, control, True, CurrentTime);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    XTestFakeKeyEvent(d, control, False, CurrentTime);
  }
  XFlush(d);
  XCloseDisplay(d);
  return code != 0;
}

// The window's map state and _NET_WM_STATE atoms, read once.
std::optional<WindowLook> look_of_window(const std::string& display, const std::string& title) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return std::nullopt;
  XSetErrorHandler(ignore_error);
  const Atom name_atom = XInternAtom(d, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  std::optional<WindowLook> look;
  if (auto window = find_titled(d, DefaultRootWindow(d), name_atom, utf8, title)) {
    look.emplace();
    XWindowAttributes attributes{};
    look->viewable = XGetWindowAttributes(d, *window, &attributes) != 0 && attributes.map_state == IsViewable;
    Atom type;
    int format;
    unsigned long count = 0, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, *window, XInternAtom(d, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr) {
      const auto* atoms = reinterpret_cast<const Atom*>(data);
      for (unsigned long i = 0; i < count; ++i) {
        if (char* name = XGetAtomName(d, atoms[i])) {
          look->states.emplace_back(name);
          XFree(name);
        }
      }
      XFree(data);
    }
  }
  XCloseDisplay(d);
  return look;
}
