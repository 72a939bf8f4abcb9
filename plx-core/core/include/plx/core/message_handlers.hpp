// The handlers the core's routing calls by message type: connections, sites
// and browsers, comments, settings and account information. Each runs inside
// the core actor with its state at hand.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include <plx/common/message.hpp>
#include <plx/common/payload/connection.hpp>
#include <plx/common/uuid.hpp>

#include "plx/core/core_actor.hpp"

namespace plx::core {

// Connections.
common::ConnectionListItem handle_add_connection(CoreActor& core, const common::Message& message);
Outcome handle_remove_connection(CoreActor& core, const common::Uuid& connection_id);
void handle_remove_connection_message(CoreActor& core, const common::Message& message);
Outcome handle_rename_connection(CoreActor& core, const common::Uuid& connection_id, std::string_view new_name);
Outcome handle_reorder_connections(CoreActor& core, std::span<const common::Uuid> ordered_ids);
void handle_connection_updated(CoreActor& core, const common::Message& message);
void handle_update_connection_settings(CoreActor& core, const common::Message& message);
void broadcast_connection_updated(CoreActor& core, const common::Uuid& connection_id);
void handle_connect(CoreActor& core, const common::Message& message);
// The core's own connect-failed, handled as if the plugin had reported it.
void send_connect_failed(CoreActor& core, const common::Uuid& connection_id, std::string reason);
void handle_connected(CoreActor& core, const common::Message& message);
void handle_connect_failed(CoreActor& core, const common::Message& message);
void handle_disconnect(CoreActor& core, const common::Message& message);
void handle_disconnected(CoreActor& core, const common::Message& message);
void handle_update_connection_account(CoreActor& core, const common::Message& message);
void handle_update_connection_comment_availability(CoreActor& core, const common::Message& message);
MessageOutcome handle_get_connection_input_schema(CoreActor& core, const common::Message& message);
void handle_fetch_account_info(CoreActor& core, const common::Message& message);

// Sites and browsers.
void handle_add_site(CoreActor& core, const common::Message& message);
void handle_get_sites(CoreActor& core, const common::Message& message);
void handle_add_browser(CoreActor& core, const common::Message& message);
void handle_remove_browser(CoreActor& core, const common::Message& message);

// Comments.
// Takes the message by value: its payload is reused for the copies it hands on.
void handle_comment_received(CoreActor& core, common::Message message);
void handle_send_comment(CoreActor& core, const common::Message& message);
void forward_stream_metadata(CoreActor& core, const common::Message& message);
MessageOutcome handle_get_send_comment_schema(CoreActor& core, const common::Message& message);

// Settings.
MessageOutcome handle_get_settings(CoreActor& core, const common::Message& message);
MessageOutcome handle_get_settings_schema(CoreActor& core, const common::Message& message);
MessageOutcome handle_update_settings(CoreActor& core, const common::Message& message);
void handle_set_user_nickname(CoreActor& core, const common::Message& message);
// Whether the library that delivered a message may read or write the
// settings of `target`: only those of its own logical plugins.
bool may_use_settings_target(CoreActor& core, std::string_view physical_plugin_id, std::string_view target);
// A plugin library's settings file: nothing when there is none, it cannot be
// read or its id is no plugin settings file name (refused with a warning).
std::optional<nlohmann::json> load_plugin_settings(CoreActor& core, const LogicalPluginInfo& plugin);
std::expected<void, std::string> save_plugin_settings(CoreActor& core, const LogicalPluginInfo& plugin,
                                                      const nlohmann::json& data);
// The schema of the core's own settings form.
nlohmann::json build_core_settings_schema();

}  // namespace plx::core
