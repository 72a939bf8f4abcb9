// What the core hands to the log side: which log target belongs to which
// plugin, and the log records that plugins send. The log store and its
// registry live elsewhere; without them (nullptr) the core skips these calls.
#pragma once

#include <string_view>

#include <plx/common/payload/plugin.hpp>

namespace plx::core {

// The process-wide map from a plugin's log target to the plugin and its version.
class PluginLogRegistry {
 public:
  virtual ~PluginLogRegistry() = default;
  // Replaces an earlier entry for the same target.
  virtual void register_plugin_log_info(std::string_view log_target, std::string_view plugin_id,
                                        std::string_view plugin_version) = 0;
  // Removes every entry of the plugin (none is an ordinary case).
  virtual void unregister_plugin_log_info(std::string_view plugin_id) = 0;
};

// The log store, as far as plugins' own log records go.
class LogStorage {
 public:
  virtual ~LogStorage() = default;
  // Returns false when the record could not be stored.
  virtual bool insert_plugin_log(std::string_view plugin_id, const common::LogEntryPayload& entry) = 0;
};

}  // namespace plx::core
