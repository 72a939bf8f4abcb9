/*
 * Keeps one log store for the process: publishing fills the slot under a mutex, and later lookups
 * check an atomic flag and copy the shared handle without taking that mutex.
 */
#include "plx/log_core/global_storage.hpp"

#include <atomic>
#include <stdexcept>

namespace plx::log_core {
namespace {

// Written once under the mutex, then only read: readers see `filled` first.
std::mutex fill_mutex;
std::atomic<bool> filled{false};
LogStorageHandle slot;

}  // namespace

std::expected<LogStorageHandle, std::string> publish_global_storage(LogStorage storage) {
  std::lock_guard guard(fill_mutex);
  if (filled.load(std::memory_order_relaxed)) return std::unexpected(std::string("Storage already initialized"));
  slot = std::make_shared<SharedLogStorage>(std::move(storage));
  // Must come after the slot is assigned: a reader that sees true copies the handle with no lock.
  filled.store(true, std::memory_order_release);
  return slot;
}

LogStorageHandle global_storage() {
  if (!filled.load(std::memory_order_acquire)) throw std::logic_error("Storage not initialized. Call init_logger first.");
  return slot;
}

LogStorageHandle try_global_storage() noexcept {
  if (!filled.load(std::memory_order_acquire)) return {};
  return slot;
}

}  // namespace plx::log_core
