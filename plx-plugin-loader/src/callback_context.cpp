#include "plx/plugin_loader/callback_context.hpp"

#include <mutex>
#include <vector>

namespace plx::plugin_loader {

void keep_until_exit(std::shared_ptr<const void> object) {
  // Never destroyed: destroying it at exit would free contexts that plugin threads may still use.
  static auto* const kept = new std::vector<std::shared_ptr<const void>>();
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  kept->push_back(std::move(object));
}

}  // namespace plx::plugin_loader
