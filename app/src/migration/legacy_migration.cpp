/*
 * Takes over the older version's settings once per settings folder and holds the look-ups its
 * steps share. migrate_legacy_settings clears updater leftovers, then uses a marker file and
 * options.txt to decide whether there is anything to do. The steps merge the old text files and
 * databases into the new settings, mapping site names and colours through the functions defined
 * here.
 */
#include "plx/app/migration/legacy_migration.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cctype>
#include <system_error>
#include <utility>

#include <plx/logging/log.hpp>
#include <plx/platform/os/startup_files.hpp>

#include "legacy_steps.hpp"
#include "plx/app/migration/migration_files.hpp"

namespace plx::app {
namespace fs = std::filesystem;

namespace {

// The old name is compared byte for byte and also forms the name of the user database file, so it
// must keep the older version's spelling. The count in the array type has to grow with the table.
constexpr std::array<legacy::SiteName, 6> legacy_sites{{
    {"Twitch", "Twitch_f3c2a1d7-6e4b-4f8c-9a21-5d7b3e2c9f64"},
    {"ニコ生", "NicoLive_a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d"},
    {"YouTubeLive", "YouTubeLive_9f4f0528-9cf4-43d1-b6d4-9e6e19464481"},
    {"OPENREC", "OPENREC_c2d3e4f5-2345-6789-bcde-111111111111"},
    {"ふわっち", "WhoWatch_b4e7a2c9-1f35-4d8e-a601-9c3b7f52d084"},
    {"ツイキャス", "ツイキャス_8cb52621-4f4f-4337-b6a7-8b4a436d91d7"},
}};

// The older updater left a file list, its download and "*.old" copies beside
// the executable.
void remove_updater_leftovers(const fs::path& exe_dir) {
  if (platform::os::remove_old_files(exe_dir))
    PLX_INFO(legacy_migration_target, "旧版アップデーターが残した .old ファイルを削除しました");
  for (std::string_view name : {"list.txt", "latest.zip"}) {
    const fs::path file = exe_dir / name;
    if (!metadata_readable(file)) continue;
    // unlink, not remove: a folder of that name is not the updater's file
    // and must not go, even when empty.
    if (::unlink(file.c_str()) != 0) {
      PLX_WARN(legacy_migration_target, "旧版アップデーターの残存ファイルの削除に失敗しました",
               log::field("error", std::error_code(errno, std::generic_category()).message()),
               log::field("path", file.string()));
    } else {
      PLX_INFO(legacy_migration_target, "旧版アップデーターの残存ファイルを削除しました",
               log::field("path", file.string()));
    }
  }
}

}  // namespace

std::span<const legacy::SiteName> legacy::site_table() { return legacy_sites; }

std::optional<std::string_view> legacy_site_id(std::string_view old_site_name) {
  for (const auto& site : legacy_sites) {
    if (site.old_name == old_site_name) return site.site_id;
  }
  return std::nullopt;
}

// Drops the two digits after "#", so "#FF3366CC" becomes "#3366CC"; letter case is kept, and any
// other length gives none.
std::optional<std::string> legacy_color_to_hex(std::string_view color) {
  if (color.size() != 9 || color.front() != '#') return std::nullopt;
  const std::string_view rgb = color.substr(3);
  for (char c : rgb) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return "#" + std::string(rgb);
}

void migrate_legacy_settings(const fs::path& settings_dir, const SettingsStorageFactory& make_storage) {
  // Ahead of the marker check, so leftovers are looked for at each start, not just at the
  // take-over.
  if (settings_dir.has_parent_path()) remove_updater_leftovers(settings_dir.parent_path());

  const fs::path marker = settings_dir / legacy_marker_name;
  if (metadata_readable(marker)) return;
  const fs::path options_file = settings_dir / "options.txt";
  // Without options.txt there is nothing to take over. The marker spares later starts this check;
  // if it cannot be written, the check is just repeated.
  if (!metadata_readable(options_file)) {
    (void)write_marker(marker, "");
    return;
  }
  PLX_INFO(legacy_migration_target, "旧.NET版(v0.6.34)の設定ファイルを検知しました。移行を開始します");
  const legacy::OptionTable options = legacy::read_options(options_file);

  legacy::migrate_window_geometry(settings_dir, options);
  legacy::migrate_site_colors(settings_dir, options);
  migrate_legacy_connections(settings_dir);
  migrate_legacy_users(settings_dir, make_storage);

  // Written last, so a take-over cut short runs again at the next start; the steps can be repeated
  // because they keep entries already present.
  if (auto written = write_marker(marker, rfc3339_utc_now()); !written)
    PLX_ERROR(legacy_migration_target, "移行完了マーカーの書き込みに失敗しました", log::field("error", written.error()));
  PLX_INFO(legacy_migration_target, "旧版設定の移行が完了しました");
}

}  // namespace plx::app
