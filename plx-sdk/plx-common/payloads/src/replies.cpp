/*
 * Builds the JSON payloads of the core's replies and notices, plus the few texts that go into
 * them. Nearly every builder copies its arguments into a payload record and lets the record's
 * field list decide the keys, so the shape matches what the reading side expects. Payloads with
 * the same keys share one record here. Folder paths need an extra step, because a file name may
 * hold bytes that are not UTF-8 while JSON text must be valid UTF-8.
 */
#include "plx/common/payload/replies.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace plx::common {
namespace {

// These records have no flattened field, so writing them cannot fail.
template <class T>
nlohmann::json value_of(const T& record) {
  // Guards the unchecked dereference below: a record with a flattened field is refused at compile
  // time.
  static_assert(!Codec<T>::has_flatten);
  return *to_json_value(record);
}

template <class T>
std::vector<T> copy_of(std::span<const T> items) {
  // The records own their lists, so the viewed items are copied, in the same order.
  return {items.begin(), items.end()};
}

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0 when it starts with
// an ill-formed one; `bad` then gets the length of its maximal valid prefix (at least 1),
// which becomes one U+FFFD.
std::size_t utf8_sequence(std::string_view s, std::size_t& bad) {
  // The cast matters where char is signed: bytes from 0x80 up would otherwise compare as negative.
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  // Reads the first byte unchecked, so the text must not be empty.
  const std::uint8_t b0 = byte(0);
  std::size_t need = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b0 < 0x80) return 1;
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII characters.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    // The second byte has a narrower range after some lead bytes: 0xE0 needs at least 0xA0 to rule
    // out overlong forms, and 0xED allows at most 0x9F to rule out the surrogates U+D800 to
    // U+DFFF.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    // Likewise 0xF0 needs at least 0x90 against overlong forms, and 0xF4 allows at most 0x8F so
    // that nothing exceeds U+10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // A stray continuation byte, 0xC0, 0xC1, or anything from 0xF5 up can start no sequence and is
    // replaced alone.
    bad = 1;
    return 0;
  }
  for (std::size_t i = 1; i <= need; ++i) {
    const bool in_range =
        i < s.size() && byte(i) >= (i == 1 ? lo : 0x80) && byte(i) <= (i == 1 ? hi : 0xBF);
    if (!in_range) {
      // The offending byte is not counted, so it is examined again as a possible start. For E2 82
      // 41 the check fails at index 2, so two bytes become one U+FFFD and the 41 is kept as "A".
      // Text that ends too early fails here in the same way.
      bad = i;
      return 0;
    }
  }
  return need + 1;
}

}  // namespace

nlohmann::json plugin_id_payload_to_value(std::string_view plugin_id) {
  // The record named for the greeting's answer also serves plugin-removed, since both have the
  // single key "plugin_id" and the record name is not part of the value.
  return value_of(PluginHelloAckPayload{.plugin_id = std::string(plugin_id)});
}

nlohmann::json plugin_added_payload_to_value(const PluginAddedPayload& plugin) {
  return value_of(plugin);
}

nlohmann::json plugins_payload_to_value(std::span<const PluginAddedPayload> plugins) {
  return value_of(GetPluginsReplyPayload{.plugins = copy_of(plugins)});
}

nlohmann::json plugin_error_payload_to_value(std::string_view reason) {
  return value_of(PluginErrorPayload{.reason = std::string(reason)});
}

std::string unsupported_request_reason(MessageType type) {
  return fmt::format("Unsupported plugin request message type: {}", message_type_debug_name(type));
}

nlohmann::json path_payload_to_value(std::string_view path) {
  return value_of(LogsDirAckPayload{.path = std::string(path)});
}

std::string folder_path_text(const std::optional<std::filesystem::path>& folder) {
  if (!folder) return {};
  const std::string& raw = folder->native();
  std::string text;
  // Only a starting size: one bad byte grows to the three bytes of U+FFFD.
  text.reserve(raw.size());
  std::string_view rest = raw;
  // Every pass removes at least one byte, from a valid sequence or a bad prefix, so the loop ends.
  while (!rest.empty()) {
    std::size_t bad = 0;
    if (const std::size_t n = utf8_sequence(rest, bad); n != 0) {
      text.append(rest.substr(0, n));
      rest.remove_prefix(n);
    } else {
      text.append("\xEF\xBF\xBD");
      rest.remove_prefix(bad);
    }
  }
  return text;
}

std::string user_agent_text(std::string_view version, std::string_view contact) {
  return fmt::format("Plenicast/{} contact-> {}", version, contact);
}

nlohmann::json user_agent_payload_to_value(std::string_view user_agent) {
  return value_of(GetUserAgentAckPayload{.user_agent = std::string(user_agent)});
}

nlohmann::json main_window_state_ack_to_value(const std::optional<MainWindowState>& state) {
  return value_of(MainWindowStateAckPayload{.state = state});
}

nlohmann::json main_window_state_changed_to_value(const MainWindowState& state) {
  return value_of(MainWindowStateChangedPayload{.state = state});
}

nlohmann::json target_data_payload_to_value(std::string_view target, const nlohmann::json& data) {
  // Update-settings uses the same template with another name, so this record yields its value too.
  return value_of(SettingsDataPayload{.target = std::string(target), .data = data});
}

nlohmann::json target_schema_payload_to_value(std::string_view target,
                                              const nlohmann::json& schema) {
  return value_of(SettingsSchemaPayload{.target = std::string(target), .schema = schema});
}

nlohmann::json connection_added_payload_to_value(const Uuid& connection_id, std::string_view name) {
  return value_of(
      ConnectionAddedPayload{.connection_id = connection_id, .name = std::string(name)});
}

nlohmann::json connections_payload_to_value(std::span<const ConnectionListItem> connections) {
  return value_of(ConnectionListPayload{.connections = copy_of(connections)});
}

CodecResult<nlohmann::json> connect_payload_to_value(const ConnectPayload& payload) {
  // The result is handed on unopened, unlike in the other builders, because writing this record
  // can fail.
  return to_json_value(payload);
}

nlohmann::json update_connection_settings_to_value(const UpdateConnectionSettingsPayload& payload) {
  return value_of(payload);
}

nlohmann::json detect_url_result_to_value(const std::optional<std::string>& site_id) {
  return value_of(DetectUrlAckPayload{.site_id = site_id});
}

nlohmann::json serialize_can_handle_url_payload(std::string_view url) {
  return value_of(CanHandleUrlPayload{.url = std::string(url)});
}

nlohmann::json site_id_payload_to_value(std::string_view site_id) {
  return value_of(AddSiteAckPayload{.site_id = std::string(site_id)});
}

nlohmann::json sites_payload_to_value(std::span<const SiteListItem> sites) {
  return value_of(GetSitesAckPayload{.sites = copy_of(sites)});
}

nlohmann::json browser_id_payload_to_value(std::string_view browser_id) {
  return value_of(AddBrowserAckPayload{.browser_id = std::string(browser_id)});
}

nlohmann::json browser_plugin_ack_payload_to_value(std::string_view browser_id,
                                                   std::string_view plugin_id) {
  return value_of(GetBrowserPluginAckPayload{.browser_id = std::string(browser_id),
                                             .plugin_id = std::string(plugin_id)});
}

nlohmann::json browsers_payload_to_value(std::span<const BrowserListItem> browsers) {
  return value_of(GetBrowsersAckPayload{.browsers = copy_of(browsers)});
}

nlohmann::json cookies_payload_to_value(std::span<const CookieItem> cookies) {
  return value_of(GetCookieAckPayload{.cookies = copy_of(cookies)});
}

}  // namespace plx::common
