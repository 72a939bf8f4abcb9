// Dispatch by message type, delivery to plugins, the requests the core
// answers and the page's messages.
#include <algorithm>

#include <plx/common/payload/account.hpp>
#include <plx/common/payload/builtin.hpp>
#include <plx/common/payload/connection.hpp>
#include <plx/common/payload/replies.hpp>
#include <plx/common/payload/settings.hpp>
#include <plx/common/payload/site.hpp>
#include <plx/logging/log.hpp>

#include "core_internal.hpp"
#include "plx/core/core_actor.hpp"
#include "plx/core/message_handlers.hpp"

namespace plx::core {

namespace pc = plx::common;
namespace act = plx::platform::actor;
namespace asio = boost::asio;
using detail::kTarget;
using detail::type_name;
using plx::log::field;
using Json = nlohmann::json;
using Type = pc::MessageType;

// ---- Delivery ------------------------------------------------------------------

void CoreActor::send_to_host(const PluginHostRef& host, pc::Message message) {
  // An empty host drops the message without a log line, and no caller learns of it.
  if (host) host->send(std::move(message));
}

// Looks the plugin up by logical id. An unknown id is logged and the message dropped; the caller
// gets no result to check.
void CoreActor::unicast_to_plugin(std::string_view plugin_id, pc::Message message) {
  const auto* plugin = find_logical_plugin(plugin_id);
  if (plugin == nullptr) {
    PLX_WARN(kTarget, "Plugin not found for unicast routing", field("plugin_id", plugin_id),
             field("message_type", type_name(message)));
    return;
  }
  // The destination is overwritten here, so whatever dst the caller set is lost. route_reply, by
  // contrast, sends the reply with the dst it came with.
  message.dst = pc::Destination::plugin(pc::PluginId(plugin->plugin_id));
  send_to_host(plugin->host, std::move(message));
}

// Works on one copy per logical plugin because each needs its own dst. Two entries that share a
// host make that host receive two copies, told apart by dst alone. The loop walks logical_plugins_
// directly, so nothing reached from the send may add or remove entries while it runs.
void CoreActor::broadcast_to_plugins(const pc::Message& message) {
  for (const auto& [id, plugin] : logical_plugins_) {
    pc::Message copy = message;
    copy.dst = pc::Destination::plugin(pc::PluginId(id));
    send_to_host(plugin.host, std::move(copy));
  }
}

// Tries the logical id first and falls back to the library that sent the request. The fallback
// matters when the logical id is not in the registry, as when a reply must reach a library whose
// plugin did not get registered.
void CoreActor::route_reply(std::string_view plugin_id, std::string_view physical_plugin_id, pc::Message reply) {
  if (const auto* plugin = find_logical_plugin(plugin_id)) {
    send_to_host(plugin->host, std::move(reply));
    return;
  }
  if (auto it = physical_plugins_.find(std::string(physical_plugin_id)); it != physical_plugins_.end()) {
    send_to_host(it->second, std::move(reply));
    return;
  }
  // The reply is still whole here: both branches that move it return at once, so message_summary
  // can read it.
  PLX_ERROR(kTarget, "Failed to route response to plugin (logical and physical plugin not found)",
            field("plugin_id", plugin_id), field("physical_plugin_id", physical_plugin_id),
            field("response", message_summary(reply)));
}

// ---- Dispatch ------------------------------------------------------------------

bool CoreActor::dispatch_core_message(const pc::Message& message) {
  // True means that a case took the message, not that its handler succeeded; failures inside a
  // handler do not show in the result. handle_ui_message relies on false to log a type that nobody
  // handles.
  switch (message.message_type) {
    case Type::PluginRemoved: handle_plugin_removed(message); return true;
    // The id and name of the new connection are dropped because this path sends no reply. The
    // AddConnection case in handle_plugin_request calls the same handler and uses both for
    // ConnectionAdded.
    case Type::AddConnection: (void)handle_add_connection(*this, message); return true;
    case Type::RemoveConnection: handle_remove_connection_message(*this, message); return true;
    case Type::ConnectionUpdated: handle_connection_updated(*this, message); return true;
    case Type::Connect: handle_connect(*this, message); return true;
    case Type::Connected: handle_connected(*this, message); return true;
    case Type::ConnectFailed: handle_connect_failed(*this, message); return true;
    case Type::Disconnect: handle_disconnect(*this, message); return true;
    case Type::Disconnected: handle_disconnected(*this, message); return true;
    case Type::CommentReceived: handle_comment_received(*this, message); return true;
    case Type::SendComment: handle_send_comment(*this, message); return true;
    case Type::StreamMetadata: forward_stream_metadata(*this, message); return true;
    case Type::UpdateCommentEmotes: notify_page(message); return true;
    case Type::AddSite: handle_add_site(*this, message); return true;
    case Type::GetSites: handle_get_sites(*this, message); return true;
    case Type::AddBrowser: handle_add_browser(*this, message); return true;
    case Type::RemoveBrowser: handle_remove_browser(*this, message); return true;
    case Type::UpdateConnectionSettings: handle_update_connection_settings(*this, message); return true;
    case Type::UpdateConnectionAccount: handle_update_connection_account(*this, message); return true;
    case Type::UpdateConnectionCommentAvailability:
      handle_update_connection_comment_availability(*this, message);
      return true;
    case Type::SetUserNickname: handle_set_user_nickname(*this, message); return true;
    // A type without a case ends here, including those that need a reply, such as GetPlugins. A
    // new type that the core should act on needs its own case above.
    default: return false;
  }
}

// ---- Requests from plugins -----------------------------------------------------

namespace {

// The order of the list is that of an unordered_map, so callers must not depend on it. The braces
// fill PluginAddedPayload by position: the values here must stay in the order of its fields.
std::vector<pc::PluginAddedPayload> plugin_list(const std::unordered_map<std::string, LogicalPluginInfo>& plugins) {
  std::vector<pc::PluginAddedPayload> out;
  out.reserve(plugins.size());
  for (const auto& [id, p] : plugins) out.push_back({p.name, p.plugin_id, p.role, p.api_version});
  return out;
}

}  // namespace

// Gives either a reply built from the request or an error text. physical_plugin_id names the
// library that delivered the request; it decides where a PluginHello is registered and which
// settings may be reached.
MessageOutcome CoreActor::handle_plugin_request(const std::string& physical_plugin_id, const pc::Message& request) {
  const auto reply = [&](Type type, Json payload) -> MessageOutcome {
    return pc::Message::reply(request, type, std::move(payload));
  };
  switch (request.message_type) {
    case Type::PluginHello: {
      // Registration comes before the ack, so a refused plugin gets the error and no
      // PluginHelloAck. The payload is then read here as well, to take the plugin_id that the ack
      // carries.
      if (auto r = register_logical_plugin(physical_plugin_id, request); !r) return std::unexpected(r.error());
      auto hello = detail::read_payload<pc::PluginHelloPayload>(request.payload);
      if (!hello) return std::unexpected("Failed to parse PluginHello payload for ack: " + hello.error());
      return reply(Type::PluginHelloAck, pc::plugin_id_payload_to_value(hello->plugin_id));
    }
    case Type::GetPlugins:
      return reply(Type::GetPlugins, pc::plugins_payload_to_value(plugin_list(logical_plugins_)));
    case Type::GetBrowserPlugin: {
      auto p = detail::read_payload<pc::GetBrowserPluginPayload>(request.payload);
      if (!p) return std::unexpected("Failed to parse GetBrowserPlugin payload: " + p.error());
      const auto* browser = site_browser_manager_.find_browser(p->browser_id);
      if (browser == nullptr) return std::unexpected("Browser not found: " + p->browser_id);
      return reply(Type::GetBrowserPluginAck, pc::browser_plugin_ack_payload_to_value(p->browser_id, browser->plugin_id));
    }
    case Type::AddConnection: {
      auto added = handle_add_connection(*this, request);
      return reply(Type::ConnectionAdded, pc::connection_added_payload_to_value(added.connection_id, added.name));
    }
    case Type::RenameConnection: {
      auto p = detail::read_payload<pc::RenameConnectionPayload>(request.payload);
      if (!p) return std::unexpected("Failed to parse RenameConnectionPayload: " + p.error());
      // The handler's error text goes back unchanged. Success has nothing to report, so the reply
      // carries an empty object.
      if (auto r = handle_rename_connection(*this, p->connection_id, p->new_name); !r)
        return std::unexpected(r.error());
      return reply(Type::RenameConnection, Json::object());
    }
    case Type::GetConnectionInputSchema: return handle_get_connection_input_schema(*this, request);
    case Type::GetSendCommentSchema: return handle_get_send_comment_schema(*this, request);
    case Type::GetUserAgent: return reply(Type::GetUserAgentAck, pc::user_agent_payload_to_value(user_agent()));
    case Type::GetLogsDir:
      return reply(Type::LogsDirAck, pc::path_payload_to_value(pc::folder_path_text(logs_dir_)));
    case Type::GetPluginsDir:
      return reply(Type::PluginsDirAck, pc::path_payload_to_value(pc::folder_path_text(plugins_dir_)));
    case Type::GetSettingsDir:
      return reply(Type::SettingsDirAck, pc::path_payload_to_value(pc::folder_path_text(settings_dir_)));
    case Type::AddSite: {
      // The payload is read here because the ack needs the site_id. Reading it before
      // handle_add_site means that an unreadable payload is answered with an error and the handler
      // does not run. AddBrowser below follows the same order.
      auto p = detail::read_payload<pc::AddSitePayload>(request.payload);
      if (!p) return std::unexpected("Failed to parse AddSite payload for ack: " + p.error());
      handle_add_site(*this, request);
      return reply(Type::AddSiteAck, pc::site_id_payload_to_value(p->site_id));
    }
    case Type::AddBrowser: {
      auto p = detail::read_payload<pc::AddBrowserPayload>(request.payload);
      if (!p) return std::unexpected("Failed to parse AddBrowser payload for ack: " + p.error());
      handle_add_browser(*this, request);
      return reply(Type::AddBrowserAck, pc::browser_id_payload_to_value(p->browser_id));
    }
    case Type::GetBrowsers: {
      auto browsers = site_browser_manager_.list_browsers();
      return reply(Type::GetBrowsersAck, pc::browsers_payload_to_value(browsers));
    }
    case Type::GetSettingsSchema:
    case Type::GetSettings:
    case Type::UpdateSettings: {
      // The library that delivered the request is the sender, whatever the
      // payload names; an unreadable payload is the handler's error.
      if (auto p = detail::read_payload<pc::GetSettingsPayload>(request.payload);
          p && !may_use_settings_target(*this, physical_plugin_id, p->target)) {
        PLX_WARN(kTarget, "Refusing a plugin's settings request for a target of another library",
                 field("physical_plugin_id", physical_plugin_id), field("target", p->target),
                 field("message_type", type_name(request)));
        // may_use_settings_target needs a registered plugin of this library, so a target that no
        // plugin has is refused here too, before a handler could answer that it was not found.
        return std::unexpected("Settings of " + p->target + " are not this plugin's");
      }
      // These handlers answer at once. A plugin that asks for a value not yet in the cache gets
      // {}, since only the page's requests are parked by answer_ui_settings_request.
      if (request.message_type == Type::GetSettingsSchema) return handle_get_settings_schema(*this, request);
      if (request.message_type == Type::GetSettings) return handle_get_settings(*this, request);
      return handle_update_settings(*this, request);
    }
    case Type::GetConnections: {
      auto list = connection_manager_.list();
      return reply(Type::GetConnections, pc::connections_payload_to_value(connection_summaries(list)));
    }
    case Type::GetMainWindowState:
      return reply(Type::MainWindowStateAck, pc::main_window_state_ack_to_value(main_window_state_));
    // Types that dispatch_core_message handles but this switch does not, such as Connect, are
    // errors when they arrive as requests.
    default: return std::unexpected(std::string("Unsupported plugin request message type: ").append(detail::type_name(request)));
  }
}

// ---- Messages from the page ----------------------------------------------------

namespace {

// Waits for a plugin's answer to a parked settings request, at most the
// settings wait limit, then answers the page.
asio::awaitable<void> await_plugin_settings(act::PendingReply<Json> pending, act::ReplySlot<MessageOutcome> reply,
                                            pc::Message request, std::string target, bool is_schema,
                                            act::Address<CoreActor> core) {
  // The parameters are values, not references, because the coroutine goes on after
  // answer_ui_settings_request has returned and its locals are gone.
  auto value = co_await pending.wait(kSettingsWaitLimit);
  const Type type = is_schema ? Type::SettingsSchema : Type::SettingsData;
  if (!value) {
    // The parked slots are members of the core, so the coroutine does not touch them. It posts the
    // target and the kind, the two values that pick a list of slots.
    core.post(SettingsRequestTimeout{target, is_schema});
    PLX_WARN(kTarget, "プラグインからの設定応答がタイムアウトしました。空データを返します", field("plugin", target),
             field("message_type", pc::message_type_name(type)));
    // A timeout becomes {}, so the page gets an ordinary reply of the expected type instead of an
    // error. It also makes the reads of *value below valid in both cases.
    value = Json::object();
  }
  auto payload = is_schema ? pc::target_schema_payload_to_value(target, *value)
                           : pc::target_data_payload_to_value(target, *value);
  reply.reply(pc::Message::reply(request, type, std::move(payload)));
}

}  // namespace

// Returns true only when it has taken over the reply slot. On false the slot is untouched and the
// caller still has to answer, which handle_ui_message can do for the same message.
bool CoreActor::answer_ui_settings_request(const pc::Message& message, act::ReplySlot<MessageOutcome>& reply) {
  const bool is_schema = message.message_type == Type::GetSettingsSchema;
  if (!is_schema && message.message_type != Type::GetSettings) return false;
  auto payload = detail::read_payload<pc::GetSettingsPayload>(message.payload);
  // An unreadable payload is left to the settings handlers, which turn it into an error with the
  // parse message.
  if (!payload) return false;
  const auto& target = payload->target;
  if (target == pc::kCoreSettingsTarget || target == pc::kUserSettingsTarget) return false;
  auto* plugin = find_logical_plugin(target);
  if (plugin == nullptr) return false;
  // A value already cached needs no waiting; the ordinary handler returns it at once.
  if (is_schema ? plugin->settings_schema.has_value() : plugin->settings_data.has_value()) return false;

  auto [slot, pending] = act::make_reply_pair<Json>();
  auto& parked = is_schema ? pending_schema_requests_ : pending_settings_requests_;
  // The slot is parked before the plugin is asked, so that an answer finds it in place. Slots are
  // grouped by target, not by request: two schema requests for plugin "a" that both find no cached
  // schema leave two slots under "a" and send two notices.
  parked[target].push_back(std::move(slot));
  send_to_host(plugin->host, pc::Message::notify(message.message_type, message.src,
                                                 pc::Destination::plugin(pc::PluginId(target)), message.payload));
  // Moving the reply hands the duty to answer over to the coroutine. The message and the target
  // are copied, as both are references that end with this call.
  spawn(await_plugin_settings(std::move(pending), std::move(reply), message, target, is_schema, self()));
  return true;
}

MessageOutcome CoreActor::handle_ui_message(const pc::Message& message) {
  // This test comes before the switch, so the addressing wins over the type: a Connect with the
  // core as source, a plugin as destination and no request_id goes to that plugin, and
  // handle_connect does not run.
  if (message.src.is_core() && message.dst.kind() == pc::Destination::Kind::Plugin && !message.request_id) {
    const auto dst_id = detail::plugin_dst(message);
    if (const auto* plugin = find_logical_plugin(dst_id)) {
      send_to_host(plugin->host, message);
      PLX_DEBUG(kTarget, "Forwarded UI notification to plugin", field("message_type", type_name(message)),
                field("destination_plugin_id", dst_id));
    } else {
      PLX_WARN(kTarget, "Failed to forward UI notification: destination plugin not found",
               field("message_type", type_name(message)), field("destination_plugin_id", dst_id));
    }
    // The notification itself is the outcome whether or not the plugin was found; a missing
    // destination shows in the log only.
    return message;
  }
  switch (message.message_type) {
    case Type::GetPlugins:
      return pc::Message::reply(message, Type::GetPlugins, pc::plugins_payload_to_value(plugin_list(logical_plugins_)));
    case Type::GetConnections: {
      auto list = connection_manager_.list();
      return pc::Message::reply(message, Type::GetConnections,
                                pc::connections_payload_to_value(connection_summaries(list)));
    }
    case Type::GetConnectionInputSchema: return handle_get_connection_input_schema(*this, message);
    case Type::GetSendCommentSchema: return handle_get_send_comment_schema(*this, message);
    case Type::GetSettingsSchema: return handle_get_settings_schema(*this, message);
    case Type::GetSettings: return handle_get_settings(*this, message);
    case Type::UpdateSettings: return handle_update_settings(*this, message);
    default:
      // Messages handled here have no reply of their own, so the input is returned as it came, for
      // handled and unhandled types alike.
      if (!dispatch_core_message(message))
        PLX_WARN(kTarget, "Unhandled UI message type", field("message_type", type_name(message)));
      return message;
  }
}

}  // namespace plx::core
