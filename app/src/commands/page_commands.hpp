#pragma once

// The page's connection and comment commands, and what they share: reading a
// connection id, finding a connection in the core's list, and asking the core
// for a connection's form schema.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <fmt/format.h>

#include <plx/common/payload/account.hpp>
#include <plx/common/payload/payload_codec.hpp>

#include <plx/common/message.hpp>
#include <plx/common/message_type.hpp>
#include <plx/common/uuid.hpp>
#include <plx/core/connection_manager.hpp>

#include "plx/app/commands/commands.hpp"

namespace plx::app {

using Host = std::shared_ptr<const CommandHost>;

// A connection id as the page sends it: 32 hexadecimal digits alone, in the
// hyphenated form, that form in braces or after "urn:uuid:". The error is the
// fault in the page's words ("invalid character: found `x` at 3", "invalid
// length: found 5", "invalid group count: expected 5, found 2", "invalid
// group length in group 2: expected 4, found 3").
std::expected<common::Uuid, std::string> parse_connection_id(std::string_view text);
// The same, the fault after "Invalid connection_id: ".
std::expected<common::Uuid, std::string> connection_id_argument(std::string_view text);

// "Mailbox has closed" and its kin.
inline std::string delivery_text(platform::actor::RequestError error) {
  return std::string(platform::actor::error_text(error));
}

// Hands one message of the page to the core and waits until it is handled;
// what the core answers is not the page's business.
boost::asio::awaitable<std::expected<void, std::string>> hand_to_core(Host host, common::Message message);

// The connection with this id in the core's list; "Connection not found", or
// the delivery error's text when the core cannot be asked.
boost::asio::awaitable<std::expected<core::Connection, std::string>> listed_connection(Host host, common::Uuid id);

// Sends the core one request of `type` about a connection and waits for its
// reply of type `reply`; the failures name both by their wire names ("Core
// get-send-comment-schema error: …").
boost::asio::awaitable<std::expected<common::Message, std::string>> ask_core(Host host, common::MessageType type,
                                                                             nlohmann::json payload,
                                                                             common::MessageType reply);

// Asks the core for a connection's form: the request payload `Request`
// {connection_id}, the answer read as `Reply`.
template <class Request, class Reply>
boost::asio::awaitable<std::expected<Reply, std::string>> ask_form_schema(Host host, common::Uuid id,
                                                                         common::MessageType type,
                                                                         common::MessageType reply) {
  auto payload = common::to_json_value(Request{id});
  if (!payload)
    co_return std::unexpected(fmt::format("Failed to serialize {}: {}", Request::json_name, payload.error().text));
  auto asked = ask_core(std::move(host), type, std::move(*payload), reply);
  auto answer = co_await std::move(asked);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  auto read = common::read_payload<Reply>(answer->payload);
  if (!read)
    co_return std::unexpected(
        fmt::format("Invalid {} payload: {}", common::message_type_name(reply), read.error().text));
  co_return std::move(*read);
}

namespace connection_commands {
boost::asio::awaitable<CommandResult> get_connections(CommandArgs args, Host host);
boost::asio::awaitable<CommandResult> get_sites(CommandArgs args, Host host);
boost::asio::awaitable<CommandResult> get_browsers(CommandArgs args, Host host);
boost::asio::awaitable<CommandResult> add_connection(CommandArgs args, Host host);
boost::asio::awaitable<CommandResult> remove_connection(CommandArgs args, Host host);
boost::asio::awaitable<CommandResult> rename_connection(CommandArgs args, Host host);
boost::asio::awaitable<CommandResult> reorder_connections(CommandArgs args, Host host);
boost::asio::awaitable<CommandResult> set_connection_site(CommandArgs args, Host host);
boost::asio::awaitable<CommandResult> update_connection_settings(CommandArgs args, Host host);
boost::asio::awaitable<CommandResult> connect(CommandArgs args, Host host);
boost::asio::awaitable<CommandResult> disconnect(CommandArgs args, Host host);
boost::asio::awaitable<CommandResult> detect_url(CommandArgs args, Host host);
}  // namespace connection_commands

namespace comment_commands {
boost::asio::awaitable<CommandResult> fetch_account_info(CommandArgs args, Host host);
boost::asio::awaitable<CommandResult> send_comment(CommandArgs args, Host host);
boost::asio::awaitable<CommandResult> get_comment_schema(CommandArgs args, Host host);
// Off the main thread: it waits for the store, which a comment flood keeps busy.
boost::asio::awaitable<CommandResult> get_users(CommandArgs args, Host host);
}  // namespace comment_commands

}  // namespace plx::app
