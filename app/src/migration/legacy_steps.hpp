#pragma once

// The steps of the older version's take-over that work from options.txt
// (window geometry and site colours into core.json); the orchestration is in
// legacy_migration.cpp.

#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace plx::app::legacy {

// A site name of the older version and the site id of the plugin serving it.
struct SiteName {
  std::string_view old_name;
  std::string_view site_id;
};

// Every old site name with a plugin, in the order the users are taken over.
std::span<const SiteName> site_table();

// Key to value, the last line of a key winning.
using OptionTable = std::map<std::string, std::string, std::less<>>;

// options.txt: "key=value" lines; a line that does not split into exactly two
// pieces at its "=" is ignored. An unreadable file gives an empty table.
OptionTable read_options(const std::filesystem::path& options_file);

void migrate_window_geometry(const std::filesystem::path& settings_dir, const OptionTable& options);
void migrate_site_colors(const std::filesystem::path& settings_dir, const OptionTable& options);

}  // namespace plx::app::legacy
