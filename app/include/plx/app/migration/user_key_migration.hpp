#pragma once

// Earlier versions kept user_settings.json flat, {user_id: entry}; it is now
// nested by site, {site_id: {user_id: entry}}. The conversion runs once,
// marked by ".user_key_migrated", and every failure leaves the file as it was.

#include <filesystem>
#include <string_view>

#include "plx/app/migration/legacy_migration.hpp"

namespace plx::app {

inline constexpr std::string_view user_key_migration_target = "plx::user_key_migration";
inline constexpr std::string_view user_key_marker_name = ".user_key_migrated";

// The site a flat file's user id belongs to, told from the id's form.
std::string_view site_id_for_user_id(std::string_view user_id);

void migrate_user_keys(const std::filesystem::path& settings_dir, const SettingsStorageFactory& make_storage);

}  // namespace plx::app
