#pragma once

// The process-wide log store behind its one lock, the store lock. Filled once
// by init_logger; every user of logs.db takes a handle and holds the lock for
// each store operation (a whole batch, one insert, one read).

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "plx/log_core/log_storage.hpp"

namespace plx::log_core {

/// The store lock. A mutex that knows its holder, so that `try_lock` from the
/// thread that holds it already says no instead of being undefined: a panic
/// inside a store operation must not wait for, or re-enter, the store. The
/// orderly end waits for it only until its own deadline.
class StoreLock {
 public:
  void lock() {
    mutex_.lock();
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  bool try_lock() {
    if (owner_.load(std::memory_order_relaxed) == std::this_thread::get_id()) return false;
    if (!mutex_.try_lock()) return false;
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    return true;
  }
  // Polled: a timed wait on the steady clock (pthread_mutex_clocklock) is
  // a lock ThreadSanitizer does not see taken, so it would miss what the lock
  // orders and take the unlock for a fault. Only the orderly end waits here.
  bool try_lock_until(std::chrono::steady_clock::time_point deadline) {
    if (owner_.load(std::memory_order_relaxed) == std::this_thread::get_id()) return false;
    while (!mutex_.try_lock()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    return true;
  }
  void unlock() {
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    mutex_.unlock();
  }

 private:
  std::mutex mutex_;
  std::atomic<std::thread::id> owner_{};
};

struct SharedLogStorage {
  explicit SharedLogStorage(LogStorage s) : storage(std::move(s)) {}
  StoreLock lock;  ///< the store lock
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
