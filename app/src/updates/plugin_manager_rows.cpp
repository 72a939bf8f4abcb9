/*
 * Turns registry data and the list of installed plugins into rows for display, without touching
 * disk or network. One function merges both lists by id into a sorted table with an optional
 * update target; the other judges each installed plugin against the cached constraints.
 */
#include "plx/app/updates/plugin_manager_rows.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <plx/updater/version_compare.hpp>
#include <set>

namespace plx::app {

namespace {

// A missing id is normal and gives no target, meaning that there is no update to show.
std::optional<UpdateTarget> target_of(const std::map<std::string, UpdateTarget>& targets,
                                      const std::string& id) {
  auto found = targets.find(id);
  return found == targets.end() ? std::nullopt : std::optional<UpdateTarget>(found->second);
}

// Byte-wise, a proper prefix first (std::string compares as unsigned bytes).
bool sorts_before(const ManagedPlugin& a, const ManagedPlugin& b) {
  // Installed rows come first, ordered by id. The others go by downloads, highest first, then by
  // name, and the id settles what is still equal: 500 downloads stand before 20, whatever the
  // names.
  if (a.installed != b.installed) return a.installed;
  if (a.installed) return a.id < b.id;
  if (a.download_count != b.download_count) return a.download_count > b.download_count;
  if (a.name != b.name) return a.name < b.name;
  return a.id < b.id;
}

}  // namespace

std::vector<ManagedPlugin> managed_plugin_rows(const std::vector<updater::PluginListItem>& registry,
                                               const std::vector<InstalledPlugin>& installed,
                                               const std::map<std::string, UpdateTarget>& targets) {
  std::map<std::string, const InstalledPlugin*> installed_by_id;
  // The map points into `installed`, which outlives it here. If an id occurs twice, the later
  // entry wins.
  for (const auto& plugin : installed) installed_by_id[plugin.id] = &plugin;
  std::set<std::string> registry_ids;
  std::vector<ManagedPlugin> rows;
  rows.reserve(registry.size() + installed.size());

  for (const auto& item : registry) {
    registry_ids.insert(item.id);
    ManagedPlugin row{
        item.id, item.name, item.description, item.download_count, item.channels, false, {},
        {},      {}};
    if (auto found = installed_by_id.find(item.id); found != installed_by_id.end()) {
      row.installed = true;
      row.installed_version = found->second->version;
      row.installed_channel = found->second->channel;
    }
    row.update_target = target_of(targets, item.id);
    rows.push_back(std::move(row));
  }
  for (const auto& plugin : installed) {
    // Plugins the registry does not list still get a row, with a fixed description and a download
    // count of 0, so that they stay visible.
    if (registry_ids.contains(plugin.id)) continue;
    rows.push_back({plugin.id,
                    plugin.name,
                    std::string(unlisted_plugin_description),
                    0,
                    {},
                    true,
                    plugin.version,
                    plugin.channel,
                    target_of(targets, plugin.id)});
  }
  std::stable_sort(rows.begin(), rows.end(), sorts_before);
  return rows;
}

std::vector<PluginConstraintStatus> constraint_statuses(
    const PluginConstraintsCache& cache, const std::vector<InstalledPlugin>& installed) {
  std::vector<PluginConstraintStatus> rows;
  for (const auto& plugin : installed) {
    auto entry = std::find_if(cache.constraints.begin(), cache.constraints.end(),
                              [&](const PluginConstraintEntry& e) { return e.id == plugin.id; });
    // A plugin without cached constraints gets no row, which differs from an "ok" row.
    if (entry == cache.constraints.end()) continue;
    // Missing data is judged as "stable" and "0.0.0", so a plugin without a version falls below a
    // minimum such as 1.0.0.
    const std::string channel = plugin.channel.value_or("stable");
    const std::string version = plugin.version.value_or("0.0.0");
    auto blocked = std::find_if(entry->blocked_versions.begin(), entry->blocked_versions.end(),
                                [&](const updater::BlockedVersion& b) {
                                  return b.version == version && b.channel == channel;
                                });
    // A block is tested first and ends the judgement, so a version both blocked and too old is
    // reported as blocked.
    if (blocked != entry->blocked_versions.end()) {
      rows.push_back({plugin.id, "blocked", blocked->reason});
      continue;
    }
    if (entry->min_version) {
      // Minimums are kept per channel; without one for this channel the plugin passes.
      auto minimum = channel_version(*entry->min_version, channel);
      if (minimum && updater::compare_versions(version, *minimum) == std::strong_ordering::less) {
        rows.push_back(
            {plugin.id, "below_min_version", fmt::format("v{} 以上が必要です", *minimum)});
        continue;
      }
    }
    rows.push_back({plugin.id, "ok", std::nullopt});
  }
  return rows;
}

}  // namespace plx::app
