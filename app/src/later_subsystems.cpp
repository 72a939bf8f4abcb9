#include "plx/app/later_subsystems.hpp"

namespace plx::app {

bool import_panic_log(const std::filesystem::path&) { return false; }

}  // namespace plx::app
