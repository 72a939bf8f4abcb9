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
  // The registry's origin and the CA file to trust instead of the built-in
  // registry (test builds only; empty: the built-in one).
  std::string registry_url;
  std::filesystem::path registry_ca_file;
};

struct WindowStart {
  AppState app_state;
  std::shared_ptr<PageHandleSlot> page_slot;
  std::filesystem::path settings_dir;
  // Shared with the core's update of core.json.
  std::shared_ptr<std::mutex> core_json_lock;
  std::shared_ptr<WatchedFlag> plugins_loaded;
  // "plugins" beside the executable, scanned by the start-up check.
  std::filesystem::path plugins_dir;
  // The registry of the start-up check and the registry commands.
  RegistryAccess registry;
  ExitController* exit;
  WindowTestHooks hooks;
};

// Builds the window shell with the page, the commands and the window's event
// handling, and runs its event loop; returns only when the loop ends on its
// own. A shell that cannot be built is a panic.
int run_window(WindowStart start);

}  // namespace plx::app
