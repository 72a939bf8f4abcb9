/*
 * Queues outgoing frames for the link's writer and bounds how many frames and bytes may wait to be
 * written. A sender at the bound is refused at once or, as a coroutine, parked in a first-come
 * line; a write, a withdrawal or the writer's end runs that line again through let_waiters_in. The
 * counters, the line and the frame numbers are kept under progress_mutex_, while listeners and the
 * probe are called after it is released, so they may call back into the channel. The writer takes
 * a frame, writes it, then reports it to mark_written, which is what makes room.
 */
#include "plx/plugin_exe_interface/outgoing_channel.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace plx::plugin_exe_interface {

OutgoingChannel::OutgoingChannel(std::size_t frame_bound, std::size_t byte_bound)
    : frame_bound_(frame_bound), byte_bound_(byte_bound) {}

// The caller holds progress_mutex_. The bytes are tested without the new frame, so one frame may
// pass the byte bound: with a bound of 4 and 2 bytes queued, a 22-byte frame still goes in, and at
// 24 the next finds no room.
bool OutgoingChannel::has_room() const {
  return progress_.queued - progress_.written < frame_bound_ && progress_.queued_bytes < byte_bound_;
}

// The caller holds progress_mutex_ and has settled bound and turn. The value returned is the
// frame's number, counted from 1; a refused frame uses up no number.
OutgoingChannel::Sent OutgoingChannel::queue(OutgoingFrame frame) {
  if (withdrawn(frame)) return std::unexpected(Refusal::withdrawn);
  // Read before the frame is moved into the queue, when its text can no longer be relied on.
  const std::size_t bytes = frame.text.size();
  frame.number = progress_.queued + 1;
  // Counted under the same hold as the push, so the count of frames queued
  // follows the queue's own order whichever thread sends.
  if (!frames_.send(std::move(frame))) return std::unexpected(Refusal::closed);
  ++progress_.queued;
  progress_.queued_bytes += bytes;
  most_frames_ = std::max<std::size_t>(most_frames_, progress_.queued - progress_.written);
  most_bytes_ = std::max(most_bytes_, progress_.queued_bytes);
  return progress_.queued;
}

bool OutgoingChannel::withdrawn(const OutgoingFrame& frame) { return frame.owner && frame.owner->withdrawn(); }

OutgoingChannel::Sent OutgoingChannel::send(OutgoingFrame frame) {
  std::lock_guard lock(progress_mutex_);
  if (progress_.ended) return std::unexpected(Refusal::closed);
  if (withdrawn(frame)) return std::unexpected(Refusal::withdrawn);
  // Room alone is not enough while others wait: taking it here would overtake the line.
  if (!waiters_.empty() || !has_room()) return std::unexpected(Refusal::full);
  return queue(std::move(frame));
}

// Skips the bound and the line, but an ended writer or a withdrawn owner still refuses the frame.
OutgoingChannel::Sent OutgoingChannel::send_always(OutgoingFrame frame) {
  std::lock_guard lock(progress_mutex_);
  if (progress_.ended) return std::unexpected(Refusal::closed);
  return queue(std::move(frame));
}

std::size_t OutgoingChannel::withdraw(const FrameOwner& owner) {
  std::vector<Waiter> ready;
  std::size_t count = 0;
  {
    std::lock_guard lock(progress_mutex_);
    if (owner.withdrawn()) return 0;
    // Frames of the owner queued later than any it has now are refused.
    std::uint64_t first = progress_.queued + 1;
    // A frame taken back stays in the queue as an empty one, so it keeps its number and its slot
    // in the frame bound until the writer reports it. With its text gone, mark_written does not
    // subtract its bytes a second time.
    frames_.for_each_queued([&](OutgoingFrame& frame) {
      if (frame.owner.get() != &owner || !frame.withdrawable || frame.kind != OutgoingFrame::Kind::text) return;
      first = std::min(first, frame.number);
      progress_.queued_bytes -= std::min(progress_.queued_bytes, frame.text.size());
      frame.kind = OutgoingFrame::Kind::withdrawn;
      std::string().swap(frame.text);
      frame.owner.reset();
      ++count;
    });
    // Stored before the line is run again below, under the mutex that queue's check also runs
    // under, so no frame of the owner slips in between.
    owner.first_.store(first);
    for (auto it = waiters_.begin(); it != waiters_.end();) {
      if (it->frame->owner.get() != &owner) {
        ++it;
        continue;
      }
      *it->result = std::unexpected(Refusal::withdrawn);
      ready.push_back(std::move(*it));
      it = waiters_.erase(it);
    }
    // The text taken back, and the line's head, may let others in.
    auto admitted = let_waiters_in();
    std::ranges::move(admitted, std::back_inserter(ready));
  }
  resume(std::move(ready));
  tell_watchers();
  return count;
}

asio::awaitable<OutgoingChannel::Sent> OutgoingChannel::send_when_room(OutgoingFrame frame) {
  {
    // The lock ends with this block: it must not be held while the coroutine is suspended.
    std::lock_guard lock(progress_mutex_);
    if (progress_.ended) co_return std::unexpected(Refusal::closed);
    // A withdrawn owner's frame is refused where it would be queued or parked.
    if (waiters_.empty() && has_room()) co_return queue(std::move(frame));
  }
  asio::any_io_executor executor = co_await asio::this_coro::executor;
  Sent result = std::unexpected(Refusal::closed);
  // The initiation holds nothing that owns memory: GCC 12 destroys it twice.
  auto wait = asio::async_initiate<const asio::use_awaitable_t<>, void()>(
      [this, &frame, &result, &executor](auto handler) {
        // The handler can only be moved; the shared pointer makes the lambda around it copyable.
        auto held = std::make_shared<decltype(handler)>(std::move(handler));
        // The waiter points at this coroutine's own frame and result, which stay in place while it
        // is suspended. Whoever settles the waiter writes the result first and resumes it after.
        park(Waiter{&frame, &result, executor, [held] { std::move (*held)(); }});
      },
      asio::use_awaitable);
  co_await std::move(wait);
  co_return result;
}

void OutgoingChannel::park(Waiter waiter) {
  std::vector<Waiter> ready;
  {
    std::lock_guard lock(progress_mutex_);
    // Its owner may have withdrawn, room may have come or the writer gone,
    // since the sender looked.
    if (withdrawn(*waiter.frame)) {
      *waiter.result = std::unexpected(Refusal::withdrawn);
      ready.push_back(std::move(waiter));
    } else {
      waiters_.push_back(std::move(waiter));
      // Run from the head, so the newcomer stays behind earlier waiters yet goes in at once if
      // room has come meanwhile.
      ready = let_waiters_in();
    }
  }
  resume(std::move(ready));
}

// The caller holds progress_mutex_ and hands the returned waiters to resume after releasing it.
// Once the writer has ended, the whole line is emptied with closed, whatever the room.
std::vector<OutgoingChannel::Waiter> OutgoingChannel::let_waiters_in() {
  std::vector<Waiter> ready;
  while (!waiters_.empty() && (progress_.ended || has_room())) {
    Waiter waiter = std::move(waiters_.front());
    waiters_.pop_front();
    *waiter.result = progress_.ended ? Sent(std::unexpected(Refusal::closed)) : queue(std::move(*waiter.frame));
    ready.push_back(std::move(waiter));
  }
  return ready;
}

void OutgoingChannel::resume(std::vector<Waiter> waiters) {
  // Each goes on on its own executor, never on the thread that made room.
  for (auto& waiter : waiters) asio::post(waiter.executor, std::move(waiter.resume));
}

void OutgoingChannel::send_close() {
  // The connection is told even when the writer has gone (a failed send):
  // the read may still hold the link, and only the close limit ends it.
  std::function<void()> listener;
  {
    std::lock_guard lock(progress_mutex_);
    if (!progress_.ended) (void)queue(OutgoingFrame{OutgoingFrame::Kind::close, {}});
    listener = close_listener_;
  }
  if (listener) listener();
}

void OutgoingChannel::set_close_listener(std::function<void()> listener) {
  std::lock_guard lock(progress_mutex_);
  close_listener_ = std::move(listener);
}

void OutgoingChannel::close_receiving() {
  std::vector<Waiter> refused;
  {
    std::lock_guard lock(progress_mutex_);
    frames_.close_receiving();
    // Set before the line is run, which then refuses the waiters instead of leaving them to wait
    // for room.
    progress_.ended = true;
    progress_.queued_bytes = 0;
    refused = let_waiters_in();
  }
  resume(std::move(refused));
  tell_watchers();
}

void OutgoingChannel::mark_written(const OutgoingFrame& frame) {
  std::vector<Waiter> ready;
  {
    std::lock_guard lock(progress_mutex_);
    ++progress_.written;
    // close_receiving may have set the count to 0 while the writer still held this frame; without
    // the clamp the unsigned count would wrap.
    progress_.queued_bytes -= std::min(progress_.queued_bytes, frame.text.size());
    ready = let_waiters_in();
  }
  resume(std::move(ready));
  tell_watchers();
}

OutgoingChannel::Progress OutgoingChannel::progress() const {
  std::lock_guard lock(progress_mutex_);
  Progress now = progress_;
  // The same conditions as in send, so this tells whether a sender that cannot wait would get in
  // now.
  now.room = !progress_.ended && waiters_.empty() && has_room();
  return now;
}

std::size_t OutgoingChannel::most_frames_held() const {
  std::lock_guard lock(progress_mutex_);
  return most_frames_;
}

std::size_t OutgoingChannel::most_bytes_held() const {
  std::lock_guard lock(progress_mutex_);
  return most_bytes_;
}

std::size_t OutgoingChannel::unacknowledged_bytes() const {
  std::function<std::size_t()> probe;
  {
    std::lock_guard lock(progress_mutex_);
    if (progress_.ended) return 0;
    probe = unacknowledged_probe_;
  }
  return probe ? probe() : 0;
}

void OutgoingChannel::set_unacknowledged_probe(std::function<std::size_t()> probe) {
  std::lock_guard lock(progress_mutex_);
  unacknowledged_probe_ = std::move(probe);
}

OutgoingChannel::Watching OutgoingChannel::watch(std::function<void()> listener) {
  auto held = std::make_shared<std::function<void()>>(std::move(listener));
  std::list<std::shared_ptr<std::function<void()>>>::iterator at;
  {
    std::lock_guard lock(progress_mutex_);
    at = watchers_.insert(watchers_.end(), held);
  }
  // The handle's deleter removes the entry through its list iterator, which stays valid as other
  // watchers come and go. It uses the channel and takes the mutex, so the handle must go before
  // the channel does, and not while the mutex is held.
  return std::shared_ptr<void>(held.get(), [this, at, held](void*) {
    std::lock_guard lock(progress_mutex_);
    watchers_.erase(at);
  });
}

void OutgoingChannel::tell_watchers() {
  std::vector<std::shared_ptr<std::function<void()>>> listeners;
  {
    std::lock_guard lock(progress_mutex_);
    // Shared copies keep a listener alive through its call even if its handle is dropped
    // meanwhile.
    listeners.assign(watchers_.begin(), watchers_.end());
  }
  for (const auto& listener : listeners) (*listener)();
}

}  // namespace plx::plugin_exe_interface
