#pragma once
// An envelope as it arrives from a peer, its payload kept as the text it came
// in: the receiving side checks that the payload is well-formed JSON (within
// the reader's nesting limit, so it refuses what a full read refuses) without
// building it into a tree, and whoever handles the message parses it where it
// has the time. A busy link then spends its single reading thread on the
// envelope alone.
//
// Reading follows the envelope's rules exactly (see message.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "plx/common/codec.hpp"
#include "plx/common/endpoint.hpp"
#include "plx/common/message.hpp"
#include "plx/common/message_type.hpp"
#include "plx/common/uuid.hpp"

namespace plx::common {

// One JSON value's text as received, checked well-formed.
struct RawJson {
  std::string text;
  friend bool operator==(const RawJson&, const RawJson&) = default;
};

template <>
struct Codec<RawJson> {
  // Read from text only: a received envelope is never read from a value.
  static CodecStatus read(json::JsonReader& r, RawJson& out);
};

struct ReceivedMessage {
  MessageType message_type = MessageType::PluginHello;
  Source src;
  Destination dst;
  std::optional<Uuid> request_id;
  std::int64_t timestamp = 0;
  RawJson payload;

  friend bool operator==(const ReceivedMessage&, const ReceivedMessage&) = default;

  static constexpr std::string_view json_name = "Message";
  static constexpr auto json_fields = envelope_fields<ReceivedMessage>();
};

CodecResult<ReceivedMessage> read_received_message_json(std::string_view text);

// The envelope with its payload parsed into a value, as read_message_json gives it.
CodecResult<Message> parse_received_payload(ReceivedMessage received);
// The message as it would arrive: its payload written as compact text.
ReceivedMessage as_received(const Message& message);

}  // namespace plx::common
