#pragma once
// Debug text forms for log records; never a wire format.
//
//   Message { message_type: PluginHello, src: Core, dst: Plugin { plugin_id: PluginId("p") },
//             request_id: Some(5f0c…), timestamp: 1700000000, payload: {…} }
//
// The payload is shown as compact JSON with every secret hidden: the value of a member
// whose key contains "password", "token", "secret" or "cookie" (in any case), and any
// list of cookies, is shown as "<redacted>".

#include <optional>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "plx/common/endpoint.hpp"
#include "plx/common/message.hpp"
#include "plx/common/message_type.hpp"
#include "plx/common/uuid.hpp"

namespace plx::common {

std::string debug_text(MessageType type);
std::string debug_text(const PluginId& id);
std::string debug_text(const BrowserId& id);
std::string debug_text(const Source& src);
std::string debug_text(const Destination& dst);
std::string debug_text(const std::optional<Uuid>& request_id);
std::string debug_text(const Message& message);
// The payload's form inside the debug text of a Message.
std::string redacted_payload_text(const nlohmann::json& payload);

}  // namespace plx::common

// fmt::format("{}", x) gives the debug text of the types above.
namespace plx::common {
template <class T>
struct DebugFormatter : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const T& v, Ctx& ctx) const {
    const std::string text = debug_text(v);
    return fmt::formatter<std::string_view>::format(text, ctx);
  }
};
}  // namespace plx::common

template <>
struct fmt::formatter<plx::common::MessageType> : plx::common::DebugFormatter<plx::common::MessageType> {};
template <>
struct fmt::formatter<plx::common::PluginId> : plx::common::DebugFormatter<plx::common::PluginId> {};
template <>
struct fmt::formatter<plx::common::BrowserId> : plx::common::DebugFormatter<plx::common::BrowserId> {};
template <>
struct fmt::formatter<plx::common::Source> : plx::common::DebugFormatter<plx::common::Source> {};
template <>
struct fmt::formatter<plx::common::Destination> : plx::common::DebugFormatter<plx::common::Destination> {};
template <>
struct fmt::formatter<plx::common::Message> : plx::common::DebugFormatter<plx::common::Message> {};
