// What the core hands to the log side: which log target belongs to which
// plugin, and the log records that plugins send. The log store and its
// registry live elsewhere; without them (nullptr) the core skips these calls.
// The core builds plugins' records itself and inserts them straight into the
// store, past the pipeline's filter and queue.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include <plx/log_schema/log_entry.hpp>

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
  // The host's producer (its platform and architecture above all); the core
  // fills the plugin's part of it.
  virtual log_schema::SystemInfo producer() const = 0;
  // Stores one record under the store lock; the store's error text on failure.
  virtual std::expected<void, std::string> insert_log(const log_schema::LogEntry& entry) = 0;
};

// The record of one log-entry message of the plugin `plugin_id`: the level by
// exact name ("error", "warn", "info", "debug", anything else trace), the source
// location and stack trace from its context, the rest of an object context
// with "plugin_id" set to the sender's id, a new id and the current time.
log_schema::LogEntry plugin_log_record(std::string_view plugin_id, const common::LogEntryPayload& payload,
                                       log_schema::SystemInfo producer, std::string_view app_version);

// One frame per item of a plugin's "stacktrace" array, in order.
std::vector<log_schema::StackFrame> plugin_stack_frames(const nlohmann::json& items);

}  // namespace plx::core
