#pragma once

// The page's command dispatcher: a fixed table of commands, each with its
// arguments bound from the page's argument object and the host's state.
// Synchronous commands run on the calling (main) thread; asynchronous ones
// run as tasks on the command pool, and the dispatcher never waits for them.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <nlohmann/json.hpp>

#include "plx/app/startup/app_state.hpp"
#include "plx/app/core/core_handle.hpp"
#include "plx/app/page_json.hpp"
#include "plx/app/updates/core_update.hpp"
#include "plx/app/updates/plugin_changes.hpp"
#include "plx/app/updates/registry_access.hpp"
#include "plx/platform/shell/command_args.hpp"

namespace plx::app {

// The page's arguments of one call, as the window shell reads them for every program.
using platform::shell::CommandArgs;

// A value, or records written in their declared order (PageJson::record).
using CommandResult = std::expected<PageJson, std::string>;

// The window that made a call (main thread only).
class CommandWindow {
 public:
  virtual ~CommandWindow() = default;
  virtual std::expected<void, std::string> set_always_on_top(bool enabled) = 0;
  // Nothing while the window is minimized or its geometry is unknown.
  virtual std::optional<MainWindowState> state() const = 0;
};

// One page call. `reply` settles the page's promise and is called exactly
// once by the dispatcher, on whichever thread the command finishes.
struct CommandCall {
  std::string name;
  nlohmann::json args;
  std::function<void(CommandResult)> reply;
  CommandWindow* window = nullptr;
};

// What the commands are given besides the page's arguments.
struct CommandHost {
  AppState app_state;
  std::filesystem::path settings_dir;
  std::shared_ptr<PageSink> page;           // the application handle
  boost::asio::any_io_executor pool;        // where asynchronous commands run
  // Shared by every writer of core.json (the core's update takes it too).
  std::shared_ptr<std::mutex> core_json_lock = std::make_shared<std::mutex>();
  // The plugins folder ("plugins" beside the executable).
  std::filesystem::path plugins_dir{};
  RegistryAccess registry{};
  // The plugin ids whose install, update or uninstall is running.
  std::shared_ptr<PluginChanges> plugin_changes = std::make_shared<PluginChanges>();
  // The host update packages of this run and the ones verified.
  std::shared_ptr<CoreUpdateFiles> core_update_files = std::make_shared<CoreUpdateFiles>();
};

enum class CommandMode { synchronous, asynchronous };

struct CommandInfo {
  std::string_view name;
  CommandMode mode;
};

// Every command name with its mode, in table order.
std::span<const CommandInfo> command_table();

// Handles one call: false for a name that is not in the table (the call is
// left alone), true otherwise, whatever then happens to its arguments.
bool dispatch_command(const std::shared_ptr<const CommandHost>& host, CommandCall call);

}  // namespace plx::app
