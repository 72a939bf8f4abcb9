#pragma once

// The process-wide log store behind its one lock, the store lock. Filled once
// by init_logger; every user of logs.db takes a handle and holds the lock for
// each store operation (a whole batch, one insert, one read).

#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include "plx/log_core/log_storage.hpp"

namespace plx::log_core {

struct SharedLogStorage {
  explicit SharedLogStorage(LogStorage s) : storage(std::move(s)) {}
  std::mutex lock;  ///< the store lock
  LogStorage storage;
};

using LogStorageHandle = std::shared_ptr<SharedLogStorage>;

/// Fills the slot; fails with "Storage already initialized" (and drops
/// `storage`) when it is filled already.
std::expected<LogStorageHandle, std::string> publish_global_storage(LogStorage storage);

/// A new handle to the published store. Throws std::logic_error "Storage not
/// initialized. Call init_logger first." before init_logger succeeded.
LogStorageHandle global_storage();

/// The published store, or an empty handle while there is none.
LogStorageHandle try_global_storage() noexcept;

}  // namespace plx::log_core
