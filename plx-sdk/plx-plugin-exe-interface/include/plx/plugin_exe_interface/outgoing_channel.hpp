#pragma once
// The link's outgoing queue: the frames for the one writer, in the order they
// were queued, and how far the writer has got with them.
//
// Sending never waits. A sender that keeps a schedule (a replay) can still see
// how much the queue holds and when the writer has put what it queued on the
// socket, and wait for that instead of piling frames up in memory: it asks to
// be told when the writer moves on (`watch`) and looks at `progress`.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "plx/plugin_exe_interface/channel.hpp"

namespace plx::plugin_exe_interface {

// What the writer puts on the socket: a text frame, or a close frame without
// status code or reason.
struct OutgoingFrame {
  enum class Kind { text, close };
  Kind kind = Kind::text;
  std::string text;
};

class OutgoingChannel {
 public:
  struct Progress {
    std::uint64_t queued = 0;        // frames queued since the channel was made
    std::uint64_t written = 0;       // of those, the ones the writer has written
    std::size_t queued_bytes = 0;    // text bytes queued and not yet written
    bool ended = false;              // the writer has gone: nothing more is written
  };
  // Dropping it ends the watch.
  using Watching = std::shared_ptr<void>;

  // The frame's number (1 for the first frame queued), or nothing when the
  // writer has gone and the frame is dropped.
  std::optional<std::uint64_t> send(OutgoingFrame frame);
  // Queues a close frame and tells the connection at once (its close limit
  // starts), also when the writer has gone and the frame is dropped.
  void send_close();
  void set_close_listener(std::function<void()> listener);
  // No more frames will come; the writer writes what is queued, then ends.
  void close_sending() { frames_.close_sending(); }
  // The writer has gone: later sends fail, what is queued is dropped, watchers are told.
  void close_receiving();
  bool receiving_closed() const { return frames_.receiving_closed(); }
  // The next frame for the writer, or nothing at the end.
  asio::awaitable<std::optional<OutgoingFrame>> receive() { return frames_.receive(); }

  // The writer has put the oldest frame it took on the socket.
  void mark_written(const OutgoingFrame& frame);

  Progress progress() const;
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
  void tell_watchers();

  Channel<OutgoingFrame> frames_;
  // Taken before the frame channel's own lock, never after it.
  mutable std::mutex progress_mutex_;
  Progress progress_;
  std::list<std::shared_ptr<std::function<void()>>> watchers_;
  std::function<std::size_t()> unacknowledged_probe_;
  std::function<void()> close_listener_;
};

}  // namespace plx::plugin_exe_interface
