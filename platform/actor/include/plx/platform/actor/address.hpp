#pragma once

#include <plx/platform/actor/detail/cell.hpp>
#include <plx/platform/actor/reply.hpp>

#include <concepts>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace plx::platform::actor {

// The reply type of a message: `M::Reply` when the message declares one, else void.
template <class M>
struct reply_type {
  using type = void;
};
template <class M>
  requires requires { typename M::Reply; }
struct reply_type<M> {
  using type = typename M::Reply;
};
template <class M>
using reply_type_t = typename reply_type<M>::type;

// An actor answers a message either at once, by the return value of
// `handle(M)` (nothing for a void reply), or later, through the slot given to
// `handle(M, ReplySlot<Reply>)`.
template <class A, class M>
concept defers_reply = requires(A& actor, M message, ReplySlot<reply_type_t<M>> slot) {
  actor.handle(std::move(message), std::move(slot));
};

template <class A, class M>
concept replies_at_once = requires(A& actor, M message) { actor.handle(std::move(message)); } &&
                          (std::is_void_v<reply_type_t<M>> ||
                           std::convertible_to<decltype(std::declval<A&>().handle(std::declval<M>())), reply_type_t<M>>);

template <class A, class M>
concept handles = defers_reply<A, M> || replies_at_once<A, M>;

template <class A>
class Address;

namespace detail {

template <class A>
class Envelope : public EnvelopeBase {
 public:
  using EnvelopeBase::EnvelopeBase;
  virtual void deliver(A& actor) = 0;
};

template <class A, class M>
class MessageEnvelope final : public Envelope<A> {
 public:
  using Reply = reply_type_t<M>;

  explicit MessageEnvelope(M message) : Envelope<A>(false), message_(std::move(message)) {}
  MessageEnvelope(M message, ReplySlot<Reply> slot)
      : Envelope<A>(true), message_(std::move(message)), slot_(std::move(slot)) {}

  [[nodiscard]] bool abandoned() const override { return slot_ && !slot_->waiting(); }

  void deliver(A& actor) override {
    if constexpr (defers_reply<A, M>) {
      actor.handle(std::move(message_), slot_ ? std::move(*slot_) : ReplySlot<Reply>::detached());
    } else if constexpr (std::is_void_v<Reply>) {
      actor.handle(std::move(message_));
      if (slot_) slot_->reply();
    } else {
      Reply reply = actor.handle(std::move(message_));
      if (slot_) slot_->reply(std::move(reply));
    }
  }

 private:
  M message_;
  std::optional<ReplySlot<Reply>> slot_;
};

template <class A>
Address<A> make_address(std::shared_ptr<Mailbox> mailbox);

}  // namespace detail

// The address of a running actor. Copyable, cheap, and usable from any thread; all
// copies address the same actor. A default-constructed address behaves like the
// address of a stopped actor.
template <class A>
class Address {
 public:
  Address() = default;

  // Queues a message without waiting and without a reply. Never blocks and never
  // refused for room; false when the actor has stopped (the message is dropped).
  template <class M>
  bool post(M&& message) const {
    using Msg = std::remove_cvref_t<M>;
    static_assert(handles<A, Msg>, "the actor has no handler for this message");
    if (!mailbox_) return false;
    return mailbox_->push(std::make_unique<detail::MessageEnvelope<A, Msg>>(std::forward<M>(message)));
  }

  // Sends a message and waits for its reply, from a coroutine on any executor.
  //
  // The message is queued at once. When the mailbox already holds its capacity of
  // requests, it is held back until the actor has room. The time limit, when given,
  // covers both the wait for room and the wait for the reply: whichever runs out
  // gives RequestError::timed_out, and a request still queued then is dropped
  // without being handled. Without a limit the wait lasts until the reply or until
  // the actor stops. RequestError::mailbox_closed means the actor stopped before
  // answering or its handler dropped the reply slot.
  template <class M>
  [[nodiscard]] asio::awaitable<RequestResult<reply_type_t<std::remove_cvref_t<M>>>> request(
      M&& message, std::optional<Duration> timeout = std::nullopt) const {
    return send_request(std::forward<M>(message)).wait(timeout);
  }

  // As request(), blocking the calling thread. Throws std::logic_error on the actor
  // system's own thread, where the reply could never be produced.
  template <class M>
  RequestResult<reply_type_t<std::remove_cvref_t<M>>> request_blocking(
      M&& message, std::optional<Duration> timeout = std::nullopt) const {
    if (mailbox_ && mailbox_->on_actor_thread())
      throw std::logic_error("request_blocking called on the actor system's thread");
    return send_request(std::forward<M>(message)).wait_blocking(timeout);
  }

 private:
  friend Address detail::make_address<A>(std::shared_ptr<detail::Mailbox>);
  explicit Address(std::shared_ptr<detail::Mailbox> mailbox) : mailbox_(std::move(mailbox)) {}

  template <class M>
  PendingReply<reply_type_t<std::remove_cvref_t<M>>> send_request(M&& message) const {
    using Msg = std::remove_cvref_t<M>;
    static_assert(handles<A, Msg>, "the actor has no handler for this message");
    auto [slot, pending] = make_reply_pair<reply_type_t<Msg>>();
    // Without a mailbox the slot is dropped here, which reports mailbox_closed.
    if (mailbox_)
      mailbox_->push(std::make_unique<detail::MessageEnvelope<A, Msg>>(std::forward<M>(message), std::move(slot)));
    return std::move(pending);
  }

  std::shared_ptr<detail::Mailbox> mailbox_;
};

template <class A>
Address<A> detail::make_address(std::shared_ptr<Mailbox> mailbox) {
  return Address<A>(std::move(mailbox));
}

}  // namespace plx::platform::actor
