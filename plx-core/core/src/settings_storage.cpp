/*
 * Decides which names a plugin may use for its settings, and holds settings documents in memory
 * under their own names. A document goes in through save and comes back through load, while
 * set_aside moves it to a second name and so frees the first. A non-empty stored error text makes
 * load or save fail before the documents are touched.
 */
#include "plx/core/settings_storage.hpp"

#include <array>

namespace plx::core {

// The leading dot is refused separately because dots are allowed further on: "my.plugin" passes,
// ".hidden" does not.
bool is_plugin_settings_name(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  for (const char c : name) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '_' || c == '-';
    if (!plain) return false;
  }
  static constexpr std::array<std::string_view, 5> host_names = {"core", "user_settings", "connections", "ng-words",
                                                                 "plugin-constraints"};
  for (const auto reserved : host_names) {
    if (name == reserved) return false;
  }
  return true;
}

std::expected<std::optional<Settings>, std::string> MemorySettingsStorage::load(std::string_view name) {
  if (!load_error_.empty()) return std::unexpected(load_error_);
  auto it = documents_.find(name);
  // A missing document is not an error: the caller gets an empty optional, and unexpected is kept
  // for a failed load.
  if (it == documents_.end()) return std::nullopt;
  return it->second;
}

std::expected<void, std::string> MemorySettingsStorage::save(const Settings& settings) {
  if (!save_error_.empty()) return std::unexpected(save_error_);
  documents_.insert_or_assign(settings.name, settings);
  return {};
}

// The new name is returned even when there was nothing to move, and an earlier document under that
// name is replaced.
std::expected<std::string, std::string> MemorySettingsStorage::set_aside(std::string_view name) {
  std::string kept = std::string(name) + ".corrupt";
  if (auto it = documents_.find(name); it != documents_.end()) {
    documents_.insert_or_assign(kept, std::move(it->second));
    documents_.erase(it);
  }
  return kept;
}

}  // namespace plx::core
