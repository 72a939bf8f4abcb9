/*
 * Turns messages into frame text, queues that text on a link's outgoing channel and reports each
 * failure as a ClientError. A message is first written as JSON, then checked against kFrameLimit,
 * wrapped as an OutgoingFrame and handed to the channel, whose refusal is translated back into an
 * error. The sends that never wait meet in queue_now, the waiting ones in async_queue_frame_text,
 * so both apply the same size check and the same error texts. Nothing here keeps state: order,
 * bound and frame numbers belong to the channel.
 */
#include "plx/plugin_exe_interface/host_client.hpp"

#include <exception>
#include <optional>

#include <fmt/format.h>

#include "plx/common/codec.hpp"
#include "plx/common/payload/plugin.hpp"

namespace plx::plugin_exe_interface {

namespace {

std::string_view kind_prefix(ClientError::Kind kind) {
  switch (kind) {
    case ClientError::Kind::WebSocket: return "WebSocket error: ";
    case ClientError::Kind::Connection: return "Connection error: ";
    case ClientError::Kind::Message: return "Message error: ";
    case ClientError::Kind::Io: return "IO error: ";
    case ClientError::Kind::Json: return "JSON error: ";
    case ClientError::Kind::Other: return "Other error: ";
  }
  // Reached only by a value outside the enumerators; without a default case, a compiler that
  // checks enum switches can point out a kind added without a prefix.
  return "Other error: ";
}

std::string_view kind_name(ClientError::Kind kind) {
  switch (kind) {
    case ClientError::Kind::WebSocket: return "WebSocket";
    case ClientError::Kind::Connection: return "Connection";
    case ClientError::Kind::Message: return "Message";
    case ClientError::Kind::Io: return "Io";
    case ClientError::Kind::Json: return "Json";
    case ClientError::Kind::Other: return "Other";
  }
  return "Other";
}

}  // namespace

std::string ClientError::text() const { return std::string(kind_prefix(kind)) + detail; }

// The `:?` format quotes and escapes the detail, so kind WebSocket with detail channel full reads
// WebSocket("channel full").
std::string ClientError::debug_text() const { return fmt::format("{}({:?})", kind_name(kind), detail); }

std::expected<std::string, ClientError> write_frame_text(const common::Message& message) {
  std::string text;
  text.reserve(128);
  // An exception from the writer becomes a Json error here, so senders see a value to check and
  // the half-written text is dropped.
  try {
    common::write_message_json(message, text);
  } catch (const std::exception& e) {
    return std::unexpected(ClientError::json(e.what()));
  }
  return text;
}

namespace {

std::optional<ClientError> too_large(const std::string& text) {
  // The limit itself still passes: 16777216 bytes go, 16777217 are refused. It counts bytes of
  // text, not characters.
  if (text.size() <= kFrameLimit) return std::nullopt;
  return ClientError::message(fmt::format("frame too large ({} bytes, the link takes {})", text.size(), kFrameLimit));
}

ClientError refusal_error(OutgoingChannel::Refusal refusal) {
  switch (refusal) {
    case OutgoingChannel::Refusal::full: return ClientError::web_socket("channel full");
    case OutgoingChannel::Refusal::withdrawn: return ClientError::web_socket("frame withdrawn");
    // Leaves the switch for the return below, which also answers for a value outside the
    // enumerators.
    case OutgoingChannel::Refusal::closed: break;
  }
  return ClientError::web_socket("channel closed");
}

OutgoingFrame text_frame(std::string text, FrameTag tag) {
  // Filled by position, so the order must follow OutgoingFrame's members; `number` stays 0 until
  // the channel queues the frame.
  return OutgoingFrame{OutgoingFrame::Kind::text, std::move(text), std::move(tag.owner), tag.withdrawable};
}

// Queues the frame now, within the channel's bound or (`past_bound`) whatever it.
std::expected<std::uint64_t, ClientError> queue_now(const HostClient& client, std::string text, FrameTag tag,
                                                    bool past_bound) {
  // Checked before the channel is touched, so an oversized text takes neither room nor a number,
  // also when `past_bound` is set.
  if (auto refused = too_large(text)) return std::unexpected(std::move(*refused));
  auto frame = text_frame(std::move(text), std::move(tag));
  const auto number = past_bound ? client.outgoing().send_always(std::move(frame))
                                 : client.outgoing().send(std::move(frame));
  // The text has been moved into the frame by now: a caller that wants to try again must have kept
  // a copy.
  if (!number) return std::unexpected(refusal_error(number.error()));
  return *number;
}

}  // namespace

std::expected<std::uint64_t, ClientError> queue_frame_text(const HostClient& client, std::string text, FrameTag tag) {
  return queue_now(client, std::move(text), std::move(tag), false);
}

ClientResult send_frame_text(const HostClient& client, std::string text) {
  auto queued = queue_frame_text(client, std::move(text));
  if (!queued) return std::unexpected(std::move(queued.error()));
  return {};
}

ClientResult send_message(const HostClient& client, common::Message message) {
  auto text = write_frame_text(message);
  if (!text) return std::unexpected(std::move(text.error()));
  return send_frame_text(client, std::move(*text));
}

asio::awaitable<std::expected<std::uint64_t, ClientError>> async_queue_frame_text(std::shared_ptr<HostClient> client,
                                                                                 std::string text, FrameTag tag) {
  // The parameters are taken by value and so live in the coroutine while it waits; a reference
  // could dangle. Nothing runs, not even this check, until the result is awaited.
  if (auto refused = too_large(text)) co_return std::unexpected(std::move(*refused));
  // Named first and then moved into co_await, since GCC 12 can destroy a temporary of that
  // expression twice.
  auto sending = client->outgoing().send_when_room(text_frame(std::move(text), std::move(tag)));
  const auto number = co_await std::move(sending);
  if (!number) co_return std::unexpected(refusal_error(number.error()));
  co_return *number;
}

asio::awaitable<ClientResult> async_send_frame_text(std::shared_ptr<HostClient> client, std::string text) {
  auto sending = async_queue_frame_text(std::move(client), std::move(text), {});
  auto queued = co_await std::move(sending);
  if (!queued) co_return std::unexpected(std::move(queued.error()));
  co_return ClientResult{};
}

ClientResult send_message_always(const HostClient& client, common::Message message) {
  auto text = write_frame_text(message);
  if (!text) return std::unexpected(std::move(text.error()));
  // `true` lifts only the channel's bound.
  auto queued = queue_now(client, std::move(*text), {}, true);
  if (!queued) return std::unexpected(std::move(queued.error()));
  return {};
}

asio::awaitable<ClientResult> async_send_message(std::shared_ptr<HostClient> client, common::Message message) {
  // Written before the wait, so a message that cannot become JSON fails without standing in line.
  auto text = write_frame_text(message);
  if (!text) co_return std::unexpected(std::move(text.error()));
  auto sending = async_send_frame_text(std::move(client), std::move(*text));
  co_return co_await std::move(sending);
}

void send_close_frame(const HostClient& client) { client.outgoing().send_close(); }

std::expected<common::Message, ClientError> build_plugin_hello(std::string_view plugin_id, std::string_view name,
                                                               const std::vector<std::string>& roles) {
  common::PluginHelloPayload hello;
  hello.name = std::string(name);
  hello.plugin_id = std::string(plugin_id);
  hello.role = roles;
  hello.api_version = "v2";
  hello.message_schema_version = 1;
  auto payload = common::to_json_value(hello);
  if (!payload) return std::unexpected(ClientError::json(payload.error().text));
  // The source carries the same id as the payload, both taken from `plugin_id`.
  return common::Message::new_(common::MessageType::PluginHello,
                               common::Source::plugin(common::PluginId(std::string(plugin_id))),
                               common::Destination::core(), std::move(*payload));
}

}  // namespace plx::plugin_exe_interface
