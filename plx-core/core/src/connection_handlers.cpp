// Connection, site and browser handlers as far as the core's routing needs
// them today: each changes the table, tells the plugins and the page, and
// saves the list where the list changed.
#include <charconv>
#include <set>

#include <plx/common/payload/account.hpp>
#include <plx/common/payload/builtin.hpp>
#include <plx/common/payload/connect_fill.hpp>
#include <plx/common/payload/replies.hpp>
#include <plx/common/payload/site.hpp>
#include <plx/logging/log.hpp>

#include "core_internal.hpp"
#include "plx/core/message_handlers.hpp"

namespace plx::core {

namespace pc = plx::common;
using detail::kTarget;
using plx::log::field;
using Json = nlohmann::json;
using Type = pc::MessageType;
using Kind = ConnectionStatus::Kind;

namespace {

pc::Message core_notice(Type type, pc::Destination dst, Json payload) {
  return pc::Message::notify(type, pc::Source::core(), std::move(dst), std::move(payload));
}

void tell_all(CoreActor& core, Type type, Json payload) {
  auto m = core_notice(type, pc::Destination::core(), std::move(payload));
  core.broadcast_to_plugins(m);
  core.notify_page(m);
}

// "#N" with the smallest N from 1 that no connection name uses. A name counts
// when "#" is followed by an unsigned 32-bit number (leading zeros and one
// "+" allowed).
std::string default_connection_name(const ConnectionManager& connections) {
  std::set<std::uint64_t> used;
  for (const auto* c : connections.list()) {
    std::string_view n = c->name;
    if (!n.starts_with('#')) continue;
    n.remove_prefix(1);
    if (n.starts_with('+')) n.remove_prefix(1);
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), value);
    if (ec == std::errc() && end == n.data() + n.size() && !n.empty()) used.insert(value);
  }
  std::uint64_t candidate = 1;
  while (used.contains(candidate)) ++candidate;
  return "#" + std::to_string(candidate);
}

bool blank(std::string_view s) {
  return s.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos;
}

template <class Payload>
std::optional<Payload> read_or_log(const pc::Message& message) {
  auto p = detail::read_payload<Payload>(message.payload);
  if (!p) {
    PLX_WARN(kTarget, "Failed to parse message payload", field("error", p.error()),
             field("message_type", detail::type_name(message)));
    return std::nullopt;
  }
  return std::move(*p);
}

void set_status(CoreActor& core, const pc::Message& message, Kind kind) {
  auto p = read_or_log<pc::ConnectedPayload>(message);
  if (!p) return;
  if (auto* c = core.connection_manager().find(p->connection_id)) c->status = ConnectionStatus{kind, {}};
  core.broadcast_to_plugins(message);
  core.notify_page(message);
}

// The connection and its plugin, when the message comes from that plugin.
Connection* connection_of_sender(CoreActor& core, const pc::Message& message, const pc::Uuid& id) {
  auto* c = core.connection_manager().find(id);
  const auto* src = message.src.plugin_id();
  if (c == nullptr || src == nullptr || !c->plugin_id || *c->plugin_id != src->value) return nullptr;
  return c;
}

// The registering plugin's id and the payload, or nothing (logged) when the
// sender is no plugin or the payload does not read.
template <class Payload>
std::optional<std::pair<std::string, Payload>> registration(const pc::Message& message, std::string_view not_a_plugin,
                                                            std::string_view unreadable) {
  const auto* src = message.src.plugin_id();
  if (src == nullptr) {
    PLX_WARN(kTarget, plx::log::verbatim(not_a_plugin));
    return std::nullopt;
  }
  auto p = detail::read_payload<Payload>(message.payload);
  if (!p) {
    PLX_WARN(kTarget, plx::log::verbatim(unreadable), field("error", p.error()));
    return std::nullopt;
  }
  return std::pair{src->value, std::move(*p)};
}

}  // namespace

pc::ConnectionListItem handle_add_connection(CoreActor& core, const pc::Message& message) {
  std::optional<std::string> given;
  if (auto p = detail::read_payload<pc::AddConnectionPayload>(message.payload)) {
    given = std::move(p->name);
  } else {
    PLX_WARN(kTarget, "Failed to parse AddConnectionPayload; using defaults", field("error", p.error()));
  }
  auto& connections = core.connection_manager();
  Connection c{.connection_id = pc::Uuid::new_v4(),
               .name = given && !blank(*given) ? *given : default_connection_name(connections)};
  pc::ConnectionListItem added{c.connection_id, c.name};
  connections.insert(std::move(c));
  PLX_DEBUG(kTarget, "Connection added", field("connection_id", added.connection_id.to_string()),
            field("name", added.name));
  tell_all(core, Type::ConnectionAdded, pc::connection_added_payload_to_value(added.connection_id, added.name));
  (void)core.save_connections();
  return added;
}

Outcome handle_remove_connection(CoreActor& core, const pc::Uuid& id) {
  const auto* c = core.connection_manager().find(id);
  if (c == nullptr) return std::unexpected("接続が見つかりません: " + id.to_string());
  if (c->status.kind == Kind::Connecting || c->status.kind == Kind::Connected)
    return std::unexpected("接続中の接続は削除できません: " + id.to_string());
  core.connection_manager().remove(id);
  tell_all(core, Type::ConnectionRemoved, detail::value_or_null(pc::ConnectionRemovedPayload{id}));
  (void)core.save_connections();
  return {};
}

void handle_remove_connection_message(CoreActor& core, const pc::Message& message) {
  auto p = read_or_log<pc::ConnectionRemovedPayload>(message);
  if (!p) return;
  if (auto r = handle_remove_connection(core, p->connection_id); !r) {
    auto failed = pc::Message::reply(message, Type::ConnectionRemoveFailed,
                                     detail::value_or_null(pc::ConnectFailedPayload{p->connection_id, r.error()}));
    if (const auto* src = message.src.plugin_id()) {
      core.unicast_to_plugin(src->value, std::move(failed));
    } else {
      core.notify_page(failed);
    }
  }
}

void broadcast_connection_updated(CoreActor& core, const pc::Uuid& id) {
  const auto* c = core.connection_manager().find(id);
  if (c == nullptr) return;
  core.broadcast_to_plugins(core_notice(
      Type::ConnectionUpdated, pc::Destination::broadcast(),
      detail::value_or_null(pc::ConnectionUpdatedPayload{c->connection_id, c->name, c->site_id, c->input_state,
                                                         c->advanced_settings})));
}

Outcome handle_rename_connection(CoreActor& core, const pc::Uuid& id, std::string_view new_name) {
  auto* c = core.connection_manager().find(id);
  if (c == nullptr) return std::unexpected("接続が見つかりません: " + id.to_string());
  c->name = std::string(new_name);
  (void)core.save_connections();
  broadcast_connection_updated(core, id);
  core.notify_page(core_notice(Type::ConnectionUpdated, pc::Destination::core(),
                               pc::connection_added_payload_to_value(id, c->name)));
  return {};
}

Outcome handle_reorder_connections(CoreActor& core, std::span<const pc::Uuid> ordered_ids) {
  if (!core.connection_manager().reorder(ordered_ids))
    return std::unexpected(std::string("並び替え対象の接続IDが現在の接続一覧と一致しません"));
  (void)core.save_connections();
  tell_all(core, Type::ConnectionsReordered,
           detail::value_or_null(pc::ConnectionsReorderedPayload{{ordered_ids.begin(), ordered_ids.end()}}));
  return {};
}

void handle_connection_updated(CoreActor& core, const pc::Message& message) {
  auto p = read_or_log<pc::ConnectionUpdatedPayload>(message);
  if (!p) return;
  auto* c = core.connection_manager().find(p->connection_id);
  if (c == nullptr) return;
  c->name = p->name;
  if (p->site_id) c->site_id = p->site_id;
  if (p->input_state) c->input_state = p->input_state;
  if (p->advanced_settings) c->advanced_settings = p->advanced_settings;
  (void)core.save_connections();
  broadcast_connection_updated(core, p->connection_id);
  core.notify_page(message);
}

void handle_update_connection_settings(CoreActor& core, const pc::Message& message) {
  auto p = read_or_log<pc::UpdateConnectionSettingsPayload>(message);
  if (!p) return;
  auto* c = core.connection_manager().find(p->connection_id);
  if (c == nullptr) return;
  if (p->url) c->url = p->url;
  if (p->browser_id) c->browser_id = p->browser_id;
  if (p->advanced_settings) c->advanced_settings = p->advanced_settings;
  if (p->input_state) c->input_state = p->input_state;
  (void)core.save_connections();
  broadcast_connection_updated(core, p->connection_id);
}

void handle_connect(CoreActor& core, const pc::Message& message) {
  auto p = read_or_log<pc::ConnectedPayload>(message);
  if (!p) return;
  auto* c = core.connection_manager().find(p->connection_id);
  if (c == nullptr || !c->plugin_id) {
    auto failed = core_notice(Type::ConnectFailed, pc::Destination::core(),
                              detail::value_or_null(pc::ConnectFailedPayload{
                                  p->connection_id, c == nullptr ? "接続が見つかりません: " + p->connection_id.to_string()
                                                                 : std::string("接続にプラグインが割り当てられていません")}));
    core.notify_page(failed);
    return;
  }
  c->status = ConnectionStatus{Kind::Connecting, {}};
  core.unicast_to_plugin(*c->plugin_id, message);
}

void handle_connected(CoreActor& core, const pc::Message& message) { set_status(core, message, Kind::Connected); }
void handle_connect_failed(CoreActor& core, const pc::Message& message) {
  set_status(core, message, Kind::Disconnected);
}
void handle_disconnected(CoreActor& core, const pc::Message& message) {
  set_status(core, message, Kind::Disconnected);
}

void handle_disconnect(CoreActor& core, const pc::Message& message) {
  auto p = read_or_log<pc::DisconnectPayload>(message);
  if (!p) return;
  const auto* c = core.connection_manager().find(p->connection_id);
  if (c == nullptr || !c->plugin_id) {
    core.notify_page(core_notice(Type::DisconnectFailed, pc::Destination::core(),
                                 detail::value_or_null(pc::ConnectFailedPayload{
                                     p->connection_id, "接続にプラグインが割り当てられていません"})));
    return;
  }
  const auto* src = message.src.plugin_id();
  if (src != nullptr && src->value == *c->plugin_id) return;
  core.unicast_to_plugin(*c->plugin_id, message);
}

void handle_update_connection_account(CoreActor& core, const pc::Message& message) {
  auto p = read_or_log<pc::UpdateConnectionAccountPayload>(message);
  if (!p) return;
  auto* c = connection_of_sender(core, message, p->connection_id);
  if (c == nullptr) {
    PLX_DEBUG(kTarget, "Ignore stale update-connection-account from non-current plugin");
    return;
  }
  c->account_info = p->account;
  core.notify_page(message);
}

void handle_update_connection_comment_availability(CoreActor& core, const pc::Message& message) {
  auto p = read_or_log<pc::UpdateConnectionCommentAvailabilityPayload>(message);
  if (!p) return;
  auto* c = connection_of_sender(core, message, p->connection_id);
  if (c == nullptr) {
    PLX_DEBUG(kTarget, "Ignore stale update-connection-comment-availability from non-current plugin");
    return;
  }
  c->comment_availability = CommentAvailability{p->can_post, p->reason};
  core.notify_page(message);
}

MessageOutcome handle_get_connection_input_schema(CoreActor&, const pc::Message& message) {
  auto p = detail::read_payload<pc::GetConnectionInputSchemaPayload>(message.payload);
  if (!p) return std::unexpected("Failed to parse GetConnectionInputSchemaPayload: " + p.error());
  auto payload = pc::to_json_value(pc::connection_input_schema_payload(p->connection_id));
  if (!payload) return std::unexpected("Failed to serialize ConnectionInputSchemaPayload: " + payload.error().text);
  return pc::Message::reply(message, Type::ConnectionInputSchema, std::move(*payload));
}

void handle_fetch_account_info(CoreActor& core, const pc::Message& message) {
  auto p = detail::read_payload<pc::FetchAccountInfoRequestPayload>(message.payload);
  if (!p) {
    PLX_WARN(kTarget, "FetchAccountInfoRequestPayload のパースに失敗", field("error", p.error()));
    return;
  }
  const auto* c = core.connection_manager().find(p->connection_id);
  if (c == nullptr || !c->plugin_id || !c->browser_id) {
    PLX_WARN(kTarget, "fetch-account-info要求: plugin_id または browser_id が未設定");
    return;
  }
  core.unicast_to_plugin(*c->plugin_id,
                         core_notice(Type::FetchAccountInfo, pc::Destination::core(),
                                     detail::value_or_null(pc::fetch_account_info_payload(p->connection_id, *c->browser_id))));
}

// ---- Sites and browsers ----------------------------------------------------------

void handle_add_site(CoreActor& core, const pc::Message& message) {
  auto r = registration<pc::AddSitePayload>(message, "AddSite must come from a plugin", "Failed to parse AddSitePayload");
  if (!r) return;
  auto& [plugin_id, p] = *r;
  core.site_browser_manager().add_site(SiteEntry{p.site_id, p.display_name, plugin_id, p.options_schema});
  bool activated = false;
  for (const auto* listed : core.connection_manager().list()) {
    auto* c = core.connection_manager().find(listed->connection_id);
    if (c->status.kind == Kind::Pending && c->site_id == p.site_id) {
      c->plugin_id = plugin_id;
      c->status = ConnectionStatus{Kind::Created, {}};
      activated = true;
    }
  }
  if (activated) (void)core.save_connections();
  core.notify_page(message);
}

void handle_get_sites(CoreActor& core, const pc::Message& message) {
  const auto* src = message.src.plugin_id();
  if (src == nullptr) {
    PLX_WARN(kTarget, "GetSites must come from a plugin");
    return;
  }
  std::vector<pc::SiteListItem> sites;
  for (const auto& s : core.site_browser_manager().list_sites()) sites.push_back({s.site_id, s.display_name});
  core.unicast_to_plugin(src->value, pc::Message::reply(message, Type::GetSitesAck, pc::sites_payload_to_value(sites)));
}

void handle_add_browser(CoreActor& core, const pc::Message& message) {
  auto r = registration<pc::AddBrowserPayload>(message, "AddBrowser must come from a plugin",
                                               "Failed to parse AddBrowserPayload");
  if (!r) return;
  auto& [plugin_id, p] = *r;
  core.site_browser_manager().add_browser(BrowserEntry{p.browser_id, p.browser_name, p.display_name, plugin_id});
  core.notify_page(message);
}

void handle_remove_browser(CoreActor& core, const pc::Message& message) {
  auto p = read_or_log<pc::RemoveBrowserPayload>(message);
  if (!p) return;
  if (core.site_browser_manager().remove_browser(p->browser_id)) core.notify_page(message);
}

}  // namespace plx::core
