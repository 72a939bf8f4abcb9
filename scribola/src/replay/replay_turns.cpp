/*
 * Hands out numbered places and serves them one at a time in rising order. A Turn holds its place
 * together with a parked coroutine whose condition is that this place is being served. Giving a
 * Turn up moves serving on and wakes the next holder, with the counters and both collections of
 * places guarded by one mutex.
 */
#include "plx/scribola/replay/replay_turns.hpp"

#include <utility>

namespace plx::scribola {

ReplayTurns::Turn::Turn(Turn&& other) noexcept
    : turns_(std::exchange(other.turns_, nullptr)), place_(other.place_), parked_(std::move(other.parked_)) {}

ReplayTurns::Turn& ReplayTurns::Turn::operator=(Turn&& other) noexcept {
  if (this != &other) {
    // The old place goes first; overwritten without this, it would hold up every later one.
    give_up();
    turns_ = std::exchange(other.turns_, nullptr);
    place_ = other.place_;
    parked_ = std::move(other.parked_);
  }
  return *this;
}

void ReplayTurns::Turn::give_up() {
  if (auto* turns = std::exchange(turns_, nullptr)) turns->give_up(place_);
}

boost::asio::awaitable<void> ReplayTurns::Turn::wait() {
  if (turns_ == nullptr) co_return;
  auto parked = parked_->wait();
  co_await std::move(parked);
}

bool ReplayTurns::Turn::stop_pressed_since() const {
  if (turns_ == nullptr) return false;
  std::lock_guard lock(turns_->mutex_);
  // Strictly greater, so a stop's own turn does not count itself: place 3 sees a stop at 5, not
  // one at 3.
  return turns_->last_stop_ && *turns_->last_stop_ > place_;
}

ReplayTurns::Turn ReplayTurns::take() { return take_place(false); }

ReplayTurns::Turn ReplayTurns::take_stop() { return take_place(true); }

ReplayTurns::Turn ReplayTurns::take_place(bool stop) {
  std::lock_guard lock(mutex_);
  const std::uint64_t place = next_++;
  if (stop) last_stop_ = place;
  auto parked = std::make_unique<plugin_exe_interface::ParkedCoroutine>(mutex_, [this, place] { return serving_ == place; });
  parked_[place] = parked.get();
  return Turn(this, place, std::move(parked));
}

std::size_t ReplayTurns::waiting() const {
  std::lock_guard lock(mutex_);
  return parked_.size();
}

void ReplayTurns::give_up(std::uint64_t place) {
  std::unique_lock lock(mutex_);
  parked_.erase(place);
  if (place != serving_) {
    given_up_early_.insert(place);
    return;
  }
  // With 2 served and 3 and 4 given up early, serving moves to 5.
  ++serving_;
  while (given_up_early_.erase(serving_) > 0) ++serving_;
  // The next one goes on now if it waits, or at once when it comes to wait.
  if (auto next = parked_.find(serving_); next != parked_.end()) next->second->wake(lock);
}

}  // namespace plx::scribola
