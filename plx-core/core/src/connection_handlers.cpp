// The handlers that change the connection list or a connection's name and
// settings. Each changes the table, then saves, broadcasts and tells the page
// in the order that is part of its contract.
#include <plx/common/payload/replies.hpp>
#include <plx/logging/log.hpp>

#include "connection_rules.hpp"
#include "plx/core/message_handlers.hpp"

namespace plx::core {

namespace pc = plx::common;
using detail::core_notice;
using detail::kTarget;
using detail::page_notice;
using plx::log::field;
using Json = nlohmann::json;
using Type = pc::MessageType;
using Kind = ConnectionStatus::Kind;

namespace {

// Changes the connection table on request, by adding, removing, renaming, reordering or updating
// an entry, and spreads the result to the plugins and, for most changes, the page. Requests that
// can fail check first and return or log the error before anything is saved or sent. Otherwise the
// table changes first, and the messages are built from the new state or the accepted request.
// Plugins are told before the page, and a save comes before both except when a connection is
// added. Updates go out one plugin at a time, because the serving plugin gets a fuller payload
// than the rest.
std::string not_found(const pc::Uuid& id) { return "接続が見つかりません: " + id.to_string(); }

void broadcast(CoreActor& core, Type type, Json payload) {
  core.broadcast_to_plugins(core_notice(type, pc::Destination::broadcast(), std::move(payload)));
}

void tell_page(CoreActor& core, Type type, Json payload) { core.notify_page(page_notice(type, std::move(payload))); }

// The page's connection-updated, when the connection is still held.
void tell_page_updated(CoreActor& core, const pc::Uuid& id) {
  if (const auto* c = core.connection_manager().get(id))
    tell_page(core, Type::ConnectionUpdated, detail::value_or_null(connection_updated_payload(*c)));
}

}  // namespace

// Builds the payload once in two forms and sends each logical plugin the one meant for it. It
// reads the connection as it is now, so callers must finish their table changes first; an id no
// longer held sends nothing.
void broadcast_connection_updated(CoreActor& core, const pc::Uuid& id) {
  const auto* c = core.connection_manager().get(id);
  if (c == nullptr) return;
  const Json full = detail::value_or_null(connection_updated_payload(*c));
  // Credentials stay with the plugin that serves the connection.
  Json redacted = full;
  // The object check matters because erasing by key throws on any other JSON type. A payload or
  // input_state that is not an object is left as it is.
  if (auto state = redacted.find("input_state"); state != redacted.end() && state->is_object()) {
    for (std::string_view member : kSecretInputMembers) state->erase(std::string(member));
  }
  // The template carries an empty payload, so copying it for each plugin does not also copy a
  // document that is replaced at once.
  const auto message = core_notice(Type::ConnectionUpdated, pc::Destination::broadcast(), Json());
  for (const auto& [plugin_id, plugin] : core.logical_plugins()) {
    pc::Message copy = message;
    copy.dst = pc::Destination::plugin(pc::PluginId(plugin_id));
    // An empty plugin_id equals no key, so a connection without a plugin sends the redacted form
    // to everyone. If it is served by "a" and plugins "a" and "b" are loaded, "a" gets `full` and
    // "b" gets `redacted`.
    copy.payload = c->plugin_id == plugin_id ? full : redacted;
    CoreActor::send_to_host(plugin.host, std::move(copy));
  }
}

// Cannot fail: a payload that does not parse still adds a connection, under a default name. The
// new id and the name actually used are returned to the caller.
pc::ConnectionListItem handle_add_connection(CoreActor& core, const pc::Message& message) {
  PLX_TRACE(kTarget, "handle_add_connection()");
  const auto id = pc::Uuid::new_v4();
  std::optional<std::string> given;
  if (auto p = detail::read_payload<pc::AddConnectionPayload>(message.payload)) {
    given = std::move(p->name);
  } else {
    PLX_WARN(kTarget, "Failed to parse AddConnectionPayload; using defaults", field("error", p.error()));
  }
  auto& connections = core.connection_manager();
  // A missing name and a blank one are treated alike. The default is worked out from the list
  // before the new entry is added, so the entry does not count itself.
  std::string name = given && !is_blank_name(*given) ? std::move(*given) : default_connection_name(connections.list());
  connections.add(id, name);
  PLX_DEBUG(kTarget, "Connection added", field("connection_id", id.to_string()), field("name", name));
  // One payload serves both messages, so plugins and page see the same id and name. Here the save
  // comes last, after both have been told.
  const Json payload = pc::connection_added_payload_to_value(id, name);
  broadcast(core, Type::ConnectionAdded, payload);
  PLX_DEBUG(kTarget, "Broadcasted connection-added to all plugins");
  tell_page(core, Type::ConnectionAdded, payload);
  (void)core.save_connections();
  return {id, std::move(name)};
}

// Works by id alone, so the message handler below can share it. An unknown id and a connection in
// use come back as different error texts, with the table untouched.
Outcome handle_remove_connection(CoreActor& core, const pc::Uuid& id) {
  auto& connections = core.connection_manager();
  const auto status = connections.get_status(id);
  if (!status) return std::unexpected(not_found(id));
  // Connecting counts as in use as well as Connected, so a connection must have left both states
  // before it can go.
  if (status->kind == Kind::Connecting || status->kind == Kind::Connected)
    return std::unexpected("接続中の接続は削除できません: " + id.to_string());
  connections.remove(id);
  (void)core.save_connections();
  const Json payload = detail::value_or_null(pc::ConnectionRemovedPayload{id});
  broadcast(core, Type::ConnectionRemoved, payload);
  tell_page(core, Type::ConnectionRemoved, payload);
  PLX_DEBUG(kTarget, "RemoveConnection 処理完了", field("connection_id", id.to_string()));
  return {};
}

// Turns a failed removal into a message, since there is no caller to return it to. Only a plugin
// sender is told; for other sources the log entry is the whole answer.
void handle_remove_connection_message(CoreActor& core, const pc::Message& message) {
  auto p = detail::read_payload<pc::ConnectionRemovedPayload>(message.payload);
  if (!p) {
    PLX_WARN(kTarget, "RemoveConnection payload のパースに失敗", field("error", p.error()));
    return;
  }
  auto removed = handle_remove_connection(core, p->connection_id);
  if (removed) return;
  PLX_WARN(kTarget, "", field("error", removed.error()));
  if (const auto* src = message.src.plugin_id()) {
    // ConnectFailedPayload is reused because it holds what is needed, a connection id and a
    // reason; the message type tells the two uses apart.
    core.unicast_to_plugin(src->value,
                           core_notice(Type::ConnectionRemoveFailed, pc::Destination::plugin(*src),
                                       detail::value_or_null(pc::ConnectFailedPayload{p->connection_id, removed.error()})));
  }
}

// The table's rename doubles as the existence check, so an unknown id returns before the save and
// the messages.
Outcome handle_rename_connection(CoreActor& core, const pc::Uuid& id, std::string_view new_name) {
  if (!core.connection_manager().rename(id, std::string(new_name))) return std::unexpected(not_found(id));
  (void)core.save_connections();
  broadcast_connection_updated(core, id);
  tell_page_updated(core, id);
  PLX_DEBUG(kTarget, "RenameConnection 処理完了", field("connection_id", id.to_string()));
  return {};
}

// The table decides whether the given order is acceptable, and its error text is returned as it
// stands. On success the same ids, in the same order, are sent out.
Outcome handle_reorder_connections(CoreActor& core, std::span<const pc::Uuid> ordered_ids) {
  if (auto r = core.connection_manager().reorder(ordered_ids); !r) return std::unexpected(r.error());
  (void)core.save_connections();
  const Json payload =
      detail::value_or_null(pc::ConnectionsReorderedPayload{{ordered_ids.begin(), ordered_ids.end()}});
  broadcast(core, Type::ConnectionsReordered, payload);
  tell_page(core, Type::ConnectionsReordered, payload);
  PLX_DEBUG(kTarget, "ReorderConnections 処理完了", field("connection_count", ordered_ids.size()));
  return {};
}

void handle_connection_updated(CoreActor& core, const pc::Message& message) {
  auto p = detail::read_payload<pc::ConnectionUpdatedPayload>(message.payload);
  if (!p) {
    PLX_WARN(kTarget, "ConnectionUpdated payload のパースに失敗", field("error", p.error()));
    return;
  }
  // The check stands before every change, so a refused report leaves the table, the saved list and
  // the listeners as they were.
  if (!detail::from_current_plugin(core, message, p->connection_id, "connection-updated")) return;
  auto& connections = core.connection_manager();
  const auto& id = p->connection_id;
  connections.rename(id, std::move(p->name));
  // A site id that is not registered leaves the connection's site and plugin alone. A registered
  // one also sets the plugin, and this must precede the broadcast, which picks the receiver of the
  // full payload by plugin_id.
  if (p->site_id) {
    if (auto plugin = core.site_browser_manager().get_site_plugin(*p->site_id))
      connections.set_site(id, *p->site_id, *plugin);
  }
  // Absent members keep the stored values. Moving them out of `p` is harmless to `id`, which
  // refers to a different member.
  if (p->input_state) connections.set_input_state(id, std::move(p->input_state));
  if (p->advanced_settings) connections.set_advanced_settings(id, std::move(p->advanced_settings));
  (void)core.save_connections();
  broadcast_connection_updated(core, id);
  tell_page_updated(core, id);
}

// Applies just the members that are present, then saves and broadcasts once for all of them. A
// request with none of them still does both.
void handle_update_connection_settings(CoreActor& core, const pc::Message& message) {
  auto p = detail::read_payload<pc::UpdateConnectionSettingsPayload>(message.payload);
  if (!p) {
    PLX_ERROR(kTarget, "Failed to parse UpdateConnectionSettingsPayload", field("error", p.error()));
    return;
  }
  const auto& id = p->connection_id;
  PLX_DEBUG(kTarget, "Updating connection settings", field("connection_id", id.to_string()),
            field("has_url", p->url.has_value()), field("has_browser", p->browser_id.has_value()),
            field("has_settings", p->advanced_settings.has_value()));
  if (!detail::from_current_plugin(core, message, id, "update-connection-settings")) return;
  auto& connections = core.connection_manager();
  // `url` is wrapped as {"url": ...} to go through the same update as the general input, and
  // `input_state` is applied after it.
  if (p->url) connections.update_input_state(id, Json{{"url", *p->url}});
  if (p->input_state) connections.update_input_state(id, *p->input_state);
  if (p->browser_id) connections.set_browser(id, std::move(p->browser_id));
  if (p->advanced_settings) connections.set_advanced_settings(id, std::move(p->advanced_settings));
  (void)core.save_connections();
  broadcast_connection_updated(core, id);
}

}  // namespace plx::core
