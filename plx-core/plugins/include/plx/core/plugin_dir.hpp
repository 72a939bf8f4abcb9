#pragma once
// Turning one entry of the plugins folder into a plugin candidate:
//
//   plugins/<folder>/plugin.json          a plugin folder (names beginning with "." are skipped)
//   plugins/<folder>/.deleted.plugin.json the folder is left over from an update: removed
//   plugins/<S>.zip                       a plugin package, extracted into plugins/.cache/<S>
//   plugins/.force-update-<S>             the package's cache is extracted again
//
// Runs synchronously; logs under plx::core::PluginManager.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "plx/core/plugin_manifest.hpp"
#include "plx/core/plugin_package.hpp"

namespace plx::core {

// A plugin folder's candidate. May delete the folder when it is marked as deleted.
std::optional<PluginCandidate> inspect_plugin_dir(const std::filesystem::directory_entry& entry);

// A plugin package's candidate, read from its cache folder; extracts the package first when the
// cache is missing or marked for renewal. A package that passes `max_bytes` is refused and its
// cache removed.
std::optional<PluginCandidate> prepare_zip_plugin(const std::filesystem::directory_entry& entry,
                                                  std::uint64_t max_bytes = kMaxPackageBytes);

}  // namespace plx::core
