#pragma once

// The actor system: one boost::asio::io_context run by one thread, on which every
// actor, task and timer of the system runs.
//
//   ActorSystem system;
//   auto counter = system.start_actor(Counter{}, {.mailbox_capacity = 16});
//   system.start();                  // or system.run() on the current thread
//   counter.post(Add{1});            // from any thread
//   ...
//   system.stop();                   // from any thread, also from inside an actor
//   system.join();
//
// Stopping stops every actor in the order they were started (mailboxes close,
// queued requests report mailbox_closed, tasks and timers are cancelled, stopped
// hooks run), then ends the run. A system runs once; it cannot be restarted.

#include <plx/platform/actor/actor.hpp>
#include <plx/platform/actor/address.hpp>
#include <plx/platform/actor/reply.hpp>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace plx::platform::actor {

struct ActorOptions {
  // How many requests may wait in the mailbox before further senders are held
  // back (posted messages are never counted). Values below 1 count as 1.
  std::size_t mailbox_capacity = 16;
};

class ActorSystem {
 public:
  using executor_type = asio::io_context::executor_type;

  ActorSystem();
  // Stops the system and waits for its thread. When nobody ran the system, the
  // started and stopped hooks of its actors run here, on the destroying thread.
  ~ActorSystem();
  ActorSystem(const ActorSystem&) = delete;
  ActorSystem& operator=(const ActorSystem&) = delete;

  // The executor of the actor thread, for tasks that belong to no actor. Such tasks
  // end with the system; they are not cancelled one by one.
  [[nodiscard]] executor_type get_executor() noexcept { return context_->get_executor(); }

  // Starts an actor; any thread. Its started hook runs on the actor thread before
  // any message is handled; messages sent meanwhile wait. After the system has
  // stopped, the actor never starts and the address behaves as a stopped one's.
  template <class A>
  Address<A> start_actor(A actor, ActorOptions options = {}) {
    auto cell = std::make_unique<detail::Cell<A>>(*context_, std::move(actor), options.mailbox_capacity);
    auto mailbox = cell->mailbox();
    adopt(std::move(cell));
    return detail::make_address<A>(std::move(mailbox));
  }

  // Runs the system on the calling thread until it is stopped.
  void run();
  // Runs the system on a thread of its own.
  void start();
  // Asks the system to stop; returns at once. Any thread, any number of times.
  void stop();
  // Waits for the thread of start() to end; returns at once without one.
  void join();

 private:
  void adopt(std::unique_ptr<detail::CellCore> cell);
  void shutdown();

  // Cells are declared before the context so that the context, and with it every
  // unfinished task that may refer to an actor, goes first.
  std::mutex mutex_;
  std::vector<std::unique_ptr<detail::CellCore>> cells_;
  bool stopping_ = false;
  std::unique_ptr<asio::io_context> context_;
  std::optional<asio::executor_work_guard<executor_type>> work_;
  std::atomic<bool> stop_requested_ = false;
  std::atomic<bool> ran_ = false;
  std::thread thread_;
};

}  // namespace plx::platform::actor
