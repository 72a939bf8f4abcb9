#pragma once
// The plugin manager: finds every plugin in the plugins folder (plugin folders first, then plugin
// packages, in the order the folder lists them), loads each plugin id at most once per run and
// starts its host. Each host registers its library with the core as soon as it has been created,
// before the library is called, so callers need not (and should not) register the returned
// plugins again.
//
// One manager per run, used on the actor thread only. Scans never overlap: a scan that starts
// while another is running waits for it, then finds the other's plugins already loaded.

#include <boost/asio/awaitable.hpp>
#include <deque>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <plx/platform/actor/actor_system.hpp>

#include "plx/core/plugin_host.hpp"
#include "plx/core/plugin_loader_registry.hpp"

namespace plx::core {

class PluginManager {
 public:
  // Hosts of loaded libraries are started on `system`, which must outlive every scan.
  explicit PluginManager(platform::actor::ActorSystem& system);
  PluginManager(const PluginManager&) = delete;
  PluginManager& operator=(const PluginManager&) = delete;

  // Whom the hosts tell; a scan without one loads nothing.
  void set_core(std::shared_ptr<CoreSink> core) { core_ = std::move(core); }

  // Loads every plugin of `plugins_dir` that is new to this run and returns them in load order.
  // Never fails: problems are logged and skipped. Creates a missing plugins folder.
  boost::asio::awaitable<std::vector<LoadedPlugin>> scan_and_load(std::filesystem::path plugins_dir);

  // Plugin ids loaded by any scan of this run.
  const std::set<std::string>& loaded_plugin_ids() const noexcept { return loaded_plugin_ids_; }

 private:
  boost::asio::awaitable<void> lock();
  void unlock();
  boost::asio::awaitable<std::vector<LoadedPlugin>> scan_locked(const std::filesystem::path& plugins_dir);

  platform::actor::ActorSystem* system_;
  PluginLoaderRegistry registry_;
  std::set<std::string> loaded_plugin_ids_;
  std::shared_ptr<CoreSink> core_;
  bool scanning_ = false;
  struct ScanWaiter;
  std::deque<std::shared_ptr<ScanWaiter>> waiting_scans_;
};

}  // namespace plx::core
