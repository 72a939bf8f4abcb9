#pragma once

// The writer thread's loop: takes records from the queue and writes them into
// the store in batches of up to 200, each collected for at most 20 ms after
// its first record and written in one transaction under the store lock.

#include <chrono>
#include <cstddef>

#include "plx/log_core/global_storage.hpp"
#include "plx/log_core/log_queue.hpp"

namespace plx::log_core {

inline constexpr std::size_t log_batch_limit = 200;
inline constexpr std::chrono::milliseconds log_batch_window{20};

/// Runs until the queue's sending side is closed and everything queued has
/// been taken. A batch the store refuses is reported on standard error as
/// "Failed to insert log batch: <error>" and dropped. The window bounds the
/// time spent taking records as well as waiting for them, so on a slow
/// machine even records already queued may be cut into smaller batches; the
/// tests that count batch sizes give a window that cannot run out.
void log_writer_loop(LogQueue& queue, const LogStorageHandle& storage,
                     std::chrono::milliseconds batch_window = log_batch_window);

}  // namespace plx::log_core
