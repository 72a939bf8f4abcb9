#pragma once
// The payloads the core writes into its replies and notices, as JSON values ready for an
// envelope.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "plx/common/codec.hpp"
#include "plx/common/message_type.hpp"
#include "plx/common/payload/account.hpp"
#include "plx/common/payload/connection.hpp"
#include "plx/common/payload/plugin.hpp"
#include "plx/common/payload/settings.hpp"
#include "plx/common/payload/site.hpp"

namespace plx::common {

// {"plugin_id"}: plugin-hello-ack and plugin-removed.
nlohmann::json plugin_id_payload_to_value(std::string_view plugin_id);
nlohmann::json plugin_added_payload_to_value(const PluginAddedPayload& plugin);
// {"plugins": [...]}: the reply to get-plugins.
nlohmann::json plugins_payload_to_value(std::span<const PluginAddedPayload> plugins);
// {"reason"}: plugin-error.
nlohmann::json plugin_error_payload_to_value(std::string_view reason);
// The reason of the plugin-error that answers a plugin request of a kind the core does not
// serve: "Unsupported plugin request message type: " and the kind's debug name.
std::string unsupported_request_reason(MessageType type);

// {"path"}: logs-dir-ack, plugins-dir-ack and settings-dir-ack.
nlohmann::json path_payload_to_value(std::string_view path);
// A folder as the path text: empty when no folder is set; parts that are no
// valid UTF-8 become U+FFFD.
std::string folder_path_text(const std::optional<std::filesystem::path>& folder);

// "Plenicast/<version> contact-> <contact>".
std::string user_agent_text(std::string_view version, std::string_view contact);
nlohmann::json user_agent_payload_to_value(std::string_view user_agent);

// {"state": ...}, null before the host has reported a window state.
nlohmann::json main_window_state_ack_to_value(const std::optional<MainWindowState>& state);
nlohmann::json main_window_state_changed_to_value(const MainWindowState& state);

// {"target", "data"}: settings-data and update-settings.
nlohmann::json target_data_payload_to_value(std::string_view target, const nlohmann::json& data);
// {"target", "schema"}: settings-schema.
nlohmann::json target_schema_payload_to_value(std::string_view target,
                                              const nlohmann::json& schema);

nlohmann::json connection_added_payload_to_value(const Uuid& connection_id, std::string_view name);
// {"connections": [...]}: the reply to get-connections.
nlohmann::json connections_payload_to_value(std::span<const ConnectionListItem> connections);
// Fails only when the input's other entries are neither an object nor null.
CodecResult<nlohmann::json> connect_payload_to_value(const ConnectPayload& payload);
// All five keys, absent settings as null.
nlohmann::json update_connection_settings_to_value(const UpdateConnectionSettingsPayload& payload);

// {"site_id": text or null}: detect-url-ack.
nlohmann::json detect_url_result_to_value(const std::optional<std::string>& site_id);
// {"url"}: can-handle-url.
nlohmann::json serialize_can_handle_url_payload(std::string_view url);

// {"site_id"}: add-site-ack.
nlohmann::json site_id_payload_to_value(std::string_view site_id);
// {"sites": [...]}: get-sites-ack.
nlohmann::json sites_payload_to_value(std::span<const SiteListItem> sites);
// {"browser_id"}: add-browser-ack and the remove-browser notice to the page.
nlohmann::json browser_id_payload_to_value(std::string_view browser_id);
nlohmann::json browser_plugin_ack_payload_to_value(std::string_view browser_id,
                                                   std::string_view plugin_id);
// {"browsers": [...]}: get-browsers-ack.
nlohmann::json browsers_payload_to_value(std::span<const BrowserListItem> browsers);
// {"cookies": [...]}: get-cookie-ack.
nlohmann::json cookies_payload_to_value(std::span<const CookieItem> cookies);

}  // namespace plx::common
