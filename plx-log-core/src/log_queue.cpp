/*
 * A bounded queue of log records, guarded by one mutex. try_push refuses a record instead of
 * waiting for room, while pop and pop_until sleep until a record arrives or sending is closed, and
 * still hand out what is queued after the close. The counters queued_ and done_ let wait_drained
 * see when accepted records are dealt with, so the consumer must call mark_done for what it
 * popped.
 */
#include "plx/log_core/log_queue.hpp"

namespace plx::log_core {

LogQueue::PushResult LogQueue::try_push(log_schema::LogEntry&& entry) {
  {
    std::lock_guard guard(mutex_);
    if (receiving_closed_ || sending_closed_) return PushResult::closed;
    if (entries_.size() >= capacity_) return PushResult::full;
    entries_.push_back(std::move(entry));
    ++queued_;
  }
  available_.notify_one();
  return PushResult::queued;
}

std::optional<log_schema::LogEntry> LogQueue::pop() {
  std::unique_lock guard(mutex_);
  available_.wait(guard, [&] { return !entries_.empty() || sending_closed_; });
  if (entries_.empty()) return std::nullopt;
  log_schema::LogEntry entry = std::move(entries_.front());
  entries_.pop_front();
  return entry;
}

std::optional<log_schema::LogEntry> LogQueue::pop_until(Clock::time_point deadline) {
  std::unique_lock guard(mutex_);
  available_.wait_until(guard, deadline, [&] { return !entries_.empty() || sending_closed_; });
  // Nothing here means the deadline passed or sending closed; the result does not tell which.
  if (entries_.empty()) return std::nullopt;
  log_schema::LogEntry entry = std::move(entries_.front());
  entries_.pop_front();
  return entry;
}

void LogQueue::close_sending() {
  {
    std::lock_guard guard(mutex_);
    sending_closed_ = true;
  }
  available_.notify_all();
}

void LogQueue::close_receiving() {
  {
    std::lock_guard guard(mutex_);
    receiving_closed_ = true;
    // What is still queued will never be written: count it as dealt with.
    done_ += entries_.size();
    entries_.clear();
  }
  done_changed_.notify_all();
}

void LogQueue::mark_done(std::size_t count) {
  {
    std::lock_guard guard(mutex_);
    done_ += count;
  }
  done_changed_.notify_all();
}

bool LogQueue::wait_drained(std::chrono::milliseconds limit) {
  std::unique_lock guard(mutex_);
  // Fixed on entry, so later pushes do not prolong the wait: with queued_ at 10 and done_ at 7,
  // three more are enough.
  const std::uint64_t target = queued_;
  return done_changed_.wait_for(guard, limit, [&] { return done_ >= target; });
}

}  // namespace plx::log_core
