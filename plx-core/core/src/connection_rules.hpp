// What the connection, site and browser handlers share: the messages the core
// makes itself, payload reads that log their failure, and the rule that a
// plugin may report only on the connections it serves.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <plx/common/message.hpp>
#include <plx/logging/log.hpp>

#include "core_internal.hpp"
#include "plx/core/core_actor.hpp"

namespace plx::core::detail {

// A message from the core without request id.
inline common::Message core_notice(common::MessageType type, common::Destination dst, nlohmann::json payload) {
  return common::Message::notify(type, common::Source::core(), std::move(dst), std::move(payload));
}

// A message the page callback receives: from the core to the core.
inline common::Message page_notice(common::MessageType type, nlohmann::json payload) {
  return core_notice(type, common::Destination::core(), std::move(payload));
}

// The payload, or nothing after the error "Failed to parse message payload".
template <class Payload>
std::optional<Payload> read_or_log(const common::Message& message) {
  auto p = read_payload<Payload>(message.payload);
  if (!p) {
    PLX_ERROR(kTarget, "Failed to parse message payload", plx::log::field("error", p.error()),
              plx::log::field("message_type", common::message_type_name(message.message_type)));
    return std::nullopt;
  }
  return std::move(*p);
}

// The connection's plugin id when a report about it must be ignored: the core
// holds the connection, the connection has a plugin, and the message comes
// from another plugin. Reports from the core, from the connection's own
// plugin, about a connection without plugin or about an unknown id pass.
inline std::optional<std::string> stale_reporter(CoreActor& core, const common::Message& message,
                                                 const common::Uuid& connection_id) {
  const auto* src = message.src.plugin_id();
  if (src == nullptr) return std::nullopt;
  const auto* c = core.connection_manager().get(connection_id);
  if (c == nullptr || !c->plugin_id || *c->plugin_id == src->value) return std::nullopt;
  return c->plugin_id;
}

// Applies the rule and logs an ignored report as "Ignore stale <what> from
// non-current plugin"; true when the report may be applied.
inline bool from_current_plugin(CoreActor& core, const common::Message& message,
                                const common::Uuid& connection_id, std::string_view what) {
  auto current = stale_reporter(core, message, connection_id);
  if (!current) return true;
  PLX_WARN(kTarget, "Ignore stale {} from non-current plugin", what,
           plx::log::field("connection_id", connection_id.to_string()),
           plx::log::field("source_plugin_id", plugin_src(message)), plx::log::field("current_plugin_id", *current));
  return false;
}

}  // namespace plx::core::detail
