#include "plx/app/window_state.hpp"

namespace plx::app {

std::shared_ptr<WindowStateCoalescer> WindowStateCoalescer::create(Send send, Schedule schedule,
                                                                   std::chrono::milliseconds delay) {
  return std::shared_ptr<WindowStateCoalescer>(new WindowStateCoalescer(std::move(send), std::move(schedule), delay));
}

void WindowStateCoalescer::update(const MainWindowState& state) {
  {
    std::lock_guard lock(mutex_);
    pending_ = state;
  }
  // Only the first event of a burst starts a delayed send; the others just
  // replace the state it will take.
  if (!flush_pending_.exchange(true)) {
    schedule_(delay_, [self = shared_from_this()] { self->flush(); });
  }
}

void WindowStateCoalescer::flush() {
  // Cleared before the slot is emptied: an event that lands in between starts
  // a new delayed send and is also taken by this one; the new one then finds
  // nothing and sends nothing.
  flush_pending_.store(false);
  std::optional<MainWindowState> state;
  {
    std::lock_guard lock(mutex_);
    state.swap(pending_);
  }
  if (state) send_(*state);
}

}  // namespace plx::app
