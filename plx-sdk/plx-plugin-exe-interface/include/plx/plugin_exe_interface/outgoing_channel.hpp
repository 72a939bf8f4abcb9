#pragma once
// The link's outgoing queue: the frames for the one writer, in the order they
// were queued, and how far the writer has got with them.
//
// The queue is bounded, whatever the host reads: it takes a text frame while
// it holds fewer than its frames and less than its bytes of frame text not yet
// written (so one frame of any size still goes once the rest are written, and
// passes the byte bound by at most itself). A sender that can wait (a handler
// of the host's messages, the greeting, a replay, a page command) awaits
// `send_when_room`: past the bound it waits in line, first come first in,
// until the writer has made room, so a handler keeps its room in the session
// and the read, and then TCP, hold the host back. A sender that cannot wait
// (the log forwarding, on the thread that logs) calls `send`, which fails at
// once as `full`, also while others wait in line. The user's close frame
// always goes in.
//
// A sender that keeps a schedule (a replay) can also see how much the queue
// holds and when the writer has put what it queued on the socket, and wait for
// that: it asks to be told when the writer moves on (`watch`) and looks at
// `progress`.
//
// A sender whose frames may stop being wanted (a replay that is stopped) marks
// them with its `FrameOwner`; `withdraw` then takes back at once those the
// writer has not begun, refuses the owner's senders waiting in line and every
// later frame of it. What the stop itself must send goes in with `send_always`,
// whatever the bound, as the close frame does: it is the sender's own and
// bounded, and must neither wait behind the frames it replaces nor be dropped.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "plx/plugin_exe_interface/channel.hpp"

namespace plx::plugin_exe_interface {

// The queue's bound: frames, and bytes of their text. The bytes are the
// replay's window (it waits before each event while the queue holds them),
// and a megabyte frame of it is seconds on a slow link; the frames hold the
// host's small answers, a few hundred bytes each, to about a megabyte.
inline constexpr std::size_t kOutgoingFrames = 4096;
inline constexpr std::size_t kOutgoingBytes = std::size_t{64} * 1024 * 1024;

// The mark of one sender's frames (see withdraw). Once withdrawn, a frame of
// it numbered `taken_back_from()` or later never reaches the socket, unless it
// was queued as one to keep (a removal the stop would otherwise miss).
class FrameOwner {
 public:
  static constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
  bool withdrawn() const noexcept { return first_.load() != kNone; }
  // Whether the withdrawable frame numbered `number` was taken back (or refused).
  bool taken_back(std::uint64_t number) const noexcept { return number >= first_.load(); }

 private:
  friend class OutgoingChannel;
  mutable std::atomic<std::uint64_t> first_{kNone};  // set once, by the channel
};

// What the writer puts on the socket: a text frame, or a close frame without
// status code or reason. A withdrawn frame keeps its place, empty, and the
// writer passes over it, so the frames' numbers stay in queue order.
struct OutgoingFrame {
  enum class Kind { text, close, withdrawn };
  Kind kind = Kind::text;
  std::string text;
  std::shared_ptr<const FrameOwner> owner{};
  bool withdrawable = true;  // false: the owner's frame goes even after withdraw
  std::uint64_t number = 0;  // set as it is queued
};

class OutgoingChannel {
 public:
  struct Progress {
    std::uint64_t queued = 0;        // frames queued since the channel was made
    std::uint64_t written = 0;       // of those, the ones the writer has written
    std::size_t queued_bytes = 0;    // text bytes queued and not yet written
    bool ended = false;              // the writer has gone: nothing more is written
    bool room = true;                // a text frame sent now goes in without waiting
  };
  enum class Refusal {
    full,       // at the bound (only `send`); nothing was queued
    closed,     // the writer has gone; the frame is dropped
    withdrawn,  // its owner has withdrawn its frames; the frame is dropped
  };
  // The frame's number (1 for the first frame queued), or why it was not queued.
  using Sent = std::expected<std::uint64_t, Refusal>;
  // Dropping it ends the watch.
  using Watching = std::shared_ptr<void>;

  explicit OutgoingChannel(std::size_t frame_bound = kOutgoingFrames, std::size_t byte_bound = kOutgoingBytes);
  OutgoingChannel(const OutgoingChannel&) = delete;
  OutgoingChannel& operator=(const OutgoingChannel&) = delete;

  // Queues the frame unless the queue is at its bound or others wait for room.
  Sent send(OutgoingFrame frame);
  // Queues the frame once there is room and every sender that waited before
  // has queued its own; `closed` when the writer goes meanwhile.
  asio::awaitable<Sent> send_when_room(OutgoingFrame frame);
  // Queues the frame whatever the bound (only the end refuses it): for a
  // sender's own bounded answers to a stop.
  Sent send_always(OutgoingFrame frame);
  // Takes back every withdrawable frame of the owner that the writer has not
  // begun, refuses its senders waiting in line and, from now on, every frame
  // of it. Once per owner; the frames taken back.
  std::size_t withdraw(const FrameOwner& owner);
  // Queues a close frame, whatever the bound, and tells the connection at once
  // (its close limit starts), also when the writer has gone and the frame is dropped.
  void send_close();
  void set_close_listener(std::function<void()> listener);
  // No more frames will come; the writer writes what is queued, then ends.
  void close_sending() { frames_.close_sending(); }
  // The writer has gone: later sends fail, what is queued is dropped, the
  // senders waiting for room and the watchers are told.
  void close_receiving();
  bool receiving_closed() const { return frames_.receiving_closed(); }
  // The next frame for the writer, or nothing at the end.
  asio::awaitable<std::optional<OutgoingFrame>> receive() { return frames_.receive(); }

  // The writer has put the oldest frame it took on the socket, or passed over
  // it as withdrawn.
  void mark_written(const OutgoingFrame& frame);

  Progress progress() const;
  // The most frames, and text bytes, the queue has held at once.
  std::size_t most_frames_held() const;
  std::size_t most_bytes_held() const;
  // Of what the writer wrote, the bytes the host has not yet taken off the
  // connection: what it wrote is on its way, not yet there.
  std::size_t unacknowledged_bytes() const;
  void set_unacknowledged_probe(std::function<std::size_t()> probe);
  // Calls `listener` after every frame written and when the writer ends, on
  // the writer's thread and outside the channel's locks, until the returned
  // handle is dropped (a call already under way may still come once). The
  // handle must not outlive the channel; a watcher holds the client that owns it.
  [[nodiscard]] Watching watch(std::function<void()> listener);

 private:
  // A sender parked in `send_when_room`: its frame and result live in its
  // coroutine, which stays suspended until `resume` has been posted.
  struct Waiter {
    OutgoingFrame* frame;
    Sent* result;
    asio::any_io_executor executor;
    std::function<void()> resume;
  };

  bool has_room() const;  // under progress_mutex_
  static bool withdrawn(const OutgoingFrame& frame);
  Sent queue(OutgoingFrame frame);  // under progress_mutex_
  void park(Waiter waiter);
  // Queues the frames of the waiters at the head of the line while there is
  // room (all of them, refused, once the writer has gone), under progress_mutex_;
  // the waiters to resume.
  std::vector<Waiter> let_waiters_in();
  static void resume(std::vector<Waiter> waiters);
  void tell_watchers();

  const std::size_t frame_bound_;
  const std::size_t byte_bound_;
  Channel<OutgoingFrame> frames_;
  // Taken before the frame channel's own lock, never after it.
  mutable std::mutex progress_mutex_;
  Progress progress_;
  std::size_t most_frames_ = 0;
  std::size_t most_bytes_ = 0;
  std::deque<Waiter> waiters_;
  std::list<std::shared_ptr<std::function<void()>>> watchers_;
  std::function<std::size_t()> unacknowledged_probe_;
  std::function<void()> close_listener_;
};

}  // namespace plx::plugin_exe_interface
