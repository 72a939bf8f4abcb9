#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <plx/common/uuid.hpp>
#include <plx/core/connection_manager.hpp>
#include <plx/core/connection_persistence.hpp>
#include <plx/logging/log.hpp>

#include "legacy_steps.hpp"
#include "plx/app/migration/legacy_migration.hpp"
#include "plx/app/migration/migration_files.hpp"

namespace plx::app {
namespace fs = std::filesystem;

namespace {

// One line of connections.txt that names a site and a URL.
struct LegacyConnection {
  std::string name;
  std::string site_name;
  std::string url;
  std::string back_color;
  std::string fore_color;
};

// Tab-separated "key=value" fields; a field without "=" is ignored and a
// later field of a key replaces an earlier one. None for a line that lacks
// a site name or a URL.
std::optional<LegacyConnection> read_connection_line(std::string_view line) {
  LegacyConnection record;
  while (true) {
    const auto tab = line.find('\t');
    const std::string_view field = line.substr(0, tab);
    if (const auto equals = field.find('='); equals != std::string_view::npos) {
      const std::string_view key = field.substr(0, equals);
      const std::string value(field.substr(equals + 1));
      if (key == "Name") record.name = value;
      else if (key == "SiteName") record.site_name = value;
      else if (key == "Url") record.url = value;
      else if (key == "BackColorArgb") record.back_color = value;
      else if (key == "ForeColorArgb") record.fore_color = value;
    }
    if (tab == std::string_view::npos) break;
    line.remove_prefix(tab + 1);
  }
  if (record.site_name.empty() || record.url.empty()) return std::nullopt;
  return record;
}

std::vector<LegacyConnection> read_connections_file(const fs::path& file) {
  std::vector<LegacyConnection> records;
  const auto text = read_utf8_file(file);
  if (!text) return records;
  for (std::string_view line : text_lines(*text)) {
    if (auto record = read_connection_line(line)) records.push_back(std::move(*record));
  }
  return records;
}

core::PersistedConnection persisted(const LegacyConnection& record, std::string_view site_id) {
  nlohmann::json colors = nlohmann::json::object();
  if (auto back = legacy_color_to_hex(record.back_color)) colors["bgColor"] = *back;
  if (auto fore = legacy_color_to_hex(record.fore_color)) colors["textColor"] = *fore;
  return core::PersistedConnection{
      .connection_id = common::Uuid::new_v4(),
      .site_id = std::string(site_id),
      .url = record.url,
      .browser_id = std::nullopt,
      .advanced_settings = colors.empty() ? std::nullopt : std::optional<nlohmann::json>(std::move(colors)),
      .input_state = std::nullopt,
      .comment_state = std::nullopt,
      .name = record.name,
  };
}

}  // namespace

void migrate_legacy_connections(const fs::path& settings_dir) {
  const std::vector<LegacyConnection> records = read_connections_file(settings_dir / "connections.txt");
  if (records.empty()) return;
  const fs::path connections_file = settings_dir / "connections.json";
  auto storage = core::load_connections(connections_file);
  if (!storage) {
    // The take-over runs once: the damaged list is kept aside rather than
    // written over, and the older version's connections still come over.
    if (auto kept = core::keep_unreadable_copy(connections_file); !kept) {
      PLX_ERROR(legacy_migration_target, "connections.json への移行に失敗しました", log::field("error", kept.error()));
      return;
    }
    storage = core::ConnectionsStorage::new_();
  }

  // A run that is repeated (its marker could not be written) must not add
  // the same connections again: one already saved with the same site, URL
  // and name stands for the old line.
  const std::vector<core::PersistedConnection> existing = storage->connections;
  const auto already_saved = [&](std::string_view site_id, const LegacyConnection& record) {
    return std::ranges::any_of(existing, [&](const core::PersistedConnection& c) {
      return c.site_id == site_id && c.url == record.url && c.name == record.name;
    });
  };

  std::uint64_t migrated = 0;
  std::uint64_t skipped = 0;
  for (const auto& record : records) {
    const auto site_id = legacy_site_id(record.site_name);
    if (!site_id) {
      PLX_WARN(legacy_migration_target, "新版に対応プラグインが存在しないサイトのため接続の移行をスキップしました",
               log::field("site_name", record.site_name), log::field("connection_name", record.name));
      ++skipped;
    } else if (already_saved(*site_id, record)) {
      ++skipped;
    } else {
      storage->connections.push_back(persisted(record, *site_id));
      ++migrated;
    }
  }

  if (auto saved = core::save_connections(*storage, connections_file); !saved) {
    PLX_ERROR(legacy_migration_target, "connections.json への移行に失敗しました", log::field("error", saved.error()));
  } else {
    PLX_INFO(legacy_migration_target, "接続設定を移行しました", log::field("migrated", migrated),
             log::field("skipped", skipped));
  }
}

}  // namespace plx::app
