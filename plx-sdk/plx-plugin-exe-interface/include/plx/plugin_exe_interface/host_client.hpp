#pragma once
// The handle of one live link to the host, and the sending side of it.
//
// Every message leaves as compact JSON text in one WebSocket text frame on the
// link's outgoing channel; one writer task puts the frames on the socket in
// the order they were queued. The channel is bounded (see OutgoingChannel):
// the async_ sends wait for room, the others never wait and fail with "channel
// full" at the bound. Neither takes a lock of the caller's, so sending is safe
// from any thread, also from inside other locks and from the log-forwarding path.

#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "plx/common/message.hpp"
#include "plx/common/received_message.hpp"
#include "plx/common/uuid.hpp"
#include "plx/plugin_exe_interface/channel.hpp"
#include "plx/plugin_exe_interface/client_error.hpp"
#include "plx/plugin_exe_interface/outgoing_channel.hpp"

namespace plx::plugin_exe_interface {

// Received messages keep their payload as text: the link's reader checks it
// and leaves the parsing to the handlers, which run side by side.
using IncomingChannel = Channel<common::ReceivedMessage>;

// One link: its outgoing channel, its incoming channel (taken once by the link
// session) and the plugin id the recorder greets with on this link. Shared by
// reference count; when the last holder lets go, the outgoing channel has no
// sender left and the writer ends after what is queued.
class HostClient {
 public:
  HostClient(std::shared_ptr<OutgoingChannel> outgoing, std::shared_ptr<IncomingChannel> incoming,
             common::Uuid plugin_id)
      : outgoing_(std::move(outgoing)), incoming_(std::move(incoming)), plugin_id_(plugin_id) {}
  ~HostClient() {
    outgoing_->close_sending();
    // Nobody takes what the link reads any more: its read must not wait for room.
    if (incoming_) incoming_->close_receiving();
  }
  HostClient(const HostClient&) = delete;
  HostClient& operator=(const HostClient&) = delete;

  const common::Uuid& plugin_id() const noexcept { return plugin_id_; }
  OutgoingChannel& outgoing() const noexcept { return *outgoing_; }
  // For one that must reach the channel after the client has gone (a
  // withdraw); it keeps no writer going.
  std::weak_ptr<OutgoingChannel> outgoing_channel() const { return outgoing_; }
  // The incoming channel; null once it was taken.
  std::shared_ptr<IncomingChannel> take_incoming() {
    std::lock_guard lock(incoming_mutex_);
    return std::move(incoming_);
  }

 private:
  std::shared_ptr<OutgoingChannel> outgoing_;
  std::mutex incoming_mutex_;
  std::shared_ptr<IncomingChannel> incoming_;
  common::Uuid plugin_id_;
};

using ClientResult = std::expected<void, ClientError>;

// The longest text frame the link sends. The host's WebSocket reader takes
// messages of up to 16 MiB (the common client default) and closes the link on
// a longer one, which loses that frame and every frame queued behind it.
inline constexpr std::size_t kFrameLimit = std::size_t{16} * 1024 * 1024;

// A frame's owner, and whether the owner's withdraw takes it back (see
// OutgoingChannel).
struct FrameTag {
  std::shared_ptr<const FrameOwner> owner;
  bool withdrawable = true;
};

// Queues the message as one text frame. Json when it cannot be written,
// Message "frame too large" when its text is longer than kFrameLimit, WebSocket
// "channel full" when the channel is at its bound and "channel closed" when the
// writer has ended (the message is lost either way).
ClientResult send_message(const HostClient& client, common::Message message);
// The two steps of send_message, for a sender that measures its frames: the
// message's text exactly as its frame carries it, and the queueing of that text.
std::expected<std::string, ClientError> write_frame_text(const common::Message& message);
ClientResult send_frame_text(const HostClient& client, std::string text);
// send_frame_text that answers the frame's number in the outgoing channel
// (compare with its progress().written).
std::expected<std::uint64_t, ClientError> queue_frame_text(const HostClient& client, std::string text,
                                                          FrameTag tag = {});
// The sends of a sender that can wait: past the channel's bound they wait in
// line for room, and fail as the others do but never as "channel full". The
// client is held until the message is queued.
asio::awaitable<ClientResult> async_send_message(std::shared_ptr<HostClient> client, common::Message message);
asio::awaitable<ClientResult> async_send_frame_text(std::shared_ptr<HostClient> client, std::string text);
// async_send_frame_text for a sender that marks its frames: the frame's
// number in the outgoing channel; once its owner has withdrawn, WebSocket
// "frame withdrawn", also for one waiting in line.
asio::awaitable<std::expected<std::uint64_t, ClientError>> async_queue_frame_text(std::shared_ptr<HostClient> client,
                                                                                 std::string text, FrameTag tag);
// Queues the message whatever the channel's bound: a sender's own bounded
// answers to a stop (see OutgoingChannel::send_always). Fails as send_message
// does, but never as "channel full".
ClientResult send_message_always(const HostClient& client, common::Message message);
// Queues a close frame and starts the connection's close limit: at the limit
// the connection ends, whatever still waits ahead of the close frame. A closed
// channel is ignored.
void send_close_frame(const HostClient& client);

// The plugin-hello request: api_version "v2", message_schema_version 1 and the
// three optional keys as null.
std::expected<common::Message, ClientError> build_plugin_hello(std::string_view plugin_id, std::string_view name,
                                                               const std::vector<std::string>& roles);

}  // namespace plx::plugin_exe_interface
