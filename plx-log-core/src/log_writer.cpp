/*
 * Drains the log queue into the store in batches: it blocks for a first entry, gathers more until
 * the batch is full or the window has passed, then inserts them in one call under the store's
 * lock.
 */
#include "plx/log_core/log_writer.hpp"

#include <vector>

#include "plx/log_core/stderr_line.hpp"

namespace plx::log_core {

void log_writer_loop(LogQueue& queue, const LogStorageHandle& storage, std::chrono::milliseconds batch_window) {
  std::vector<log_schema::LogEntry> batch;
  batch.reserve(log_batch_limit);
  for (;;) {
    auto first = queue.pop();
    if (!first) return;
    batch.push_back(std::move(*first));
    const auto deadline = LogQueue::Clock::now() + batch_window;
    while (batch.size() < log_batch_limit && LogQueue::Clock::now() < deadline) {
      auto next = queue.pop_until(deadline);
      if (!next) break;
      batch.push_back(std::move(*next));
    }
    {
      std::lock_guard guard(storage->lock);
      if (auto written = storage->storage.insert_log_batch(batch); !written)
        write_stderr_line("Failed to insert log batch: ", written.error().message);
    }
    // Reached after a failed insert too: that batch is dropped, not retried.
    queue.mark_done(batch.size());
    batch.clear();
  }
}

}  // namespace plx::log_core
