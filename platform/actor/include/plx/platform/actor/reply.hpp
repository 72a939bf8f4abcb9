#pragma once

// One-shot replies: a ReplySlot (the sending end, held by whoever answers) and a
// PendingReply (the receiving end, held by whoever waits). Either end may live on
// any thread; the slot may be moved into a task and answered later.
//
// Outcomes seen by the receiver:
//   - the value given to ReplySlot::reply;
//   - RequestError::mailbox_closed when the slot is destroyed without a reply
//     (the actor stopped, a handler or task dropped it, a handler threw);
//   - RequestError::timed_out when the receiver's time limit ran out first.
// A receiver that has gone (timed out, cancelled, or destroyed) makes
// ReplySlot::waiting() false, and a later reply is discarded. So does the end of
// the execution context a coroutine waits on: its waiting frame is destroyed with
// the context, and a reply that comes after that is dropped without touching it.

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

namespace plx::platform::actor {

namespace asio = boost::asio;

using Duration = std::chrono::steady_clock::duration;

// Why a request produced no reply.
enum class RequestError {
  mailbox_closed,  // the actor has stopped, or the reply slot was dropped unanswered
  timed_out,       // not delivered, or not answered, within the time limit
};

// "Mailbox has closed" / "Message delivery timed out".
[[nodiscard]] std::string_view error_text(RequestError error) noexcept;

template <class T>
using RequestResult = std::expected<T, RequestError>;

template <class T>
class ReplySlot;
template <class T>
class PendingReply;

namespace detail {

// A wait whose completion is posted to an execution context. The context ends
// every wait still registered with it when it shuts down (in its destructor,
// while its services still exist), so that nothing posts to it afterwards.
class ContextWait {
 public:
  // The context is shutting down: the wait ends unanswered, its completion is
  // destroyed now, and a later reply is dropped.
  virtual void end_with_context() noexcept = 0;

 protected:
  ~ContextWait() = default;
};

struct ContextWaitList;

// The registration of one wait with the context its completion goes to.
class ContextWaitEntry {
 public:
  ContextWaitEntry() = default;
  ContextWaitEntry(const ContextWaitEntry&) = delete;
  ContextWaitEntry& operator=(const ContextWaitEntry&) = delete;
  ~ContextWaitEntry() { leave(); }

  // False when the context is shutting down already.
  bool enter(asio::execution_context& context, std::weak_ptr<ContextWait> wait);
  void leave() noexcept;

 private:
  std::shared_ptr<ContextWaitList> list_;
  std::uint64_t key_ = 0;
};

// The shared state of one reply. The first outcome decides; later ones are ignored.
template <class T>
class ReplyState final : public ContextWait, public std::enable_shared_from_this<ReplyState<T>> {
 public:
  using Outcome = RequestResult<T>;
  // Called once, on whichever thread decided. `aborted` is true when the receiver
  // itself was cancelled. A waiter that completes on an execution context runs, and
  // is destroyed, under the state's lock: the context's shutdown takes that lock
  // too, so it cannot go away while a waiter posts to it. Such a waiter must only
  // post (never run code that could come back to this state).
  using Waiter = std::move_only_function<void(Outcome, bool aborted)>;

  // Sender side: a reply or, from a dropped slot, mailbox_closed. False when the
  // receiver has gone or an outcome was already decided.
  bool deliver(Outcome outcome) {
    std::lock_guard lock(mutex_);
    if (decided_) return false;
    decided_ = true;
    if (gone_) return false;
    if (!waiter_) {
      early_.emplace(std::move(outcome));
      return true;
    }
    run_waiter_locked(std::move(outcome), false);
    return true;
  }

  // Receiver side: the time limit ran out.
  void expire() { finish_receiver(false); }
  // Receiver side: the waiting operation was cancelled.
  void cancel() { finish_receiver(true); }

  // Receiver side: the receiving end is gone without waiting (any further).
  void release() {
    std::optional<Outcome> dropped;
    std::lock_guard lock(mutex_);
    gone_ = true;
    decided_ = true;
    dropped.swap(early_);
  }

  // Receiver side: run `waiter` once the outcome is known (at once if it is). With
  // a `context`, the waiter completes there and is ended when that context shuts down.
  void await(Waiter waiter, asio::execution_context* context = nullptr) {
    std::unique_lock lock(mutex_);
    if (early_) {
      Outcome outcome = std::move(*early_);
      early_.reset();
      lock.unlock();
      waiter(std::move(outcome), false);
      return;
    }
    if (decided_) {  // released before: nothing will come
      lock.unlock();
      waiter(std::unexpected(RequestError::mailbox_closed), false);
      return;
    }
    if (context != nullptr && !entry_.enter(*context, this->weak_from_this())) {
      gone_ = true;  // the context is shutting down: nothing may complete on it
      decided_ = true;
      lock.unlock();
      return;  // the waiter goes here, outside the lock
    }
    waiter_ = std::move(waiter);
  }

  void end_with_context() noexcept override {
    Waiter waiter;
    {
      std::lock_guard lock(mutex_);
      entry_.leave();
      if (!waiter_) return;
      gone_ = true;
      decided_ = true;
      waiter = std::move(waiter_);
    }
    // Destroyed outside the lock: the waiting frame goes with it and may release this state.
  }

  [[nodiscard]] bool receiver_gone() const {
    std::lock_guard lock(mutex_);
    return gone_;
  }

  [[nodiscard]] bool waiting() const {
    std::lock_guard lock(mutex_);
    return !gone_ && !decided_;
  }

 private:
  void finish_receiver(bool aborted) {
    std::lock_guard lock(mutex_);
    gone_ = true;
    if (decided_) return;
    decided_ = true;
    if (waiter_) run_waiter_locked(std::unexpected(RequestError::timed_out), aborted);
  }

  void run_waiter_locked(Outcome outcome, bool aborted) {
    Waiter waiter = std::move(waiter_);
    waiter(std::move(outcome), aborted);
    waiter = nullptr;
    entry_.leave();
  }

  mutable std::mutex mutex_;
  bool decided_ = false;
  bool gone_ = false;
  std::optional<Outcome> early_;  // decided before the receiver started waiting
  Waiter waiter_;
  ContextWaitEntry entry_;
};

template <class T>
asio::awaitable<RequestResult<T>> await_reply(PendingReply<T> pending, std::optional<Duration> timeout);

template <class T>
RequestResult<T> block_on_reply(PendingReply<T> pending, std::optional<Duration> timeout);

}  // namespace detail

// The answering end of a one-shot reply. Move-only; answer at most once.
template <class T>
class ReplySlot {
 public:
  ReplySlot(ReplySlot&& other) noexcept = default;
  ReplySlot& operator=(ReplySlot&& other) noexcept {
    if (this != &other) {
      drop();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ReplySlot(const ReplySlot&) = delete;
  ReplySlot& operator=(const ReplySlot&) = delete;
  ~ReplySlot() { drop(); }

  // Sends the reply. False when nobody waits for it any more (or it was sent already).
  template <class U = T>
    requires(!std::is_void_v<U>)
  bool reply(std::type_identity_t<U> value) {
    auto state = std::move(state_);
    return state && state->deliver(std::move(value));
  }

  bool reply()
    requires std::is_void_v<T>
  {
    auto state = std::move(state_);
    return state && state->deliver({});
  }

  // True while a receiver still waits and no reply has been sent.
  [[nodiscard]] bool waiting() const { return state_ && state_->waiting(); }

  // A slot that nobody waits on: replies to it are discarded.
  [[nodiscard]] static ReplySlot detached() {
    auto state = std::make_shared<detail::ReplyState<T>>();
    state->release();
    return ReplySlot(std::move(state));
  }

 private:
  template <class U>
  friend std::pair<ReplySlot<U>, PendingReply<U>> make_reply_pair();

  explicit ReplySlot(std::shared_ptr<detail::ReplyState<T>> state) : state_(std::move(state)) {}

  void drop() {
    if (auto state = std::move(state_)) state->deliver(std::unexpected(RequestError::mailbox_closed));
  }

  std::shared_ptr<detail::ReplyState<T>> state_;
};

// The waiting end of a one-shot reply. Move-only; wait once.
template <class T>
class PendingReply {
 public:
  PendingReply(PendingReply&& other) noexcept = default;
  PendingReply& operator=(PendingReply&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() { release(); }

  // Waits for the outcome from a coroutine on any executor; the executor must outlive
  // the wait. The time limit counts from the moment the wait starts. Consumes this
  // object: a second wait yields mailbox_closed. Cancelling the awaiting coroutine
  // ends the wait with boost::asio::error::operation_aborted and lets the slot see
  // that nobody waits any more.
  [[nodiscard]] asio::awaitable<RequestResult<T>> wait(std::optional<Duration> timeout = std::nullopt) {
    return detail::await_reply(std::move(*this), timeout);
  }

  // Blocks the calling thread until the outcome is known. Never call it on the thread
  // that has to produce the reply. Consumes this object like wait().
  RequestResult<T> wait_blocking(std::optional<Duration> timeout = std::nullopt) {
    return detail::block_on_reply(std::move(*this), timeout);
  }

 private:
  template <class U>
  friend std::pair<ReplySlot<U>, PendingReply<U>> make_reply_pair();
  template <class U>
  friend asio::awaitable<RequestResult<U>> detail::await_reply(PendingReply<U>, std::optional<Duration>);
  template <class U>
  friend RequestResult<U> detail::block_on_reply(PendingReply<U>, std::optional<Duration>);

  explicit PendingReply(std::shared_ptr<detail::ReplyState<T>> state) : state_(std::move(state)) {}

  void release() {
    if (auto state = std::move(state_)) state->release();
  }

  std::shared_ptr<detail::ReplyState<T>> state_;
};

// A connected slot and pending reply.
template <class T>
[[nodiscard]] std::pair<ReplySlot<T>, PendingReply<T>> make_reply_pair() {
  auto state = std::make_shared<detail::ReplyState<T>>();
  return {ReplySlot<T>(state), PendingReply<T>(state)};
}

namespace detail {

// Completion signature of the waiting operation: the error code reports cancellation.
template <class T>
using ReplySignature = void(boost::system::error_code, RequestResult<T>);

template <class T>
struct CancelWait {
  std::weak_ptr<ReplyState<T>> state;
  void operator()(asio::cancellation_type_t) const {
    if (auto s = state.lock()) s->cancel();
  }
};

// Holds the state by plain pointer on purpose: GCC 12 may destroy the initiation
// object of a use_awaitable operation twice, which an owning member would not
// survive. The awaiting coroutine keeps the state alive.
template <class T>
struct InitiateWait {
  ReplyState<T>* state;

  template <class Handler>
  void operator()(Handler handler) const {
    auto slot = asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) slot.template emplace<CancelWait<T>>(CancelWait<T>{state->weak_from_this()});
    // Keeps the waiter's executor busy until the outcome arrives, and completes on it.
    auto executor = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
    asio::execution_context& context = asio::query(executor, asio::execution::context);
    state->await(
        [handler = std::move(handler), executor](RequestResult<T> outcome, bool aborted) mutable {
          asio::post(executor, [handler = std::move(handler), outcome = std::move(outcome), aborted]() mutable {
            asio::get_associated_cancellation_slot(handler).clear();
            boost::system::error_code ec;
            if (aborted) ec = asio::error::operation_aborted;
            std::move(handler)(ec, std::move(outcome));
          });
        },
        &context);
  }
};

template <class T>
asio::awaitable<RequestResult<T>> await_reply(PendingReply<T> pending, std::optional<Duration> timeout) {
  auto state = pending.state_;
  if (!state) co_return std::unexpected(RequestError::mailbox_closed);
  std::optional<asio::steady_timer> timer;
  if (timeout) {
    auto executor = co_await asio::this_coro::executor;
    timer.emplace(executor, *timeout);
    timer->async_wait([state](const boost::system::error_code& ec) {
      if (!ec) state->expire();
    });
  }
  auto outcome = co_await asio::async_initiate<const asio::use_awaitable_t<>&, ReplySignature<T>>(
      InitiateWait<T>{state.get()}, asio::use_awaitable);
  co_return outcome;
}

template <class T>
RequestResult<T> block_on_reply(PendingReply<T> pending, std::optional<Duration> timeout) {
  auto state = pending.state_;
  if (!state) return std::unexpected(RequestError::mailbox_closed);
  struct Sync {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<RequestResult<T>> outcome;
  };
  auto sync = std::make_shared<Sync>();
  state->await([sync](RequestResult<T> outcome, bool) {
    {
      std::lock_guard lock(sync->mutex);
      sync->outcome.emplace(std::move(outcome));
    }
    sync->ready.notify_one();
  });
  std::unique_lock lock(sync->mutex);
  auto known = [&] { return sync->outcome.has_value(); };
  if (timeout && !sync->ready.wait_for(lock, *timeout, known)) {
    lock.unlock();
    state->expire();  // decides timed_out unless a reply is being handed over right now
    lock.lock();
  }
  sync->ready.wait(lock, known);
  return std::move(*sync->outcome);
}

}  // namespace detail
}  // namespace plx::platform::actor
