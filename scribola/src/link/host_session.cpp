#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "log_target.hpp"
#include "plx/common/payload/site.hpp"
#include "plx/logging/log.hpp"
#include "plx/scribola/link/host_link.hpp"

namespace plx::scribola {

namespace pei = plugin_exe_interface;

namespace {

// Hands prepared messages to their handlers in the order they were received:
// a handler starts only once every earlier message's handler has started.
// Each message gives its room back once its handler has ended, or at once
// when it was dropped.
class InOrderStart {
 public:
  InOrderStart(LinkContext context, SessionInfo session) : context_(std::move(context)), session_(session) {}

  // Message number `n` (counted from 0), of `bytes` payload bytes, is ready;
  // empty when it was dropped.
  void ready(std::uint64_t n, std::size_t bytes, std::optional<PreparedMessage> prepared) {
    std::lock_guard lock(mutex_);
    waiting_.emplace(n, Ready{bytes, std::move(prepared)});
    for (auto next = waiting_.begin(); next != waiting_.end() && next->first == next_; next = waiting_.erase(next)) {
      ++next_;
      auto& [size, message] = next->second;
      if (!message) {
        context_.held_messages->give_back(size);
        continue;
      }
      // Posted, never run here: the handlers' strand takes them in this order, and
      // each starts from there.
      const auto executor = context_.handler_executor();
      asio::post(executor, [executor, context = context_, session = session_, size,
                            message = std::move(*message)]() mutable {
        auto held = context.held_messages;
        asio::co_spawn(executor, handle_host_message(std::move(context), session, std::move(message)),
                       [held, size](std::exception_ptr) { held->give_back(size); });
      });
    }
  }

 private:
  struct Ready {
    std::size_t bytes;
    std::optional<PreparedMessage> message;
  };

  const LinkContext context_;
  const SessionInfo session_;
  std::mutex mutex_;
  std::uint64_t next_ = 0;
  std::map<std::uint64_t, Ready> waiting_;
};

common::Message request(common::MessageType type, const std::string& plugin_id) {
  return common::Message::new_(type, common::Source::plugin(common::PluginId(plugin_id)), common::Destination::core(),
                               nlohmann::json::object());
}

}  // namespace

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

  // The greeting waits for room as every sender that can wait does; on a new
  // link there is room.
  const auto greet = [&client](common::Message message) { return pei::async_send_message(client, std::move(message)); };
  auto hello = pei::build_plugin_hello(id, "Scribola", {"scribola", "comment-processor", "ui"});
  if (!hello) co_return std::unexpected(hello.error().text());
  const common::Uuid hello_request_id = *hello->request_id;
  auto greeting = greet(std::move(*hello));
  if (auto sent = co_await std::move(greeting); !sent) co_return std::unexpected(sent.error().text());

  common::AddSitePayload site{std::string(kReplaySiteId), "リプレイ（録画再生）",
                              {{"type", "object"}, {"properties", nlohmann::json::object()}}};
  auto site_payload = common::to_json_value(site);
  if (!site_payload) co_return std::unexpected(site_payload.error().text);
  auto add_site = greet(common::Message::notify(common::MessageType::AddSite, common::Source::plugin(common::PluginId(id)),
                                                common::Destination::core(), std::move(*site_payload)));
  if (auto sent = co_await std::move(add_site); !sent) co_return std::unexpected(sent.error().text());

  auto logs_dir = request(common::MessageType::GetLogsDir, id);
  const SessionInfo session{plugin_id, *logs_dir.request_id, hello_request_id};
  auto ask_logs_dir = greet(std::move(logs_dir));
  if (auto sent = co_await std::move(ask_logs_dir); !sent) co_return std::unexpected(sent.error().text());
  auto ask_window = greet(request(common::MessageType::GetMainWindowState, id));
  if (auto sent = co_await std::move(ask_window); !sent) co_return std::unexpected(sent.error().text());

  // What replays asked on the last link is answered there or never.
  state.replay_requests->reset();
  state.plugin_id.set(plugin_id);
  state.host_client.set(client);
  state.log_sender->set(client);
  state.link_status.set(HostLinkStatus::Connected);
  emit_connection_status(*context.app, HostLinkStatus::Connected);

  auto receiver = client->take_incoming();
  if (!receiver) co_return std::unexpected(std::string("メッセージ受信チャネルが既に使用中"));
  // However the session ends, the link's read must not wait for it.
  struct CloseOnExit {
    std::shared_ptr<pei::IncomingChannel> channel;
    ~CloseOnExit() { channel->close_receiving(); }
  } close_on_exit{receiver};
  const auto handoff = std::make_shared<InOrderStart>(context, session);
  auto& held = *context.held_messages;
  for (std::uint64_t n = 0;; ++n) {
    // Past the bound the messages stay in the incoming channel, and the
    // handlers never wait for a message of the link: one ends.
    auto room = held.until_free();
    co_await std::move(room);
    auto next = receiver->receive();
    auto message = co_await std::move(next);
    if (!message) break;
    const std::size_t bytes = message->payload.text.size();
    held.take(bytes);
    asio::post(context.preparer_executor(), [handoff, n, bytes, received = std::move(*message)]() mutable {
      std::optional<PreparedMessage> prepared;
      try {
        prepared = prepare_host_message(std::move(received));
      } catch (const std::exception& error) {
        // Out of memory: the message is lost, and the later ones must not wait for it.
        PLX_ERROR(kLogTarget, "メッセージパース失敗", plx::log::field("error", error.what()));
      }
      handoff->ready(n, bytes, std::move(prepared));
    });
  }
  PLX_INFO(kLogTarget, "WebSocket 接続が閉じられました");
  // A link that ended on its own fault (a host that took nothing for the
  // stall limit) ends the session with it, so the page shows why.
  if (auto failure = receiver->failure()) co_return std::unexpected(pei::ClientError::web_socket(*failure).text());
  co_return std::expected<void, std::string>{};
}

}  // namespace plx::scribola
