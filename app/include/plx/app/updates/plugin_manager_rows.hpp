#pragma once

// The rows of the plugin manager: the registry's plugins merged with the
// installed ones, and the constraint verdict on each installed plugin. Pure
// functions over what the commands fetched and scanned.

#include <cstdint>
#include <map>
#include <optional>
#include <plx/common/codec.hpp>
#include <plx/updater/records.hpp>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "plx/app/updates/plugin_constraints.hpp"
#include "plx/app/updates/plugin_folder.hpp"

namespace plx::app {

// The description of an installed plugin that the registry does not list.
inline constexpr std::string_view unlisted_plugin_description = "(レジストリ未登録)";

struct ManagedPlugin {
  std::string id;
  std::string name;
  std::string description;
  std::uint64_t download_count = 0;
  updater::PluginChannels channels;
  bool installed = false;
  std::optional<std::string> installed_version;
  std::optional<std::string> installed_channel;
  std::optional<UpdateTarget> update_target;

  friend bool operator==(const ManagedPlugin&, const ManagedPlugin&) = default;

  static constexpr std::string_view json_name = "ManagedPlugin";
  static constexpr auto json_fields = std::tuple{
      common::field("id", &ManagedPlugin::id),
      common::field("name", &ManagedPlugin::name),
      common::field("description", &ManagedPlugin::description),
      common::field("download_count", &ManagedPlugin::download_count),
      common::field("channels", &ManagedPlugin::channels),
      common::field("installed", &ManagedPlugin::installed),
      common::field("installed_version", &ManagedPlugin::installed_version),
      common::field("installed_channel", &ManagedPlugin::installed_channel),
      common::field("update_target", &ManagedPlugin::update_target),
  };
};

struct PluginConstraintStatus {
  std::string id;
  std::string status;  // "ok", "blocked" or "below_min_version"
  std::optional<std::string> reason;

  friend bool operator==(const PluginConstraintStatus&, const PluginConstraintStatus&) = default;

  static constexpr std::string_view json_name = "PluginConstraintStatus";
  static constexpr auto json_fields = std::tuple{
      common::field("id", &PluginConstraintStatus::id),
      common::field("status", &PluginConstraintStatus::status),
      common::field("reason", &PluginConstraintStatus::reason),
  };
};

// Registry rows in registry order, then installed plugins the registry does
// not list; sorted: installed rows first by id, the others by downloads
// (most first), name and id, texts compared byte by byte.
std::vector<ManagedPlugin> managed_plugin_rows(const std::vector<updater::PluginListItem>& registry,
                                               const std::vector<InstalledPlugin>& installed,
                                               const std::map<std::string, UpdateTarget>& targets);

// One row per installed plugin that the cache has an entry for, in the order
// given: blocked (exact version and channel) before below its channel's minimum.
std::vector<PluginConstraintStatus> constraint_statuses(
    const PluginConstraintsCache& cache, const std::vector<InstalledPlugin>& installed);

}  // namespace plx::app
