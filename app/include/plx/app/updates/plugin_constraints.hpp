#pragma once

// The registry's plugin constraints as last fetched, kept in
// "plugin-constraints.json" of the settings folder. The start-up check writes
// it after every successful fetch of the plugin list; the plugin manager's
// commands read it to offer updates without asking the registry. A missing
// file is silent; one that cannot be read or parsed is logged once at ERROR
// and counts as absent.

#include <filesystem>
#include <map>
#include <optional>
#include <plx/common/codec.hpp>
#include <plx/updater/records.hpp>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "plx/app/updates/plugin_folder.hpp"

namespace plx::app {

inline constexpr std::string_view plugin_constraints_file_name = "plugin-constraints.json";

struct PluginConstraintEntry {
  std::string id;
  std::optional<updater::PluginMinVersion> min_version;
  std::vector<updater::BlockedVersion> blocked_versions;
  std::optional<updater::PluginChannels> channels;

  friend bool operator==(const PluginConstraintEntry&, const PluginConstraintEntry&) = default;

  static constexpr std::string_view json_name = "PluginConstraintEntry";
  static constexpr auto json_fields = std::tuple{
      common::field("id", &PluginConstraintEntry::id),
      common::field("min_version", &PluginConstraintEntry::min_version),
      common::defaulted_field("blocked_versions", &PluginConstraintEntry::blocked_versions),
      common::field("channels", &PluginConstraintEntry::channels),
  };
};

struct PluginConstraintsCache {
  // Whole seconds since 1970 in decimal, as a JSON string; no reader looks at it.
  std::string fetched_at;
  // One per item of the registry's list, in its order (duplicates kept).
  std::vector<PluginConstraintEntry> constraints;

  friend bool operator==(const PluginConstraintsCache&, const PluginConstraintsCache&) = default;

  static constexpr std::string_view json_name = "PluginConstraintsCache";
  static constexpr auto json_fields = std::tuple{
      common::field("fetched_at", &PluginConstraintsCache::fetched_at),
      common::field("constraints", &PluginConstraintsCache::constraints),
  };
};

// The update offered for one installed plugin: the newest version of its own channel.
struct UpdateTarget {
  std::string channel;
  std::string version;

  friend bool operator==(const UpdateTarget&, const UpdateTarget&) = default;

  static constexpr std::string_view json_name = "UpdateTarget";
  static constexpr auto json_fields = std::tuple{
      common::field("channel", &UpdateTarget::channel),
      common::field("version", &UpdateTarget::version),
  };
};

// The cache made from a freshly fetched registry list, stamped with the system clock.
PluginConstraintsCache constraints_from_registry_list(
    const std::vector<updater::PluginListItem>& items);

// The file as it is written: two-space indentation, members in declared
// order, UTF-8 unescaped, no final line break.
std::optional<std::string> write_plugin_constraints_text(const PluginConstraintsCache& cache);

std::optional<PluginConstraintsCache> load_plugin_constraints(
    const std::filesystem::path& settings_dir);
// Replaces the file in one step; failures are logged only.
void save_plugin_constraints(const std::filesystem::path& settings_dir,
                             const PluginConstraintsCache& cache);

// For each installed plugin (later ones of the same id replacing earlier
// targets), the newest version of its own channel ("stable" when it names
// none) when that is newer than its version ("0.0.0" when it names none).
std::map<std::string, UpdateTarget> compute_update_targets(
    const PluginConstraintsCache& cache, const std::vector<InstalledPlugin>& installed);
// The same from the file; no file or a damaged one gives no targets.
std::map<std::string, UpdateTarget> compute_update_targets(
    const std::filesystem::path& settings_dir, const std::vector<InstalledPlugin>& installed);

// The channel's version of `channels` for "stable", "beta" or "alpha" (exact
// text); none for any other channel or when the channel has none.
std::optional<std::string> channel_version(const updater::PluginChannels& channels,
                                           std::string_view channel);
std::optional<std::string> channel_version(const updater::PluginMinVersion& minimum,
                                           std::string_view channel);

}  // namespace plx::app
