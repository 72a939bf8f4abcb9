/*
 * Scans the plugins folder and loads what it finds, one scan at a time. Callers queue in lock();
 * the holder makes one listing and walks it twice, directories first and ZIP files second, so a
 * directory plugin wins over a ZIP with the same id. Ids that loaded are remembered across scans,
 * which makes a repeated scan return only the new plugins. One failed plugin is logged and the
 * scan moves on to the next.
 */
#include "plx/core/plugin_manager.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>

#include "plx/core/plugin_dir.hpp"
#include "plx/logging/log.hpp"

namespace plx::core {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using plx::log::field;
using plugin_loader::PluginErrorKind;

namespace {

constexpr const char* kTarget = "plx::core::PluginManager";

constexpr const char* kNoAbiText =
    "Plugin DLL does not match any supported ABI version. The plugin may be corrupted, built for an incompatible "
    "version, or missing required dependencies. Try clearing the plugin cache directory.";

}  // namespace

// The timer serves as a wake-up signal. Its expiry is the largest time point, so in practice the
// wait ends only by cancellation, and granted tells a handover from a real cancel.
struct PluginManager::ScanWaiter {
  explicit ScanWaiter(const asio::any_io_executor& executor) : timer(executor, asio::steady_timer::time_point::max()) {}
  asio::steady_timer timer;
  bool granted = false;
};

PluginManager::PluginManager(platform::actor::ActorSystem& system) : system_(&system) {}

// A coroutine mutex that serves waiters in order of arrival. Its state is plain members without a
// mutex, so scans on one manager must share a thread or strand.
asio::awaitable<void> PluginManager::lock() {
  if (!scanning_) {
    scanning_ = true;
    co_return;
  }
  auto waiter = std::make_shared<ScanWaiter>(co_await asio::this_coro::executor);
  waiting_scans_.push_back(waiter);
  // A handover also ends the wait with operation_aborted. as_tuple returns that code as a value
  // instead of throwing, so granted can be checked first.
  co_await waiter->timer.async_wait(asio::as_tuple(asio::use_awaitable));
  if (!waiter->granted) {  // cancelled while waiting
    // The entry must leave the queue, or unlock() would later hand the scan to a waiter that is
    // gone and block all that follow.
    std::erase(waiting_scans_, waiter);
    throw boost::system::system_error(asio::error::operation_aborted);
  }
}

void PluginManager::unlock() {
  if (waiting_scans_.empty()) {
    scanning_ = false;
    return;
  }
  // With waiters present scanning_ stays true: the lock passes straight to the oldest one, and a
  // scan arriving in between cannot slip ahead. granted is set before the cancel that wakes it.
  auto next = std::move(waiting_scans_.front());
  waiting_scans_.pop_front();
  next->granted = true;
  next->timer.cancel();
}

asio::awaitable<std::vector<LoadedPlugin>> PluginManager::scan_and_load(fs::path plugins_dir) {
  co_await lock();
  // Built only after lock() has returned, so a caller cancelled in the queue does not release a
  // lock it never held. The destructor also covers exceptions from the scan.
  struct Unlock {
    PluginManager* manager;
    ~Unlock() { manager->unlock(); }
  } unlock_at_end{this};
  co_return co_await scan_locked(plugins_dir);
}

asio::awaitable<std::vector<LoadedPlugin>> PluginManager::scan_locked(const fs::path& plugins_dir) {
  PLX_INFO(kTarget, "Scanning for DLL plugins", field("plugins_dir", plugins_dir.string()));
  std::vector<LoadedPlugin> loaded;
  // Starts from the ids of earlier scans, so plugins that are already loaded are skipped in both
  // passes.
  std::set<std::string> seen = loaded_plugin_ids_;

  std::error_code ec;
  (void)fs::status(plugins_dir, ec);
  if (ec) {
    PLX_WARN(kTarget, "Plugins directory does not exist, creating: {}", plugins_dir.string());
    fs::create_directories(plugins_dir, ec);
    if (ec) {
      PLX_ERROR(kTarget, "Failed to create plugins directory", field("error", ec.message()));
      co_return loaded;
    }
  }
  if (!core_) {
    PLX_ERROR(kTarget, "Core actor not set");
    co_return loaded;
  }
  fs::directory_iterator listing(plugins_dir, ec);
  if (ec) {
    PLX_ERROR(kTarget, "Failed to read plugins directory", field("error", ec.message()));
    co_return loaded;
  }
  // One listing for both passes, in the order the file system gives it.
  std::vector<fs::directory_entry> entries;
  // A read error part way ends the listing, but the entries gathered so far are still processed.
  for (; listing != fs::directory_iterator(); listing.increment(ec)) {
    if (ec) break;
    entries.push_back(*listing);
  }

  auto load = [&](const PluginCandidate& candidate) {
    return registry_.load_plugin(LoadRequest{candidate.dll_path, candidate.id, candidate.name, {system_, core_}});
  };
  auto accept = [&](LoadedPlugin plugin, const PluginCandidate& candidate) {
    // The strategy took its name from the library's file name; the candidate's name replaces it.
    plugin.plugin_name = candidate.name;
    // Only successful loads are recorded. If a directory plugin fails, a ZIP with the same id
    // still gets its turn in this scan, and a later scan tries the directory again.
    loaded_plugin_ids_.insert(candidate.id);
    seen.insert(candidate.id);
    loaded.push_back(std::move(plugin));
  };

  for (const auto& entry : entries) {
    auto candidate = inspect_plugin_dir(entry);
    if (!candidate) continue;
    const std::string dll = candidate->dll_path.string();
    if (seen.contains(candidate->id)) {
      PLX_WARN(kTarget, "Directory plugin already loaded (duplicate plugin.json id), skipping",
               field("id", candidate->id), field("dll", dll));
      continue;
    }
    PLX_INFO(kTarget, "Loading directory plugin", field("id", candidate->id), field("dll", dll));
    auto result = co_await load(*candidate);
    if (result) {
      accept(std::move(*result), *candidate);
    } else if (result.error().kind != PluginErrorKind::NotApplicable) {
      PLX_ERROR(kTarget, "Failed to load directory plugin", field("id", candidate->id), field("dll", dll),
                field("error", result.error().message()));
    }
  }

  for (const auto& entry : entries) {
    // The id comes from the manifest inside the ZIP, so the duplicate check has to follow this
    // step; a ZIP may be unpacked and then skipped.
    auto candidate = prepare_zip_plugin(entry);
    if (!candidate) continue;
    const std::string dll = candidate->dll_path.string();
    if (seen.contains(candidate->id)) {
      PLX_DEBUG(kTarget, "ZIP plugin already loaded as directory plugin, skipping", field("id", candidate->id));
      continue;
    }
    PLX_INFO(kTarget, "Loading ZIP plugin", field("id", candidate->id), field("dll", dll));
    auto result = co_await load(*candidate);
    if (result) {
      accept(std::move(*result), *candidate);
    } else if (result.error().kind == PluginErrorKind::UnsupportedAbi) {
      PLX_ERROR(kTarget, plx::log::verbatim(kNoAbiText), field("plugin_id", candidate->id), field("dll", dll));
    } else if (result.error().kind != PluginErrorKind::NotApplicable) {
      PLX_ERROR(kTarget, "Failed to load ZIP plugin", field("plugin_id", candidate->id), field("dll", dll),
                field("error", result.error().message()));
    }
  }

  PLX_INFO(kTarget, "DLL plugins scan completed", field("count", loaded.size()));
  co_return loaded;
}

}  // namespace plx::core
