/*
 * Regroups the stored user_settings from user id -> entry to site id -> user id -> entry, once per
 * settings folder. The site is derived from the form of the user id alone. A marker file decides
 * whether there is anything to do: it is checked first and written last, so a run that fails to
 * load or save leaves no marker and the next call tries again. Failures are logged and not passed
 * to the caller.
 */
#include "plx/app/migration/user_key_migration.hpp"

#include <algorithm>
#include <cstdint>

#include <nlohmann/json.hpp>

#include <plx/logging/log.hpp>

#include "plx/app/migration/migration_files.hpp"

namespace plx::app {
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool is_id_char(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
}

bool has_id_form(std::string_view id, std::string_view prefix, std::size_t length) {
  return id.size() == length && id.starts_with(prefix) && std::ranges::all_of(id.substr(prefix.size()), is_id_char);
}

// A flat file maps user ids to entries; a nested one maps site ids to user
// maps, whose values never carry the entry's own keys.
bool is_flat(const Json& data) {
  // One entry with either key is enough to call the whole file flat; an object whose values carry
  // neither counts as nested.
  return std::ranges::any_of(data.items(), [](const auto& item) {
    const Json& value = item.value();
    return value.is_object() && !value.empty() && (value.contains("nickname") || value.contains("is_plx_ng"));
  });
}

void write_empty_marker(const fs::path& marker) { (void)write_marker(marker, ""); }

}  // namespace

std::string_view site_id_for_user_id(std::string_view user_id) {
  // The length includes the prefix: "a:" and 16 id characters here, "UC" and 22 below.
  if (has_id_form(user_id, "a:", 18)) return "NicoLive_a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d";
  if (has_id_form(user_id, "UC", 24)) return "YouTubeLive_9f4f0528-9cf4-43d1-b6d4-9e6e19464481";
  // all_of is true for an empty range, so without the first test an empty id would count as
  // numeric; it falls through to the last return instead.
  if (!user_id.empty() && std::ranges::all_of(user_id, is_ascii_digit)) return "__unknown__";
  return "Twitch_f3c2a1d7-6e4b-4f8c-9a21-5d7b3e2c9f64";
}

void migrate_user_keys(const fs::path& settings_dir, const SettingsStorageFactory& make_storage) {
  const fs::path marker = settings_dir / user_key_marker_name;
  if (metadata_readable(marker)) return;

  auto storage = make_storage(settings_dir);
  if (!storage) {
    PLX_ERROR(user_key_migration_target, "SettingsStorage の初期化に失敗しました", log::field("error", storage.error()));
    return;
  }
  auto loaded = (*storage)->load("user_settings");
  if (!loaded) {
    PLX_ERROR(user_key_migration_target, "user_settings.json の読み込みに失敗しました",
              log::field("error", loaded.error()));
    return;
  }
  // Nothing to convert: no stored settings, no object, an empty one, or one already nested. The
  // marker is still written, so later calls stop at the check above. The empty optional must be
  // ruled out before `data` is touched.
  if (!*loaded || !(*loaded)->data.is_object() || (*loaded)->data.empty() || !is_flat((*loaded)->data)) {
    write_empty_marker(marker);
    return;
  }

  Json nested = Json::object();
  std::uint64_t count = 0;
  for (const auto& [user_id, entry] : (*loaded)->data.items()) {
    // Indexing creates a null member the first time a site is met. An id "12345" ends up at
    // nested["__unknown__"]["12345"].
    Json& site = nested[std::string(site_id_for_user_id(user_id))];
    if (site.is_null()) site = Json::object();
    site[user_id] = entry;
    ++count;
  }

  // The save must come before the marker: written first, the marker would keep a failed save from
  // being tried again.
  if (auto saved = (*storage)->save(core::Settings{.name = "user_settings", .schema = nullptr, .data = std::move(nested)});
      !saved) {
    PLX_ERROR(user_key_migration_target, "user_settings.json の移行保存に失敗しました", log::field("error", saved.error()));
    return;
  }
  // Without the marker the next call loads the file again, finds it nested and writes an empty
  // marker then.
  if (auto written = write_marker(marker, rfc3339_utc_now()); !written)
    PLX_ERROR(user_key_migration_target, "移行完了マーカーの書き込みに失敗しました", log::field("error", written.error()));
  PLX_INFO(user_key_migration_target, "user_settings.json をsite_idごとのネスト構造へ移行しました",
           log::field("count", count));
}

}  // namespace plx::app
