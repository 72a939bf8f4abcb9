// The page's comment commands: account reads, posting and the comment form
// through the core actor, and the users of the comment store.
#include <fmt/format.h>

#include <plx/common/payload/comment.hpp>
#include <plx/common/payload/connect_fill.hpp>
#include <plx/logging/log.hpp>

#include "page_commands.hpp"
#include "plx/app/version.hpp"

namespace plx::app::comment_commands {

namespace pc = plx::common;
namespace asio = boost::asio;
using nlohmann::json;
using plx::log::field;

// Null is the answer on each path that is not an error, the two skips included, so the page cannot
// tell from it whether a message went out; the account data itself is not returned here. The
// arguments are taken by value because the coroutine frame must own them across its suspensions.
asio::awaitable<CommandResult> fetch_account_info(CommandArgs args, Host host) {
  auto text = args.text("connectionId");
  if (!text) co_return std::unexpected(text.error());
  PLX_INFO(main_target, "fetch_account_info command called", field("connection_id", *text));
  auto id = connection_id_argument(*text);
  if (!id) co_return std::unexpected(id.error());
  auto found = co_await listed_connection(host, *id);
  if (!found) co_return std::unexpected(std::move(found.error()));
  const std::string id_text = id->to_string();
  // Without a plugin or a cookie source there is no account to read yet.
  if (!found->plugin_id) {
    PLX_DEBUG(main_target, "fetch_account_info skipped: plugin_id is not set", field("connection_id", id_text));
    co_return nullptr;
  }
  if (!found->browser_id) {
    PLX_DEBUG(main_target, "fetch_account_info skipped: browser_id is not set", field("connection_id", id_text));
    co_return nullptr;
  }
  // A reference into `found`, which lives in the coroutine frame and is neither moved from nor
  // reassigned below, so it stays valid until the end.
  const std::string& plugin = *found->plugin_id;
  PLX_INFO(main_target, "Sending FetchAccountInfo message to plugin", field("connection_id", id_text),
           field("plugin_id", plugin), field("browser_id", *found->browser_id));
  auto payload = pc::to_json_value(pc::fetch_account_info_payload(*id, *found->browser_id));
  if (!payload) co_return std::unexpected("Failed to serialize FetchAccountInfoPayload: " + payload.error().text);
  // A notice to the plugin: the core forwards it unchanged.
  auto handed = hand_to_core(host, pc::Message::notify(pc::MessageType::FetchAccountInfo, pc::Source::core(),
                                                       pc::Destination::plugin(pc::PluginId(plugin)),
                                                       std::move(*payload)));
  auto taken = co_await std::move(handed);
  if (!taken) co_return std::unexpected(std::move(taken.error()));
  PLX_DEBUG(main_target, "FetchAccountInfo message dispatched", field("connection_id", id_text));
  co_return nullptr;
}

// Unlike fetch_account_info, this command treats a connection without a plugin as an error. All
// three arguments are read before the id is parsed, so with several faults a missing text is
// reported ahead of a malformed id.
asio::awaitable<CommandResult> send_comment(CommandArgs args, Host host) {
  auto text = args.text("connectionId");
  if (!text) co_return std::unexpected(text.error());
  auto comment = args.text("text");
  if (!comment) co_return std::unexpected(comment.error());
  auto extra = args.optional_value("extra");  // missing or null: none
  if (!extra) co_return std::unexpected(extra.error());
  auto id = connection_id_argument(*text);
  if (!id) co_return std::unexpected(id.error());
  auto found = co_await listed_connection(host, *id);
  if (!found) co_return std::unexpected(std::move(found.error()));
  if (!found->plugin_id) co_return std::unexpected(std::string("Plugin not assigned to this connection"));
  // Text and extra are moved into the payload here and must not be read afterwards.
  auto payload = pc::to_json_value(pc::SendCommentPayload{*id, std::move(*comment), std::move(*extra)});
  if (!payload) co_return std::unexpected("Failed to serialize SendCommentPayload: " + payload.error().text);
  // With a request id the core runs its send-comment handler, which keeps
  // the text as the connection's comment state before passing it on.
  auto delivery = host->app_state.core->page_message(
      pc::Message::new_(pc::MessageType::SendComment, pc::Source::core(),
                        pc::Destination::plugin(pc::PluginId(*found->plugin_id)), std::move(*payload)));
  auto answer = co_await std::move(delivery);
  // The answer has two layers: the outer one fails when the request to the core did not go
  // through, the inner one when the core replied with a refusal. The outer must be checked first,
  // since the inner exists only on its success.
  if (!answer) co_return std::unexpected(delivery_text(answer.error()));
  // A refusal of the core is the page's to show, not a comment sent.
  if (!*answer) co_return std::unexpected(std::move(answer->error()));
  co_return json("Comment sent");
}

// Does not look the connection up in the core's list first, as the two commands above do: an id
// that parses goes straight into the request, and an unknown one can only show up as a failure of
// that request.
asio::awaitable<CommandResult> get_comment_schema(CommandArgs args, Host host) {
  auto text = args.text("connectionId");
  if (!text) co_return std::unexpected(text.error());
  auto id = connection_id_argument(*text);
  if (!id) co_return std::unexpected(id.error());
  // The template arguments and the message types are paired by position, request first and reply
  // second; the reply's payload is read as the second type.
  auto asked = ask_form_schema<pc::GetSendCommentSchemaPayload, pc::SendCommentSchemaPayload>(
      host, *id, pc::MessageType::GetSendCommentSchema, pc::MessageType::SendCommentSchema);
  auto schema = co_await std::move(asked);
  if (!schema) co_return std::unexpected(std::move(schema.error()));
  auto written = PageJson::record(*schema);
  if (!written) co_return std::unexpected(std::move(written.error().text));
  co_return std::move(*written);
}

// Nothing in here suspends, so the store's lock is taken and released within one uninterrupted
// run. A co_await added below the lock would keep it held while the coroutine sleeps.
asio::awaitable<CommandResult> get_users(CommandArgs, Host host) {
  const auto& store = host->app_state.comment_store;
  // Without a store the page still gets a list, an empty one, and no error.
  if (!store) co_return json::array();
  auto guard = store->lock();
  if (!guard) co_return std::unexpected(std::move(guard.error()));
  auto users = (*guard)->list_users();
  if (!users) co_return std::unexpected(std::move(users.error().message));
  auto written = PageJson::record(*users);
  if (!written) co_return std::unexpected(std::move(written.error().text));
  co_return std::move(*written);
}

}  // namespace plx::app::comment_commands
