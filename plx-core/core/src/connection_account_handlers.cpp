// Account information and comment availability that site plugins report about
// their connections, and the requests to read an account again.
#include <plx/common/payload/account.hpp>
#include <plx/common/payload/connect_fill.hpp>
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

// Takes what a site plugin reports about a connection's account or its ability to post, stores it
// in the connection table and passes the report on; in the other direction it asks the plugin to
// read the account again. Both reports must first pass from_current_plugin, and the table is
// changed before anyone is told. Account changes reach the plugins and then the page, comment
// availability only the page. A refresh request changes nothing in the core: it is turned into a
// new message for the connection's plugin.
void handle_update_connection_account(CoreActor& core, const pc::Message& message) {
  auto p = detail::read_or_log<pc::UpdateConnectionAccountPayload>(message);
  if (!p) return;
  PLX_DEBUG(kTarget, "Updating connection account info", field("connection_id", p->connection_id.to_string()),
            field("has_account", p->account.has_value()));
  if (!detail::from_current_plugin(core, message, p->connection_id, "update-connection-account")) return;
  // The optional is stored as it came, so a report without an account is passed on as an empty
  // value. It is moved out of `p`, which is why the messages below use the payload of `message`.
  core.connection_manager().set_account_info(p->connection_id, std::move(p->account));
  core.broadcast_to_plugins(core_notice(Type::UpdateConnectionAccount, pc::Destination::broadcast(), message.payload));
  core.notify_page(message);
}

// Follows the same parse, check, store order as the account report, but sends no broadcast to the
// plugins.
void handle_update_connection_comment_availability(CoreActor& core, const pc::Message& message) {
  auto p = detail::read_or_log<pc::UpdateConnectionCommentAvailabilityPayload>(message);
  if (!p) return;
  PLX_DEBUG(kTarget, "Updating connection comment availability", field("connection_id", p->connection_id.to_string()),
            field("can_post", p->can_post));
  if (!detail::from_current_plugin(core, message, p->connection_id, "update-connection-comment-availability")) return;
  core.connection_manager().set_comment_availability(p->connection_id,
                                                     CommentAvailability{p->can_post, std::move(p->reason)});
  core.notify_page(message);
}

// Each way out before the send only logs, so whoever asked gets no failure message from here.
void handle_fetch_account_info(CoreActor& core, const pc::Message& message) {
  auto p = detail::read_payload<pc::FetchAccountInfoRequestPayload>(message.payload);
  if (!p) {
    PLX_WARN(kTarget, "FetchAccountInfoRequestPayload のパースに失敗", field("error", p.error()));
    return;
  }
  const auto id_text = p->connection_id.to_string();
  const auto* c = core.connection_manager().get(p->connection_id);
  if (c == nullptr) {
    PLX_DEBUG(kTarget, "fetch-account-info要求: 接続が見つかりません", field("connection_id", id_text));
    return;
  }
  // Both ids are needed: the plugin id picks the receiver, and the browser id goes into the
  // payload beside the connection id.
  if (!c->plugin_id || !c->browser_id) {
    PLX_DEBUG(kTarget, "fetch-account-info要求: plugin_id または browser_id が未設定", field("connection_id", id_text));
    return;
  }
  const std::string plugin_id = *c->plugin_id;
  core.unicast_to_plugin(
      plugin_id, core_notice(Type::FetchAccountInfo, pc::Destination::plugin(pc::PluginId(plugin_id)),
                             detail::value_or_null(pc::fetch_account_info_payload(p->connection_id, *c->browser_id))));
}

}  // namespace plx::core
