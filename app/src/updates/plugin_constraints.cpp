/*
 * Keeps a local copy of what the registry says about each plugin's versions and works out from it
 * which installed plugins have an update. A registry list becomes a timestamped cache, which is
 * saved as indented JSON in the settings folder and loaded again later. Comparing that cache with
 * a plugin scan then needs no network. Trouble with the file is logged and treated as having no
 * constraints, so callers get no error to handle.
 */
#include "plx/app/updates/plugin_constraints.hpp"

#include <chrono>
#include <exception>
#include <nlohmann/json.hpp>
#include <plx/common/utf8.hpp>
#include <plx/core/plugin_manifest.hpp>
#include <plx/logging/log.hpp>
#include <plx/platform/os/read_file.hpp>
#include <plx/platform/os/replace_file.hpp>
#include <plx/updater/version_compare.hpp>

#include "plx/app/version.hpp"

namespace plx::app {

namespace fs = std::filesystem;

namespace {

fs::path constraints_path(const fs::path& settings_dir) {
  return settings_dir / plugin_constraints_file_name;
}

// One template serves both the channel versions and the minimum versions. Names match exactly, so
// "Beta" or an unknown channel gives nothing, just like a channel without a version.
template <class Versions>
std::optional<std::string> version_of(const Versions& versions, std::string_view channel) {
  if (channel == "stable") return versions.stable;
  if (channel == "beta") return versions.beta;
  if (channel == "alpha") return versions.alpha;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> channel_version(const updater::PluginChannels& channels,
                                           std::string_view channel) {
  return version_of(channels, channel);
}
std::optional<std::string> channel_version(const updater::PluginMinVersion& minimum,
                                           std::string_view channel) {
  return version_of(minimum, channel);
}

PluginConstraintsCache constraints_from_registry_list(
    const std::vector<updater::PluginListItem>& items) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  // The time is Unix seconds stored as text. A clock set before 1970 would give a negative number,
  // which becomes 0.
  PluginConstraintsCache cache{std::to_string(seconds < 0 ? 0 : seconds), {}};
  cache.constraints.reserve(items.size());
  // Every item is kept, even one without channels; compute_update_targets skips those later.
  for (const auto& item : items)
    cache.constraints.push_back({item.id, item.min_version, item.blocked_versions, item.channels});
  return cache;
}

std::optional<std::string> write_plugin_constraints_text(const PluginConstraintsCache& cache) {
  auto compact = common::to_json_text(cache);
  if (!compact) {
    PLX_ERROR(main_target, "Failed to serialize plugin constraints",
              log::field("error", compact.error().log_text()));
    return std::nullopt;
  }
  // Our own compact text, re-indented with its member order kept.
  try {
    // ordered_json matters here, as plain nlohmann::json would sort the members by name. Both
    // parse and dump can throw, hence the catch.
    return nlohmann::ordered_json::parse(*compact).dump(2);
  } catch (const std::exception& e) {
    PLX_ERROR(main_target, "Failed to serialize plugin constraints", log::field("error", e.what()));
    return std::nullopt;
  }
}

std::optional<PluginConstraintsCache> load_plugin_constraints(const fs::path& settings_dir) {
  const fs::path path = constraints_path(settings_dir);
  auto text = platform::os::read_file(path);
  if (!text) {
    // A missing file is the normal state before the first save, so it is not logged. Other read
    // errors are.
    if (text.error().kind != platform::os::FileReadError::Kind::missing)
      PLX_ERROR(main_target, "Failed to read plugin-constraints.json",
                log::field("error", text.error().text), log::field("path", path.string()));
    return std::nullopt;
  }
  // Checked before parsing, so bad bytes are logged as a read failure and not as corrupted JSON.
  if (!common::is_valid_utf8(*text)) {
    PLX_ERROR(main_target, "Failed to read plugin-constraints.json",
              log::field("error", "stream did not contain valid UTF-8"),
              log::field("path", path.string()));
    return std::nullopt;
  }
  auto cache = common::from_json_text<PluginConstraintsCache>(*text);
  if (!cache) {
    PLX_ERROR(main_target, "Failed to parse plugin-constraints.json (corrupted?)",
              log::field("error", cache.error().log_text()), log::field("path", path.string()));
    return std::nullopt;
  }
  return std::move(*cache);
}

void save_plugin_constraints(const fs::path& settings_dir, const PluginConstraintsCache& cache) {
  auto text = write_plugin_constraints_text(cache);
  // When the cache can't be turned into text, the file already on disk is left as it was.
  if (!text) return;
  const fs::path path = constraints_path(settings_dir);
  if (auto written = platform::os::replace_file(path, *text); !written)
    PLX_ERROR(main_target, "Failed to write plugin-constraints.json",
              log::field("error", written.error()), log::field("path", path.string()));
}

// Maps plugin id to the newer version on the plugin's own channel. A plugin at 1.2.0 on beta gets
// a target when beta offers 1.3.0, whatever stable offers. Plugins the cache does not know, or
// whose channel has no version, are left out.
std::map<std::string, UpdateTarget> compute_update_targets(
    const PluginConstraintsCache& cache, const std::vector<InstalledPlugin>& installed) {
  std::map<std::string, UpdateTarget> targets;
  for (const auto& plugin : installed) {
    const PluginConstraintEntry* entry = nullptr;
    for (const auto& candidate : cache.constraints) {
      if (candidate.id == plugin.id) {
        entry = &candidate;
        // The first entry with this id wins if the cache holds duplicates.
        break;
      }
    }
    if (entry == nullptr || !entry->channels) continue;
    const std::string channel = plugin.channel.value_or("stable");
    // A manifest without a version counts as 0.0.0, so any higher version offered becomes an
    // update. A missing channel likewise counts as stable.
    const std::string version = plugin.version.value_or("0.0.0");
    auto offered = channel_version(*entry->channels, channel);
    if (!offered) continue;
    // Only a strictly greater version counts, so an equal or older one on the channel gives no
    // target.
    if (updater::compare_versions(*offered, version) == std::strong_ordering::greater)
      targets.insert_or_assign(plugin.id, UpdateTarget{channel, *offered});
  }
  return targets;
}

std::map<std::string, UpdateTarget> compute_update_targets(
    const fs::path& settings_dir, const std::vector<InstalledPlugin>& installed) {
  auto cache = load_plugin_constraints(settings_dir);
  // Without a usable cache no plugin appears to have an update.
  if (!cache) return {};
  return compute_update_targets(*cache, installed);
}

}  // namespace plx::app
