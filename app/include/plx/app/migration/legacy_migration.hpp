#pragma once

// Takes over the data of the older version of the program (0.6.34) that kept
// it in the same settings folder: window geometry and site colours go into
// core.json, its connection list into connections.json and its per-site user
// databases into user_settings.json. Runs once, marked by ".legacy_migrated";
// the older updater's leftovers beside the executable are removed at every
// start. Nothing here stops the process: every failure is logged and the
// next step runs.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <plx/core/settings_storage.hpp>

namespace plx::app {

inline constexpr std::string_view legacy_migration_target = "plx::legacy_migration";
inline constexpr std::string_view legacy_marker_name = ".legacy_migrated";

// Makes a settings storage of its own on the settings folder for a migration
// (the storage's constructor; it creates the folder when missing).
using SettingsStorageFactory =
    std::function<std::expected<std::unique_ptr<core::SettingsStorage>, std::string>(const std::filesystem::path&)>;

// The site id of the plugin that serves an old site name (compared byte for
// byte); none for a site that no plugin serves.
std::optional<std::string_view> legacy_site_id(std::string_view old_site_name);

// "#AARRGGBB" as the older version wrote colours becomes "#RRGGBB", the digits
// kept as written; anything else gives no colour.
std::optional<std::string> legacy_color_to_hex(std::string_view color);

// The whole take-over, in order: updater leftovers (every start), then, once,
// window geometry, site colours, connections and users.
void migrate_legacy_settings(const std::filesystem::path& settings_dir, const SettingsStorageFactory& make_storage);

// connections.txt of the older version, appended to connections.json.
void migrate_legacy_connections(const std::filesystem::path& settings_dir);

// The older version's "users_<old site name>.db" files, opened read-only,
// merged into user_settings.json without replacing an entry already there.
void migrate_legacy_users(const std::filesystem::path& settings_dir, const SettingsStorageFactory& make_storage);

}  // namespace plx::app
