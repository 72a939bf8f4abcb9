/*
 * Runs one link to the host as a coroutine, from connecting until the link closes.
 * run_host_session opens the WebSocket, sends the greeting, the replay site and two requests,
 * publishes the client in the shared state, and then starts a handler for each message received. A
 * failed opening step ends the session with error text, while a closed channel ends it without
 * one.
 */
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "log_target.hpp"
#include "plx/common/payload/site.hpp"
#include "plx/logging/log.hpp"
#include "plx/scribola/host_link.hpp"

namespace plx::scribola {

namespace pei = plugin_exe_interface;

namespace {

// Builds a request with an empty object as payload. The message carries a request id, which the
// caller reads to recognise the answer.
common::Message request(common::MessageType type, const std::string& plugin_id) {
  return common::Message::new_(type, common::Source::plugin(common::PluginId(plugin_id)), common::Destination::core(),
                               nlohmann::json::object());
}

}  // namespace

// Takes the context by value, since a reference could dangle while the coroutine is suspended.
asio::awaitable<std::expected<void, std::string>> run_host_session(LinkContext context) {
  auto& state = *context.state;
  auto connect = pei::connect_websocket(state.host_url, context.connect);
  auto connection = co_await std::move(connect);
  if (!connection) co_return std::unexpected(pei::ClientError::connection(connection.error()).text());

  auto [outgoing, incoming] = pei::open_host_connection(std::move(*connection));
  const auto plugin_id = common::Uuid::new_v4();
  auto client = std::make_shared<HostClient>(std::move(outgoing), std::move(incoming), plugin_id);
  const std::string id = plugin_id.to_string();
  PLX_INFO(kLogTarget, "Connected to PLX", plx::log::field("plugin_id", id));

  auto hello = pei::build_plugin_hello(id, "Scribola", {"scribola", "comment-processor", "ui"});
  if (!hello) co_return std::unexpected(hello.error().text());
  if (auto sent = pei::send_message(*client, std::move(*hello)); !sent) co_return std::unexpected(sent.error().text());

  common::AddSitePayload site{std::string(kReplaySiteId), "リプレイ（録画再生）",
                              {{"type", "object"}, {"properties", nlohmann::json::object()}}};
  auto site_payload = common::to_json_value(site);
  if (!site_payload) co_return std::unexpected(site_payload.error().text);
  auto add_site = common::Message::notify(common::MessageType::AddSite, common::Source::plugin(common::PluginId(id)),
                                          common::Destination::core(), std::move(*site_payload));
  if (auto sent = pei::send_message(*client, std::move(add_site)); !sent) co_return std::unexpected(sent.error().text());

  auto logs_dir = request(common::MessageType::GetLogsDir, id);
  // The request id must be copied out before the message is moved into the send below.
  const SessionInfo session{plugin_id, *logs_dir.request_id};
  if (auto sent = pei::send_message(*client, std::move(logs_dir)); !sent) co_return std::unexpected(sent.error().text());
  if (auto sent = pei::send_message(*client, request(common::MessageType::GetMainWindowState, id)); !sent)
    co_return std::unexpected(sent.error().text());

  // The state is published only after the four opening messages were sent, so a failure before
  // this point leaves the client and the status as they were.
  state.plugin_id.set(plugin_id);
  state.host_client.set(client);
  state.log_sender->set(client);
  state.link_status.set(HostLinkStatus::Connected);
  emit_connection_status(*context.app, HostLinkStatus::Connected);

  auto receiver = client->take_incoming();
  if (!receiver) co_return std::unexpected(std::string("メッセージ受信チャネルが既に使用中"));
  for (;;) {
    auto next = receiver->receive();
    auto message = co_await std::move(next);
    // An empty result means the channel has ended; it is the loop's only way out.
    if (!message) break;
    // Detached, so the loop reads the next message without waiting for this handler to end. Each
    // handler gets its own copy of the context and the session.
    asio::co_spawn(context.handler_executor(), handle_host_message(context, session, std::move(*message)),
                   asio::detached);
  }
  PLX_INFO(kLogTarget, "WebSocket 接続が閉じられました");
  co_return std::expected<void, std::string>{};
}

}  // namespace plx::scribola
