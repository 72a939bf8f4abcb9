#pragma once
// The envelope of every plugin message.
//
// Text form: {"type":…,"src":…,"dst":…,"request_id":…,"timestamp":…,"payload":…}, always
// these six keys in this order, no whitespace, "request_id" null when absent. Reading
// accepts the keys in any order (unknown keys skipped, a known key twice is an error, the
// first missing of type, src, dst, timestamp, payload is named) or an array of the six
// values in that order; "type" is a wire name, or an object holding one wire name with a
// null value.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include <nlohmann/json.hpp>

#include "plx/common/codec.hpp"
#include "plx/common/endpoint.hpp"
#include "plx/common/message_type.hpp"
#include "plx/common/uuid.hpp"

namespace plx::common {

// The envelope's field table for any struct with its six members (the payload's type is
// the struct's own).
template <class Envelope>
constexpr auto envelope_fields() {
  return std::tuple{
      field<TextEnumCodec<MessageType, codec_detail::UnitSyntax::StringOrSingleKeyOnly>>(
          "type", &Envelope::message_type),
      field("src", &Envelope::src),
      field("dst", &Envelope::dst),
      field("request_id", &Envelope::request_id),  // null when absent
      field("timestamp", &Envelope::timestamp),
      field("payload", &Envelope::payload),
  };
}

struct Message {
  MessageType message_type = MessageType::PluginHello;
  Source src;
  Destination dst;
  std::optional<Uuid> request_id;
  std::int64_t timestamp = 0;  // Unix seconds, UTC
  nlohmann::json payload;

  // A request: a fresh random version-4 request id and the current time.
  static Message new_(MessageType type, Source src, Destination dst, nlohmann::json payload);
  // A notification or broadcast: no request id, the current time.
  static Message notify(MessageType type, Source src, Destination dst, nlohmann::json payload);
  // The answer to `received`: from its destination (the core when it went to the core or
  // to every plugin), to its source, with its request id (absent stays absent), now.
  static Message reply(const Message& received, MessageType type, nlohmann::json payload);

  friend bool operator==(const Message&, const Message&) = default;

  static constexpr std::string_view json_name = "Message";
  static constexpr auto json_fields = envelope_fields<Message>();
};

// The current UTC time in whole seconds since 1970.
std::int64_t unix_time_now() noexcept;

// Appends the envelope's text to `out`.
void write_message_json(const Message& message, std::string& out);
std::string write_message_json(const Message& message);
CodecResult<Message> read_message_json(std::string_view text);
CodecResult<Message> read_message_json(std::span<const std::byte> bytes);

// A payload kept apart from its envelope (one stored in a file), read with the nesting it
// has inside one: it reads exactly when an envelope around it does, so a message made of
// it reads back.
CodecResult<nlohmann::json> payload_value_from_text(std::string_view text);

}  // namespace plx::common
