#pragma once
// Log forwarding to the host: every record of a "plx::" target, at every
// level, becomes a log-entry message on the current link; while there is no
// link up to 200 records wait (the oldest go first) and are sent ahead of the
// first record logged once a link is there.
//
// While the link cannot send (a host that reads nothing, a link at its
// bound), the layer's records the link has not yet written hold at most
// kForwardedBytesLimit (or one record); a record past it, or one the link
// refuses, is dropped, and so is every later one until the link has written
// all it held of this layer's. Then the count goes to the host in a record of
// its own, once for the whole gap, and forwarding goes on.
//
// A record logged while a ForwardedAsFramesOf lives on its thread goes as a
// frame of that owner, and a withdraw takes it back with the owner's frames:
// a replay's record of a send goes, or does not, with that send.
//
// The layer never logs: a record it cannot send is dropped without a word,
// and a record raised while the layer itself runs on that thread is dropped,
// so forwarding never feeds itself.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "plx/common/payload/plugin.hpp"
#include "plx/logging/consumer.hpp"
#include "plx/scribola/app_state.hpp"

namespace plx::scribola {

inline constexpr std::string_view kRecorderVersion = "0.2.3";
inline constexpr std::size_t kLogBufferLimit = 200;
inline constexpr std::size_t kForwardedBytesLimit = std::size_t{1} << 20;

// Marks the records this thread logs while it lives (see above).
class ForwardedAsFramesOf {
 public:
  explicit ForwardedAsFramesOf(std::shared_ptr<const plugin_exe_interface::FrameOwner> owner);
  ~ForwardedAsFramesOf();
  ForwardedAsFramesOf(const ForwardedAsFramesOf&) = delete;
  ForwardedAsFramesOf& operator=(const ForwardedAsFramesOf&) = delete;

 private:
  std::shared_ptr<const plugin_exe_interface::FrameOwner> previous_;
};

class LogForwardLayer {
 public:
  explicit LogForwardLayer(std::shared_ptr<LogSenderCell> sender,
                           std::function<std::uint64_t()> wall_clock_ms = nullptr);

  // Forwards or buffers one event; events of targets not below "plx::" are ignored.
  void on_event(const plx::log::Event& event);

  std::size_t buffered() const;

 private:
  // A record queued on the link and not yet written: its frame's number and size.
  struct Unwritten {
    std::uint64_t number;
    std::size_t bytes;
  };
  // Forgets the records `client`'s writer has written, or all of another link's.
  void settle(const std::shared_ptr<HostClient>& client);
  // Queues the record unless the link holds too much of this layer's or
  // refuses it; false when it was not queued.
  bool forward(const HostClient& client, const common::LogEntryPayload& entry,
               const plugin_exe_interface::FrameTag& tag = {});
  // Forwards the record unless records are being dropped; counts it when it
  // is not forwarded, unless its owner has withdrawn its frames.
  void forward_or_count(const HostClient& client, const common::LogEntryPayload& entry,
                        const plugin_exe_interface::FrameTag& tag = {});

  std::shared_ptr<LogSenderCell> sender_;
  std::function<std::uint64_t()> wall_clock_ms_;
  mutable std::mutex buffer_mutex_;
  std::deque<common::LogEntryPayload> buffer_;
  // Under buffer_mutex_ too.
  std::weak_ptr<HostClient> unwritten_on_;
  std::deque<Unwritten> unwritten_;
  std::size_t unwritten_bytes_ = 0;
  std::uint64_t dropped_ = 0;
};

// Builds the log-entry message (source the client's plugin id, no request id,
// timestamp 0) and queues it; every failure is dropped.
void send_log_entry(const HostClient& client, const common::LogEntryPayload& entry);

// The process's one consumer: the console at its own level, and forwarding.
class RecorderLogConsumer final : public plx::log::Consumer {
 public:
  RecorderLogConsumer(std::shared_ptr<plx::log::Consumer> console, plx::log::Level console_level,
                      std::shared_ptr<LogForwardLayer> forward)
      : console_(std::move(console)), console_level_(console_level), forward_(std::move(forward)) {}
  void on_event(const plx::log::Event& event) override;

 private:
  std::shared_ptr<plx::log::Consumer> console_;
  plx::log::Level console_level_;
  std::shared_ptr<LogForwardLayer> forward_;
};

}  // namespace plx::scribola
