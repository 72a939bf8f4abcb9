/*
 * Builds message envelopes and converts them to and from JSON text. notify fills in everything but
 * the request id, and new_ and reply build on it and then set that id, to a fresh UUID or to the
 * one received. The JSON functions hand the work to the Codec of Message.
 */
#include "plx/common/message.hpp"

#include <chrono>

#include "plx/common/json/value.hpp"

namespace plx::common {

// Whole seconds since the Unix epoch; the fraction is dropped.
std::int64_t unix_time_now() noexcept {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

Message Message::new_(MessageType type, Source src, Destination dst, nlohmann::json payload) {
  Message m = notify(type, std::move(src), std::move(dst), std::move(payload));
  m.request_id = Uuid::new_v4();
  return m;
}

Message Message::notify(MessageType type, Source src, Destination dst, nlohmann::json payload) {
  Message m;
  m.message_type = type;
  m.src = std::move(src);
  m.dst = std::move(dst);
  m.timestamp = unix_time_now();
  m.payload = std::move(payload);
  return m;
}

// Swaps the two ends of the received message and keeps its request id, so the sender can match the
// answer to its request. An end without a plugin id is taken to be the core.
Message Message::reply(const Message& received, MessageType type, nlohmann::json payload) {
  const PluginId* to_plugin = received.dst.plugin_id();
  Source from = to_plugin != nullptr ? Source::plugin(*to_plugin) : Source::core();
  const PluginId* sender = received.src.plugin_id();
  Destination to = sender != nullptr ? Destination::plugin(*sender) : Destination::core();
  Message m = notify(type, std::move(from), std::move(to), std::move(payload));
  m.request_id = received.request_id;
  return m;
}

void write_message_json(const Message& message, std::string& out) {
  // `out` gives up its buffer to the writer here and holds the text again only after take().
  json::JsonWriter writer(std::move(out));
  // Writing an envelope cannot fail: it holds no flattened field.
  (void)Codec<Message>::write(message, writer);
  out = std::move(writer).take();
}

std::string write_message_json(const Message& message) {
  std::string out;
  write_message_json(message, out);
  return out;
}

CodecResult<Message> read_message_json(std::string_view text) { return from_json_text<Message>(text); }

CodecResult<Message> read_message_json(std::span<const std::byte> bytes) { return from_json_bytes<Message>(bytes); }

CodecResult<nlohmann::json> payload_value_from_text(std::string_view text) {
  // The envelope object around a payload counts as one nesting level, though it is not part of
  // `text`.
  constexpr int kEnvelopeLevels = 1;
  return json_value_from_text(text, kEnvelopeLevels);
}

}  // namespace plx::common
