#pragma once
// stream-metadata: a partial update of what is known about the stream behind one
// connection. A present field replaces the value known so far, an absent one leaves it;
// "clear" true first drops everything known for the connection. Null reads as absent and
// absent fields are never written.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "plx/common/codec.hpp"
#include "plx/common/payload/payload_codec.hpp"

namespace plx::common {

struct StreamMetadataPayload {
  Uuid connection_id{};
  std::optional<std::string> title{};
  std::optional<std::string> broadcaster_name{};
  std::optional<std::uint64_t> viewer_count{};
  std::optional<std::uint64_t> total_viewer_count{};
  std::optional<std::int64_t> start_time{};  // Unix seconds
  std::optional<std::string> others{};       // free text, never interpreted
  std::optional<bool> clear{};

  friend bool operator==(const StreamMetadataPayload&, const StreamMetadataPayload&) = default;

  static constexpr std::string_view json_name = "StreamMetadataPayload";
  static constexpr auto json_fields = std::tuple{
      field("connection_id", &StreamMetadataPayload::connection_id),
      optional_field("title", &StreamMetadataPayload::title),
      optional_field("broadcaster_name", &StreamMetadataPayload::broadcaster_name),
      optional_field("viewer_count", &StreamMetadataPayload::viewer_count),
      optional_field("total_viewer_count", &StreamMetadataPayload::total_viewer_count),
      optional_field("start_time", &StreamMetadataPayload::start_time),
      optional_field("others", &StreamMetadataPayload::others),
      optional_field("clear", &StreamMetadataPayload::clear),
  };
};

}  // namespace plx::common
