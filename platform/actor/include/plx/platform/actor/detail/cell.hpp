#pragma once

// Internals of a running actor: the mailbox shared with every address, and the
// cell that owns the actor on the actor thread. Not part of the public interface.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <deque>
#include <exception>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace plx::platform::actor {

namespace asio = boost::asio;

class TaskHandle;

namespace detail {

class CellCore;

// One message in a mailbox, with the reply slot of a request.
class EnvelopeBase {
 public:
  explicit EnvelopeBase(bool request) : request_(request) {}
  virtual ~EnvelopeBase() = default;
  EnvelopeBase(const EnvelopeBase&) = delete;
  EnvelopeBase& operator=(const EnvelopeBase&) = delete;

  // A request counts against the mailbox capacity and is skipped once its requester
  // has stopped waiting; a posted message is always handled.
  [[nodiscard]] bool request() const { return request_; }
  [[nodiscard]] virtual bool abandoned() const = 0;

 private:
  bool request_;
};

// The queue of one actor. Any thread pushes; only the actor thread takes.
//
// Messages are kept in arrival order. Up to `capacity` requests may wait in the
// queue; a request beyond that is held back, and so is everything that arrives
// after a held-back request, until the actor has taken enough requests out. Posted
// messages never count against the capacity and are never refused while open.
class Mailbox {
 public:
  Mailbox(asio::io_context::executor_type executor, CellCore& owner, std::size_t capacity);

  // False (and the envelope destroyed, failing its request) once the mailbox is closed.
  bool push(std::unique_ptr<EnvelopeBase> envelope);
  // True on the actor system's thread while the mailbox is open.
  [[nodiscard]] bool on_actor_thread() const;
  [[nodiscard]] bool closed() const;

  // Actor thread only.
  void open_delivery();
  std::unique_ptr<EnvelopeBase> take();
  void taken_done();
  std::vector<std::unique_ptr<EnvelopeBase>> close();

 private:
  void schedule_locked();
  void admit_locked(std::vector<std::unique_ptr<EnvelopeBase>>& dropped);

  mutable std::mutex mutex_;
  asio::io_context::executor_type executor_;
  CellCore& owner_;
  std::size_t capacity_;
  std::size_t queued_requests_ = 0;
  bool closed_ = false;
  bool delivering_ = false;  // the started hook has run
  bool scheduled_ = false;   // a delivery step is posted or running
  std::deque<std::unique_ptr<EnvelopeBase>> queue_;
  std::deque<std::unique_ptr<EnvelopeBase>> held_;
};

struct TaskEntry {
  asio::cancellation_signal signal;
  bool done = false;
};

// The non-template part of a running actor. Lives until the actor system is destroyed.
class CellCore {
 public:
  CellCore(asio::io_context& context, std::size_t capacity);
  virtual ~CellCore();
  CellCore(const CellCore&) = delete;
  CellCore& operator=(const CellCore&) = delete;

  [[nodiscard]] const std::shared_ptr<Mailbox>& mailbox() const { return mailbox_; }

  // Actor thread only.
  void begin();               // started hook, then delivery
  void step();                // handles one message
  void stop();                // closes, cancels tasks, stopped hook (if started)
  void request_stop();        // the actor's own stop: closes now, finishes after the current handler
  TaskHandle spawn(asio::awaitable<void> task);

 protected:
  virtual void deliver(EnvelopeBase& envelope) = 0;
  virtual void on_started() = 0;
  virtual void on_stopped() = 0;
  [[nodiscard]] virtual std::string name() const = 0;

 private:
  template <class F>
  void guarded(const char* what, F&& f);

  enum class State { created, running, stopped };

  asio::io_context::executor_type executor_;
  std::shared_ptr<Mailbox> mailbox_;
  State state_ = State::created;
  std::list<std::shared_ptr<TaskEntry>> tasks_;
};

// Writes a failure that escaped an actor's code to stderr; the actor carries on.
void report_failure(std::string_view actor, std::string_view what, std::exception_ptr error) noexcept;

}  // namespace detail
}  // namespace plx::platform::actor
