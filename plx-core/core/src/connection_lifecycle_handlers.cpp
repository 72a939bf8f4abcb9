// The handlers that carry a connection through its life: connect is rewritten
// from the stored connection and forwarded to the site's plugin; the plugin's
// reports move the status and reach every plugin and then the page.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <plx/common/payload/builtin.hpp>
#include <plx/logging/log.hpp>

#include "connection_rules.hpp"
#include "plx/core/message_handlers.hpp"

namespace plx::core {

namespace pc = plx::common;
using detail::core_notice;
using detail::kTarget;
using plx::log::field;
using Json = nlohmann::json;
using Type = pc::MessageType;
using Kind = ConnectionStatus::Kind;

namespace {

// The connect payload as the site plugin must see it: site and browser by
// their display names, the stored input with the URL and the advanced settings.
pc::ConnectPayload rebuilt_connect(const SiteAndBrowserManager& registry, const Connection& c,
                                   const pc::ConnectPayload& received) {
  // Starts from the received payload, so whatever the stored connection does not supply stays as
  // the sender wrote it.
  pc::ConnectPayload out = received;
  if (c.site_id) {
    const auto* site = registry.find_site(*c.site_id);
    // An id the registry no longer knows stands in for its own display name, so the plugin still
    // gets a usable id. The browser below is handled the same way.
    out.site = pc::SiteInfo{.name = site ? site->display_name : *c.site_id, .id = *c.site_id};
  }
  if (c.browser_id) {
    const auto* browser = registry.find_browser(*c.browser_id);
    out.browser = pc::BrowserInfo{.name = browser ? browser->display_name : *c.browser_id, .id = *c.browser_id};
  }
  // Stored input wins as a whole over the received input; the two are not merged.
  Json fields = c.input_state ? *c.input_state : received.input.other;
  // The member access below needs an object, as erasing by key or writing a member throws on, for
  // example, a string or an array.
  if (!fields.is_object()) fields = Json::object();
  // The type is the payload's own; a stored one would stand beside it.
  fields.erase("input_type");
  // The connection's separate URL only fills a gap. With fields {"url": "A"} and a stored URL "B",
  // "A" stays; with fields {} the result is {"url": "B"}. Advanced settings follow the same rule.
  if (!fields.contains("url") && c.url) fields["url"] = *c.url;
  if (!fields.contains("advanced_settings") && c.advanced_settings) fields["advanced_settings"] = *c.advanced_settings;
  out.input = pc::InputInfo{.input_type = "url", .other = std::move(fields)};
  return out;
}

// Makes the id list for a log line. Sorting keeps the text the same whatever order the plugin
// table yields, so ids "b" and "a" give "a,b".
std::string registered_ids(const CoreActor& core) {
  std::vector<std::string_view> ids;
  for (const auto& [id, plugin] : core.logical_plugins()) ids.push_back(id);
  std::ranges::sort(ids);
  return fmt::format("{}", fmt::join(ids, ","));
}

// connected, connect-failed and disconnected: the new status, a copy of the
// report to every plugin, then the report itself to the page.
template <class Payload, class LogReport>
void apply_status_report(CoreActor& core, const pc::Message& message, Kind kind, LogReport&& log_report) {
  auto p = detail::read_or_log<Payload>(message);
  if (!p) return;
  // Runs before the log line and the status change, so a refused report has no effect on either.
  if (!detail::from_current_plugin(core, message, p->connection_id, pc::message_type_name(message.message_type)))
    return;
  log_report(*p);
  // The status is set before anyone is told, so the table already agrees with the message being
  // sent. A failure's reason is not put in the status; it travels in the payload.
  core.connection_manager().set_status(p->connection_id, ConnectionStatus{kind, {}});
  core.broadcast_to_plugins(core_notice(message.message_type, pc::Destination::broadcast(), message.payload));
  core.notify_page(message);
}

}  // namespace

// Feeds a failure found by the core into the handler for a plugin's own connect-failed report, so
// both take the same route through checks, status, plugins and page.
void send_connect_failed(CoreActor& core, const pc::Uuid& connection_id, std::string reason) {
  handle_connect_failed(core, detail::page_notice(Type::ConnectFailed, detail::value_or_null(pc::ConnectFailedPayload{
                                                                           connection_id, std::move(reason)})));
}

// Completes the stored connection from the message, rebuilds the payload from it, marks the
// connection Connecting and then looks for the plugin, first by the stored plugin id and then
// through the site. Once Connecting is set, every way out either forwards the message or calls
// send_connect_failed.
void handle_connect(CoreActor& core, const pc::Message& message) {
  auto p = detail::read_or_log<pc::ConnectPayload>(message);
  if (!p) return;
  auto& connections = core.connection_manager();
  const auto& registry = core.site_browser_manager();
  const auto id = p->connection_id;

  bool changed = false;
  // The message's site is used only while the connection has no plugin, so a connect cannot move a
  // connection that already has one.
  if (const auto* c = connections.get(id); c == nullptr || !c->plugin_id) {
    if (const auto* site = registry.find_site(p->site.id)) {
      connections.set_site(id, site->site_id, site->plugin_id);
      changed = true;
    }
  }
  // The first object input is remembered and later ones are not. If {"url": "A"} is stored and a
  // connect brings {"url": "B"}, rebuilt_connect forwards "A".
  if (const auto* c = connections.get(id); c != nullptr && !c->input_state && p->input.other.is_object()) {
    connections.set_input_state(id, p->input.other);
    changed = true;
  }
  // Sent before the connect itself, so the plugin can learn of the completed connection first.
  // Nothing is sent when both parts were already stored.
  if (changed) broadcast_connection_updated(core, id);

  pc::Message forward = message;
  // Looked up again after the changes above, so the rebuilt payload includes a site or input that
  // was only just stored.
  const auto* c = connections.get(id);
  const pc::ConnectPayload rebuilt = c != nullptr ? rebuilt_connect(registry, *c, *p) : *p;
  // If the rebuilt payload cannot be written as JSON, `forward` keeps the received one and the
  // connect still goes ahead.
  if (auto payload = pc::to_json_value(rebuilt); payload && c != nullptr) forward.payload = std::move(*payload);
  // Set before the message reaches the host, so the plugin's connected or connect-failed report is
  // applied on top of Connecting and not overwritten by it.
  connections.set_status(id, ConnectionStatus{Kind::Connecting, {}});

  if (c == nullptr) {
    PLX_ERROR(kTarget, "Connection not found", field("connection_id", id.to_string()));
    send_connect_failed(core, id, "接続情報が見つかりません");
    return;
  }
  if (!c->plugin_id) {
    PLX_ERROR(kTarget, "Connection has no plugin_id set", field("connection_id", id.to_string()));
    send_connect_failed(core, id, "接続に紐づくプラグインが設定されていません");
    return;
  }
  const std::string plugin_id = *c->plugin_id;
  PLX_DEBUG(kTarget, "Attempting to find plugin for connection", field("connection_id", id.to_string()),
            field("plugin_id_from_connection", plugin_id), field("registered_plugin_ids", registered_ids(core)));
  if (const auto* plugin = core.find_logical_plugin(plugin_id)) {
    PLX_DEBUG(kTarget, "Found plugin, forwarding connect message", field("plugin_id", plugin_id),
              field("plugin_name", plugin->name), field("connection_id", id.to_string()));
    CoreActor::send_to_host(plugin->host, std::move(forward));
    return;
  }
  // The plugin was reloaded under another id: the site still names it.
  const auto* site = registry.find_site(rebuilt.site.id);
  // An equal id was looked up just above without success, so a second try makes sense only for a
  // different one. If the connection holds "a1" and the site now names "a2", which is loaded, the
  // connection moves to "a2" and the connect goes there.
  if (site != nullptr && site->plugin_id != plugin_id) {
    if (const auto* fresh = core.find_logical_plugin(site->plugin_id)) {
      PLX_WARN(kTarget, "plugin_id is stale (plugin reloaded); re-resolved via site_id and retrying",
               field("stale_plugin_id", plugin_id), field("fresh_plugin_id", site->plugin_id),
               field("connection_id", id.to_string()));
      // Stored so that later messages follow: handle_disconnect, for one, picks its receiver by
      // the connection's plugin_id.
      connections.set_site(id, site->site_id, site->plugin_id);
      CoreActor::send_to_host(fresh->host, std::move(forward));
      return;
    }
  }
  PLX_ERROR(kTarget, "Plugin not found - plugin_id mismatch detected", field("plugin_id", plugin_id),
            field("connection_id", id.to_string()), field("registered_plugin_count", core.logical_plugins().size()));
  send_connect_failed(core, id, "対象プラグインが見つかりません（未読み込みまたは再読み込みが必要です）");
}

// The lambda supplies only the log line; parsing, status and messages are shared with the two
// reports below.
void handle_connected(CoreActor& core, const pc::Message& message) {
  apply_status_report<pc::ConnectedPayload>(core, message, Kind::Connected, [](const auto& p) {
    PLX_INFO(kTarget, "Connection established", field("connection_id", p.connection_id.to_string()));
  });
}

// Ends in the same status as an ordinary disconnect, so the table alone does not tell them apart.
// The reason reaches plugins and page through the forwarded payload.
void handle_connect_failed(CoreActor& core, const pc::Message& message) {
  apply_status_report<pc::ConnectFailedPayload>(core, message, Kind::Disconnected, [](const auto& p) {
    PLX_WARN(kTarget, "Connection failed", field("connection_id", p.connection_id.to_string()),
             field("reason", p.reason));
  });
}

void handle_disconnected(CoreActor& core, const pc::Message& message) {
  apply_status_report<pc::DisconnectedPayload>(core, message, Kind::Disconnected, [](const auto& p) {
    PLX_INFO(kTarget, "Connection disconnected", field("connection_id", p.connection_id.to_string()));
  });
}

// Only passes the request on and leaves the status alone; it changes when the plugin's
// disconnected report arrives at handle_disconnected.
void handle_disconnect(CoreActor& core, const pc::Message& message) {
  auto p = detail::read_or_log<pc::DisconnectPayload>(message);
  if (!p) return;
  const auto id_text = p->connection_id.to_string();
  const auto* c = core.connection_manager().get(p->connection_id);
  const auto* src = message.src.plugin_id();
  if (c != nullptr && c->plugin_id) {
    // A request that came from the serving plugin would otherwise be sent straight back to it.
    if (src != nullptr && src->value == *c->plugin_id) {
      PLX_DEBUG(kTarget, "disconnect: src is the streaming plugin itself; skipping re-forward",
                field("connection_id", id_text));
      return;
    }
    core.unicast_to_plugin(*c->plugin_id, message);
    return;
  }
  PLX_WARN(kTarget, "disconnect: connection has no plugin_id set; message not forwarded",
           field("connection_id", id_text));
  // Without a plugin as its source there is nobody to address the failure to, so the warning above
  // is the whole answer.
  if (src == nullptr) return;
  core.unicast_to_plugin(src->value, core_notice(Type::DisconnectFailed, pc::Destination::plugin(*src),
                                                 detail::value_or_null(pc::ConnectFailedPayload{
                                                     p->connection_id, "接続にプラグインが割り当てられていません"})));
}

// The schema is built from the connection id alone and the table is not consulted, so an id the
// core does not hold is answered too.
MessageOutcome handle_get_connection_input_schema(CoreActor&, const pc::Message& message) {
  auto p = detail::read_payload<pc::GetConnectionInputSchemaPayload>(message.payload);
  if (!p) return std::unexpected("Failed to parse GetConnectionInputSchemaPayload: " + p.error());
  auto payload = pc::to_json_value(pc::connection_input_schema_payload(p->connection_id));
  if (!payload) return std::unexpected("Failed to serialize ConnectionInputSchemaPayload: " + payload.error().text);
  return pc::Message::reply(message, Type::ConnectionInputSchema, std::move(*payload));
}

}  // namespace plx::core
