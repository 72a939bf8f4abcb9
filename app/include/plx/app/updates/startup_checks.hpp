#pragma once

// The check that runs once per host run, after the core has loaded the
// plugins: the running host against the registry's blocked and minimum
// versions on the channel "beta" (a required update is stored for the page
// and announced with "core-update-required"), then the installed plugins
// against the registry's plugin list (the constraints cache is rewritten and
// the plugins with a newer version on their channel are announced with
// "plugin-update-available", forced ones marked). Every failure is logged and
// ends its phase; there are no retries and no time limits beyond the
// registry client's own. Logs under "plx::main".

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <plx/common/codec.hpp>
#include <plx/updater/records.hpp>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "plx/app/startup/app_state.hpp"
#include "plx/app/startup/signals.hpp"
#include "plx/app/updates/pending_core_update.hpp"
#include "plx/app/updates/plugin_folder.hpp"
#include "plx/app/updates/registry_access.hpp"

namespace plx::app {

// The channel whose host rules are fetched, and the channel of the update.
inline constexpr std::string_view core_check_channel = "beta";
inline constexpr std::string_view below_minimum_reason = "最小バージョン要件を満たしていません";

// One plugin update found at start; `reason` is written as null when absent.
struct PluginUpdateInfo {
  std::string id;
  std::string name;
  std::string current_version;
  std::string new_version;
  std::string channel;
  bool is_forced = false;
  std::optional<std::string> reason;

  friend bool operator==(const PluginUpdateInfo&, const PluginUpdateInfo&) = default;

  static constexpr std::string_view json_name = "PluginUpdateInfo";
  static constexpr auto json_fields = std::tuple{
      common::field("id", &PluginUpdateInfo::id),
      common::field("name", &PluginUpdateInfo::name),
      common::field("current_version", &PluginUpdateInfo::current_version),
      common::field("new_version", &PluginUpdateInfo::new_version),
      common::field("channel", &PluginUpdateInfo::channel),
      common::field("is_forced", &PluginUpdateInfo::is_forced),
      common::field("reason", &PluginUpdateInfo::reason),
  };
};

// What the host's rules say of the running version.
struct CoreVerdict {
  bool is_blocked = false;
  bool below_min = false;
  // Set only when a rule is broken and the registry names a build other than
  // the running one to go to.
  std::optional<PendingCoreUpdate> update;
};
CoreVerdict judge_core_constraints(const updater::CoreConstraintInfo& info,
                                   std::string_view running_version);

// The updates of the installed plugins (in their order) by the registry's list;
// logs one line per update found.
std::vector<PluginUpdateInfo> find_plugin_updates(
    const std::vector<updater::PluginListItem>& registry,
    const std::vector<InstalledPlugin>& installed);

struct StartupCheckInputs {
  std::shared_ptr<PageSink> page;  // only emits the two events
  std::filesystem::path settings_dir;
  std::filesystem::path plugins_dir;
  std::shared_ptr<WatchedFlag> plugins_loaded;
  std::shared_ptr<SharedSlot<PendingCoreUpdate>> pending_core_update;
  RegistryAccess registry;
  // The plugin offer waits for it (a page that loads later still gets the
  // offer); the required host update is there for the page to ask.
  std::shared_ptr<PageListening> page_listening;
};

// Waits for the plugins (or for the flag to be closed), then runs both phases.
// The wait blocks the calling thread: run it on a thread of its own.
boost::asio::awaitable<void> run_startup_checks(StartupCheckInputs inputs);

// Starts the check on a new thread with a runtime of its own; nobody waits
// for it.
void start_startup_check_thread(StartupCheckInputs inputs);

}  // namespace plx::app
