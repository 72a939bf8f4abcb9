#include "plx/app/later_subsystems.hpp"

#include <system_error>

namespace plx::app {

std::expected<SettingsStorage, std::string> SettingsStorage::create(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(ec.message());
  return SettingsStorage(folder);
}

void migrate_legacy_settings(const std::filesystem::path&) {}
void migrate_user_keys(const std::filesystem::path&) {}

bool import_panic_log(const std::filesystem::path&) { return false; }

std::size_t PluginManager::scan_and_load() {
  std::error_code ec;
  std::filesystem::create_directories(plugins_dir_, ec);
  return 0;
}

}  // namespace plx::app
