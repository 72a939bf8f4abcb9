/*
 * Maps log targets to the id and version of the plugin behind them. Registering and unregistering
 * lock the process-wide map exclusively, while lookups share the lock.
 */
#include "plx/log_core/plugin_log_info.hpp"

#include <map>
#include <mutex>
#include <shared_mutex>

namespace plx::log_core {
namespace {

struct Registry {
  std::shared_mutex lock;
  std::map<std::string, PluginLogInfo, std::less<>> by_target;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

void register_plugin_log_info(std::string_view log_target, std::string_view plugin_id,
                              std::string_view plugin_version) {
  Registry& r = registry();
  std::unique_lock guard(r.lock);
  // Registering a target again replaces its earlier plugin and version.
  r.by_target.insert_or_assign(std::string(log_target),
                               PluginLogInfo{std::string(plugin_id), std::string(plugin_version)});
}

void unregister_plugin_log_info(std::string_view plugin_id) {
  Registry& r = registry();
  std::unique_lock guard(r.lock);
  // Several targets can carry the same plugin id, so the whole map is scanned.
  std::erase_if(r.by_target, [&](const auto& entry) { return entry.second.plugin_id == plugin_id; });
}

std::optional<PluginLogInfo> lookup_plugin_log_info(std::string_view log_target) {
  Registry& r = registry();
  std::shared_lock guard(r.lock);
  auto it = r.by_target.find(log_target);
  if (it == r.by_target.end()) return std::nullopt;
  // Returned as a copy, which stays valid once the lock is released.
  return it->second;
}

}  // namespace plx::log_core
