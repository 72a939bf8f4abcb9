#include "plx/core/settings_storage.hpp"

namespace plx::core {

std::expected<std::optional<Settings>, std::string> MemorySettingsStorage::load(std::string_view name) {
  if (!load_error_.empty()) return std::unexpected(load_error_);
  auto it = documents_.find(name);
  if (it == documents_.end()) return std::nullopt;
  return it->second;
}

std::expected<void, std::string> MemorySettingsStorage::save(const Settings& settings) {
  if (!save_error_.empty()) return std::unexpected(save_error_);
  documents_.insert_or_assign(settings.name, settings);
  return {};
}

}  // namespace plx::core
