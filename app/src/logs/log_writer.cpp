/*
 * Starts the logger and adapts log_core to two interfaces of the core, one for plugins' log
 * details and one for storing log entries. init_logger must succeed before the flush hook is set;
 * a failed start returns its error and sets none. The storage adapter works on a handle its caller
 * passes in.
 */
#include "plx/app/logs/log_writer.hpp"

#include <chrono>
#include <mutex>

#include <plx/log_core/logger.hpp>
#include <plx/log_core/plugin_log_info.hpp>
#include <plx/platform/os/termination.hpp>

#include "plx/app/version.hpp"

namespace plx::app {
namespace {

// How long the orderly end gives the writer to store what is queued.
constexpr std::chrono::seconds log_shutdown_limit{1};

// Has no members, so it makes no difference which instance registers a plugin and which one
// removes it.
class PluginLogRegistry final : public core::PluginLogRegistry {
 public:
  void register_plugin_log_info(std::string_view log_target, std::string_view plugin_id,
                                std::string_view plugin_version) override {
    log_core::register_plugin_log_info(log_target, plugin_id, plugin_version);
  }
  void unregister_plugin_log_info(std::string_view plugin_id) override {
    log_core::unregister_plugin_log_info(plugin_id);
  }
};

// Writes entries through a handle that other code may hold too, so each insert takes the lock that
// comes with the handle.
class PluginLogStorage final : public core::LogStorage {
 public:
  explicit PluginLogStorage(log_core::LogStorageHandle storage) : storage_(std::move(storage)) {}
  log_schema::SystemInfo producer() const override { return log_core::host_system_info(product_version); }
  std::expected<void, std::string> insert_log(const log_schema::LogEntry& entry) override {
    // Held until the function returns, so the error is also read under the lock.
    std::lock_guard lock(storage_->lock);
    auto inserted = storage_->storage.insert_log(entry);
    // Only the message is passed on, as the interface's error is a plain string.
    if (!inserted) return std::unexpected(std::move(inserted.error().message));
    return {};
  }

 private:
  log_core::LogStorageHandle storage_;
};

}  // namespace

std::expected<void, std::string> init_logger(const std::filesystem::path& log_db_path, std::string_view version,
                                             std::shared_ptr<log::Consumer> mirror) {
  auto started = log_core::init_logger(log_db_path, version, {.mirror = std::move(mirror)});
  if (!started) return started;
  platform::os::set_flush_hook([] { log_core::shutdown_logger(log_shutdown_limit); });
  return {};
}

std::shared_ptr<core::PluginLogRegistry> plugin_log_registry() { return std::make_shared<PluginLogRegistry>(); }

}  // namespace plx::app

namespace plx::app {

std::shared_ptr<core::LogStorage> plugin_log_storage(log_core::LogStorageHandle storage) {
  return std::make_shared<PluginLogStorage>(std::move(storage));
}

}  // namespace plx::app
