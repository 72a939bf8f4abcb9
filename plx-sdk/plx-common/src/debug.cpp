/*
 * Turns messages and their parts into debug text. The Message overload joins the texts of the
 * other overloads and passes the payload through redact first, so that members under password,
 * token, secret or cookie keys are replaced before json_value_to_text writes it. Ids go through
 * quote_debug, which escapes quotes and line breaks.
 */
#include "plx/common/debug.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "plx/common/json/value.hpp"

namespace plx::common {

namespace {

constexpr std::string_view kRedacted = "<redacted>";

// Matches by substring after lowercasing, so accessToken and COOKIES both count, and so does
// token_count.
bool is_secret_key(std::string_view key) {
  std::string lower(key);
  // tolower needs an unsigned char value, as a negative char would be undefined behaviour.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  constexpr std::array<std::string_view, 4> kWords = {"password", "token", "secret", "cookie"};
  return std::any_of(kWords.begin(), kWords.end(),
                     [&](std::string_view w) { return lower.find(w) != std::string::npos; });
}

// A list of browser cookies, whatever key it stands under.
bool is_cookie_list(const nlohmann::json& v) {
  // The emptiness test is needed because all_of is true for an empty array, which would then be
  // shown as redacted.
  return v.is_array() && !v.empty() && std::all_of(v.begin(), v.end(), [](const nlohmann::json& e) {
           return e.is_object() && e.contains("name") && e.contains("value") && e.contains("domain");
         });
}

nlohmann::json redact(const nlohmann::json& v) {
  // Tested before the array branch: walking the cookies one by one would leave their contents
  // visible, since "value" is not a secret key.
  if (is_cookie_list(v)) return std::string(kRedacted);
  if (v.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    // A secret key hides its whole member, nested objects included, without looking inside.
    for (const auto& [k, member] : v.items()) out[k] = is_secret_key(k) ? nlohmann::json(kRedacted) : redact(member);
    return out;
  }
  if (v.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& element : v) out.push_back(redact(element));
    return out;
  }
  return v;
}

template <class Id>
std::string id_text(std::string_view name, const Id& id) {
  return fmt::format("{}({})", name, quote_debug(id.value));
}

std::string plugin_endpoint(const PluginId& id) { return fmt::format("Plugin {{ plugin_id: {} }}", debug_text(id)); }

}  // namespace

std::string debug_text(MessageType type) { return std::string(message_type_debug_name(type)); }
std::string debug_text(const PluginId& id) { return id_text("PluginId", id); }
std::string debug_text(const BrowserId& id) { return id_text("BrowserId", id); }

std::string debug_text(const Source& src) {
  if (const PluginId* id = src.plugin_id()) return plugin_endpoint(*id);
  return "Core";
}

std::string debug_text(const Destination& dst) {
  if (const PluginId* id = dst.plugin_id()) return plugin_endpoint(*id);
  return dst.is_broadcast() ? "Broadcast" : "Core";
}

std::string debug_text(const std::optional<Uuid>& request_id) {
  return request_id ? fmt::format("Some({})", request_id->to_string()) : std::string("None");
}

std::string redacted_payload_text(const nlohmann::json& payload) { return json_value_to_text(redact(payload)); }

std::string debug_text(const Message& m) {
  return fmt::format(
      "Message {{ message_type: {}, src: {}, dst: {}, request_id: {}, timestamp: {}, payload: {} }}",
      debug_text(m.message_type), debug_text(m.src), debug_text(m.dst), debug_text(m.request_id), m.timestamp,
      redacted_payload_text(m.payload));
}

}  // namespace plx::common
