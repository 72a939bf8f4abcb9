/*
 * Creates the settings folder, parents included, and returns a shared storage around a new
 * MemorySettingsStorage; if the folder can't be made, the system's error message is returned.
 */
#include "plx/app/later_subsystems.hpp"

#include <system_error>

namespace plx::app {

std::expected<std::shared_ptr<core::SharedSettingsStorage>, std::string> open_settings_storage(
    const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // A folder that already exists is no error.
  if (ec) return std::unexpected(ec.message());
  return std::make_shared<core::SharedSettingsStorage>(std::make_unique<core::MemorySettingsStorage>());
}

void migrate_legacy_settings(const std::filesystem::path&) {}
void migrate_user_keys(const std::filesystem::path&) {}

}  // namespace plx::app
