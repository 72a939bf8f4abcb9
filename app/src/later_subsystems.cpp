#include "plx/app/later_subsystems.hpp"

#include <system_error>

namespace plx::app {

std::expected<std::unique_ptr<core::SettingsStorage>, std::string> make_settings_storage(
    const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(ec.message());
  return std::make_unique<core::MemorySettingsStorage>();
}

std::expected<std::shared_ptr<core::SharedSettingsStorage>, std::string> open_settings_storage(
    const std::filesystem::path& folder) {
  auto storage = make_settings_storage(folder);
  if (!storage) return std::unexpected(storage.error());
  return std::make_shared<core::SharedSettingsStorage>(std::move(*storage));
}

bool import_panic_log(const std::filesystem::path&) { return false; }

}  // namespace plx::app
