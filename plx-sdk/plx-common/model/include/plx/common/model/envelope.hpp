#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "plx/common/codec.hpp"
#include "plx/common/model/kind.hpp"
#include "plx/common/model/rich_text.hpp"
#include "plx/common/model/sender.hpp"
#include "plx/common/model/tag_first.hpp"

namespace plx::common {

// One entry of a comment batch.
struct ProviderMessage {
    std::string id;  // moderation and system kinds point at messages by it
    std::optional<std::string> platform_message_id;
    std::string service;
    std::string channel;
    ProviderSender sender;
    std::int64_t timestamp = 0;  // Unix seconds
    ProviderMessageKind kind;
    ProviderContent content;
    std::optional<std::string> reply_to;
    nlohmann::json metadata;  // the producer's own data, null included; never interpreted

    friend bool operator==(const ProviderMessage&, const ProviderMessage&) = default;

    static constexpr std::string_view json_name = "ProviderMessage";
    static constexpr auto json_fields = std::tuple{
        field("id", &ProviderMessage::id),
        optional_field("platform_message_id", &ProviderMessage::platform_message_id),
        field("service", &ProviderMessage::service),
        field("channel", &ProviderMessage::channel),
        field("sender", &ProviderMessage::sender),
        field("timestamp", &ProviderMessage::timestamp),
        field<TagFirstUnionCodec<ProviderMessageKind>>("kind", &ProviderMessage::kind),
        field<TagFirstUnionCodec<ProviderContent>>("content", &ProviderMessage::content),
        optional_field("reply_to", &ProviderMessage::reply_to),
        field("metadata", &ProviderMessage::metadata),
    };
};

// A comment batch: the provider messages one connection's site plugin
// delivered at once. Any bad message makes the whole batch unreadable.
struct PlxEnvelope {
    Uuid event_id;
    Uuid connection_id;
    std::vector<ProviderMessage> messages;
    std::int64_t received_at = 0;  // the producer's stamp; carried, never interpreted
    std::optional<std::string> raw_message;

    friend bool operator==(const PlxEnvelope&, const PlxEnvelope&) = default;

    static constexpr std::string_view json_name = "PlxEnvelope";
    static constexpr auto json_fields = std::tuple{
        field("event_id", &PlxEnvelope::event_id),
        field("connection_id", &PlxEnvelope::connection_id),
        field("messages", &PlxEnvelope::messages),
        field("received_at", &PlxEnvelope::received_at),
        optional_field("raw_message", &PlxEnvelope::raw_message),
    };
};

}  // namespace plx::common
