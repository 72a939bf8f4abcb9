/*
 * Lets an envelope be read while its payload stays raw JSON text, to be parsed later or not at
 * all. parse_received_payload turns the result into a full Message, and as_received goes the
 * opposite way.
 */
#include "plx/common/received_message.hpp"

namespace plx::common {

CodecStatus Codec<RawJson>::read(json::JsonReader& r, RawJson& out) {
  PLX_CODEC_TRY(r.peek());  // past the whitespace, so the text starts with the value
  const std::size_t start = r.offset();
  // Passes over the value without building it, still under the nesting limit. The two offsets then
  // cut out its exact text, inner spacing included.
  PLX_CODEC_TRY(r.skip_value(json::JsonReader::Depth::limited));
  out.text.assign(r.input().substr(start, r.offset() - start));
  return {};
}

CodecResult<ReceivedMessage> read_received_message_json(std::string_view text) {
  return from_json_text<ReceivedMessage>(text);
}

CodecResult<Message> parse_received_payload(ReceivedMessage received) {
  Message message;
  message.message_type = received.message_type;
  message.src = std::move(received.src);
  message.dst = std::move(received.dst);
  message.request_id = received.request_id;
  message.timestamp = received.timestamp;
  auto payload = from_json_text<nlohmann::json>(received.payload.text);
  // A payload that does not parse fails the whole conversion; no partly filled message is
  // returned.
  if (!payload) return std::unexpected(std::move(payload.error()));
  message.payload = std::move(*payload);
  return message;
}

ReceivedMessage as_received(const Message& message) {
  // Strings in the payload must be valid UTF-8, as dump() throws on others.
  return ReceivedMessage{message.message_type, message.src,       message.dst,
                         message.request_id,   message.timestamp, RawJson{message.payload.dump()}};
}

}  // namespace plx::common
