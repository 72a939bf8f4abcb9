#pragma once

#include <plx/platform/actor/detail/cell.hpp>

#include <memory>
#include <utility>

namespace plx::platform::actor {

// Refers to a task or timer of an actor. Cancelling ends the task at its current
// wait (with boost::asio::error::operation_aborted, which the actor layer swallows);
// a finished task ignores it. Use it on the actor thread only. A default-constructed
// handle refers to nothing.
class TaskHandle {
 public:
  TaskHandle() = default;

  void cancel() const {
    if (auto entry = entry_.lock(); entry && !entry->done) entry->signal.emit(asio::cancellation_type::terminal);
  }

 private:
  friend class detail::CellCore;
  explicit TaskHandle(std::weak_ptr<detail::TaskEntry> entry) : entry_(std::move(entry)) {}

  std::weak_ptr<detail::TaskEntry> entry_;
};

}  // namespace plx::platform::actor
