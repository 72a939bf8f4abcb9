#pragma once

// The program's side of the log pipeline: starts it into logs.db, makes the
// process's orderly end close it (queued records are written, the writer is
// joined for at most 1 s), and gives the core the plugin log-target registry
// and the store for plugins' records.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <plx/core/plugin_logs.hpp>
#include <plx/log_core/global_storage.hpp>
#include <plx/logging/consumer.hpp>

namespace plx::app {

/// `mirror`, when given, also sees every accepted event (the program's test
/// builds echo them to standard error).
std::expected<void, std::string> init_logger(const std::filesystem::path& log_db_path, std::string_view version,
                                             std::shared_ptr<log::Consumer> mirror = nullptr);

/// The process-wide registry of plugins' log targets, for the core.
std::shared_ptr<core::PluginLogRegistry> plugin_log_registry();

/// The log store as the core stores plugins' records in it: one insert per
/// record under the store lock.
std::shared_ptr<core::LogStorage> plugin_log_storage(log_core::LogStorageHandle storage);

}  // namespace plx::app
