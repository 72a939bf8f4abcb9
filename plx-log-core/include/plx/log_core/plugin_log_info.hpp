#pragma once

// Which log target belongs to which plugin: records of a registered target
// carry that plugin's id and version. Process-wide, behind a reader-writer
// lock; each target occurs at most once.

#include <optional>
#include <string>
#include <string_view>

namespace plx::log_core {

struct PluginLogInfo {
  std::string plugin_id;
  std::string plugin_version;
  friend bool operator==(const PluginLogInfo&, const PluginLogInfo&) = default;
};

/// Maps the target to the plugin, replacing what the target had.
void register_plugin_log_info(std::string_view log_target, std::string_view plugin_id,
                              std::string_view plugin_version);
/// Removes every target of the plugin.
void unregister_plugin_log_info(std::string_view plugin_id);
/// The plugin of exactly this target (case-sensitive, whole text).
std::optional<PluginLogInfo> lookup_plugin_log_info(std::string_view log_target);

}  // namespace plx::log_core
