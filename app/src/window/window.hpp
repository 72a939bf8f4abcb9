#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "plx/app/startup/app_state.hpp"
#include "plx/app/startup/lifecycle.hpp"
#include "plx/app/startup/signals.hpp"
#include "plx/app/updates/registry_access.hpp"

namespace plx::app {

struct WindowTestHooks {
  // Loads this page instead of the compiled-in one (test builds only).
  std::string page_url;
  // Runs in the page before its own scripts (test builds only).
  std::string page_script;
  // The registry the program asks (test builds: a local one and its CA).
  RegistryAccess registry;
  // The window is built only once this file exists (test builds: a window
  // that comes late, as on a loaded machine).
  std::filesystem::path window_after_file;
};

struct WindowStart {
  AppState app_state;
  std::shared_ptr<PageHandleSlot> page_slot;
  std::filesystem::path settings_dir;
  // Shared with the core's update of core.json.
  std::shared_ptr<std::mutex> core_json_lock;
  std::shared_ptr<WatchedFlag> plugins_loaded;
  ExitController* exit;
  WindowTestHooks hooks;
  // "plugins" beside the executable.
  std::filesystem::path plugins_dir;
};

// Builds the window shell with the page, the commands and the window's event
// handling, and runs its event loop; returns only when the loop ends on its
// own. A shell that cannot be built is a panic.
int run_window(WindowStart start);

}  // namespace plx::app
