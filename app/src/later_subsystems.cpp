#include "plx/app/later_subsystems.hpp"

#include <system_error>

namespace plx::app {

void migrate_legacy_settings(const std::filesystem::path&) {}
void migrate_user_keys(const std::filesystem::path&) {}

bool import_panic_log(const std::filesystem::path&) { return false; }

}  // namespace plx::app
