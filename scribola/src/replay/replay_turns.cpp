#include "plx/scribola/replay/replay_turns.hpp"

#include <memory>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace plx::scribola {

namespace asio = boost::asio;

ReplayTurns::~ReplayTurns() {
  // A command still waiting owns its place: dropping its wait ends it, and
  // its turn is given up here, while the line still exists.
  std::map<std::uint64_t, std::function<void()>> pending;
  {
    std::lock_guard lock(mutex_);
    pending.swap(resumes_);
  }
  pending.clear();
}

ReplayTurns::Turn::Turn(Turn&& other) noexcept
    : turns_(std::exchange(other.turns_, nullptr)), place_(other.place_) {}

ReplayTurns::Turn& ReplayTurns::Turn::operator=(Turn&& other) noexcept {
  if (this != &other) {
    give_up();
    turns_ = std::exchange(other.turns_, nullptr);
    place_ = other.place_;
  }
  return *this;
}

void ReplayTurns::Turn::give_up() {
  if (auto* turns = std::exchange(turns_, nullptr)) turns->give_up(place_);
}

asio::awaitable<void> ReplayTurns::Turn::wait() {
  auto* turns = turns_;
  if (turns == nullptr) co_return;
  const std::uint64_t place = place_;
  {
    std::lock_guard lock(turns->mutex_);
    if (turns->serving_ == place) co_return;
  }
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  // The initiation holds nothing that owns memory: GCC 12 destroys it twice.
  auto waiting = asio::async_initiate<const asio::use_awaitable_t<>, void()>(
      [turns, place, &executor](auto handler) {
        auto held = std::make_shared<decltype(handler)>(std::move(handler));
        std::function<void()> resume = [held] { std::move (*held)(); };
        std::unique_lock lock(turns->mutex_);
        if (turns->serving_ == place) {  // its turn came meanwhile
          lock.unlock();
          asio::post(executor, std::move(resume));
          return;
        }
        turns->resumes_[place] = [resume = std::move(resume), executor] { asio::post(executor, resume); };
      },
      asio::use_awaitable);
  co_await std::move(waiting);
}

ReplayTurns::Turn ReplayTurns::take() {
  std::lock_guard lock(mutex_);
  return Turn(this, next_++);
}

ReplayTurns::Turn ReplayTurns::take_stop() {
  std::lock_guard lock(mutex_);
  last_stop_ = next_;
  return Turn(this, next_++);
}

bool ReplayTurns::Turn::stop_pressed_since() const {
  if (turns_ == nullptr) return false;
  std::lock_guard lock(turns_->mutex_);
  return turns_->last_stop_ && *turns_->last_stop_ > place_;
}

std::size_t ReplayTurns::waiting() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(next_ - serving_) - given_up_early_.size();
}

void ReplayTurns::give_up(std::uint64_t place) {
  std::function<void()> dropped;  // a wait that will not resume, let go of outside the lock
  std::function<void()> next;
  {
    std::lock_guard lock(mutex_);
    if (auto it = resumes_.find(place); it != resumes_.end()) {
      dropped = std::move(it->second);
      resumes_.erase(it);
    }
    if (place != serving_) {
      given_up_early_.insert(place);
    } else {
      ++serving_;
      while (given_up_early_.erase(serving_) > 0) ++serving_;
      if (auto it = resumes_.find(serving_); it != resumes_.end()) {
        next = std::move(it->second);
        resumes_.erase(it);
      }
    }
  }
  if (next) next();
}

}  // namespace plx::scribola
