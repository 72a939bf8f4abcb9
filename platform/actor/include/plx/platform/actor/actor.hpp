#pragma once

// Actors: an object that owns its state and is reached only through messages.
//
//   struct Get { using Reply = int; };         // a message; Reply defaults to void
//   class Counter : public Actor<Counter> {
//    public:
//     void started();                          // optional: runs before any message
//     void stopped();                          // optional: runs once when the actor stops
//     void handle(Add add);                    // posted or requested, no reply value
//     int handle(Get);                         // replied at once
//     void handle(Slow, ReplySlot<int> slot);  // replied later, e.g. from a task
//   };
//
// All handlers, hooks, tasks and timers of an actor run on the actor system's
// thread, one at a time; a handler runs to its end before the next message is
// taken. Messages are taken in arrival order, so the order of one sender is kept.
// A handler may move its ReplySlot into a task (spawn) and go on with the next
// message. An exception that escapes a handler, hook or task is written to stderr
// and the actor carries on; the unanswered reply then reports mailbox_closed.

#include <plx/platform/actor/address.hpp>
#include <plx/platform/actor/detail/cell.hpp>
#include <plx/platform/actor/task_handle.hpp>

#include <boost/core/demangle.hpp>

#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace plx::platform::actor {

namespace detail {
template <class A>
class Cell;
}

// Base of every actor (derive publicly, naming the actor itself). The members below
// work once the actor has been started (from its started hook on) and only on the
// actor thread; before that they throw std::logic_error.
template <class Derived>
class Actor {
 public:
  // This actor's own address.
  [[nodiscard]] Address<Derived> self() const { return detail::make_address<Derived>(cell().mailbox()); }

  // Runs a coroutine on the actor thread. It may outlive the current message and is
  // cancelled when the actor stops. Ignored once the actor has stopped.
  TaskHandle spawn(asio::awaitable<void> task) { return cell().spawn(std::move(task)); }

  // Calls `callback` once after `delay`, unless cancelled or the actor stops first.
  TaskHandle run_later(Duration delay, std::move_only_function<void()> callback);

  // Calls `callback` every `period`, the first time one period from now, until
  // cancelled or the actor stops. Ticks keep to the schedule; a late tick is not doubled.
  TaskHandle run_interval(Duration period, std::move_only_function<void()> callback);

  // Stops this actor: the mailbox closes at once (later posts are dropped, queued
  // and later requests report mailbox_closed); after the current handler or hook
  // returns, its tasks and timers are cancelled and the stopped hook runs.
  void stop() { cell().request_stop(); }

 protected:
  Actor() = default;
  Actor(const Actor&) = default;
  Actor(Actor&&) noexcept = default;
  Actor& operator=(const Actor&) = default;
  Actor& operator=(Actor&&) noexcept = default;
  ~Actor() = default;

 private:
  template <class>
  friend class detail::Cell;

  detail::CellCore& cell() const {
    if (cell_ == nullptr) throw std::logic_error("the actor has not been started");
    return *cell_;
  }

  detail::CellCore* cell_ = nullptr;
};

namespace detail {

asio::awaitable<void> call_later(Duration delay, std::move_only_function<void()> callback);
asio::awaitable<void> call_every(Duration period, std::move_only_function<void()> callback);

template <class A>
class Cell final : public CellCore {
 public:
  static_assert(std::is_base_of_v<Actor<A>, A>, "an actor derives from Actor<itself>");

  Cell(asio::io_context& context, A actor, std::size_t capacity)
      : CellCore(context, capacity), actor_(std::move(actor)) {
    static_cast<Actor<A>&>(actor_).cell_ = this;
  }

 private:
  void deliver(EnvelopeBase& envelope) override { static_cast<Envelope<A>&>(envelope).deliver(actor_); }

  void on_started() override {
    if constexpr (requires(A& a) { a.started(); }) actor_.started();
  }

  void on_stopped() override {
    if constexpr (requires(A& a) { a.stopped(); }) actor_.stopped();
  }

  [[nodiscard]] std::string name() const override { return boost::core::demangle(typeid(A).name()); }

  A actor_;
};

}  // namespace detail

template <class Derived>
TaskHandle Actor<Derived>::run_later(Duration delay, std::move_only_function<void()> callback) {
  auto& c = cell();
  return c.spawn(detail::call_later(delay, std::move(callback)));
}

template <class Derived>
TaskHandle Actor<Derived>::run_interval(Duration period, std::move_only_function<void()> callback) {
  auto& c = cell();
  return c.spawn(detail::call_every(period, std::move(callback)));
}

}  // namespace plx::platform::actor
