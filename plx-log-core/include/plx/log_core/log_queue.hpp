#pragma once

// The bounded first-in-first-out queue between the logging threads and the
// writer thread. Putting never waits: a record that finds no room is refused.
// Taking waits, with or without a deadline.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include <plx/log_schema/log_entry.hpp>

namespace plx::log_core {

class LogQueue {
 public:
  static constexpr std::size_t default_capacity = 8192;
  using Clock = std::chrono::steady_clock;

  explicit LogQueue(std::size_t capacity = default_capacity) : capacity_(capacity) {}

  enum class PushResult { queued, full, closed };
  /// Puts the record at the tail if there is room at once.
  PushResult try_push(log_schema::LogEntry&& entry);

  /// The next record, waiting as long as needed; nothing once the sending
  /// side is closed and the queue is empty.
  std::optional<log_schema::LogEntry> pop();
  /// The next record, waiting until the deadline at most.
  std::optional<log_schema::LogEntry> pop_until(Clock::time_point deadline);

  /// No more records are accepted; those queued can still be taken.
  void close_sending();
  /// The writer is gone: every later record is refused as closed.
  void close_receiving();

  /// Counts records handed on by the taker (written or not), so that
  /// `wait_drained` can tell when everything queued has been dealt with.
  void mark_done(std::size_t count);
  /// Waits until every record queued before the call is done, at most `limit`.
  bool wait_drained(std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  std::condition_variable available_;
  std::condition_variable done_changed_;
  std::deque<log_schema::LogEntry> entries_;
  std::size_t capacity_;
  std::uint64_t queued_ = 0;
  std::uint64_t done_ = 0;
  bool sending_closed_ = false;
  bool receiving_closed_ = false;
};

}  // namespace plx::log_core
