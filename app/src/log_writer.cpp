/*
 * Starts the logger and gives plugins' log details a way into log_core. init_logger sets the flush
 * hook only once the logger has started, so a failed start returns its error and sets no hook.
 */
#include "plx/app/log_writer.hpp"

#include <chrono>

#include <plx/log_core/logger.hpp>
#include <plx/log_core/plugin_log_info.hpp>
#include <plx/platform/os/termination.hpp>

namespace plx::app {
namespace {

// How long the orderly end gives the writer to store what is queued.
constexpr std::chrono::seconds log_shutdown_limit{1};

// Keeps no state of its own: both calls go on to free functions of log_core, so separate instances
// work on the same entries.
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

}  // namespace

std::expected<void, std::string> init_logger(const std::filesystem::path& log_db_path, std::string_view version,
                                             std::shared_ptr<log::Consumer> mirror) {
  auto started = log_core::init_logger(log_db_path, version, {.mirror = std::move(mirror)});
  if (!started) return started;
  // The hook shuts the logger down, with one second as its limit.
  platform::os::set_flush_hook([] { log_core::shutdown_logger(log_shutdown_limit); });
  return {};
}

std::shared_ptr<core::PluginLogRegistry> plugin_log_registry() { return std::make_shared<PluginLogRegistry>(); }

}  // namespace plx::app
