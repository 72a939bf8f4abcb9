// The page's connection commands: thin requests to the core actor, whose
// handlers keep the list, save it and tell the plugins and the page.
#include <chrono>

#include <fmt/format.h>

#include <plx/common/debug.hpp>
#include <plx/common/payload/connect_fill.hpp>
#include <plx/logging/log.hpp>

#include "page_commands.hpp"
#include "plx/app/version.hpp"

namespace plx::app::connection_commands {

namespace pc = plx::common;
namespace asio = boost::asio;
namespace actor = platform::actor;
using nlohmann::json;
using plx::log::field;

namespace {

// null once the core has taken a change; its refusal unchanged.
CommandResult change_outcome(const actor::RequestResult<core::Outcome>& answer) {
  // The outer layer is the request, the inner one the core's verdict. `*answer` may be read only
  // once the outer check has passed. The refusal is copied, not moved, as the answer is const.
  if (!answer) return std::unexpected(delivery_text(answer.error()));
  if (!*answer) return std::unexpected(answer->error());
  return nullptr;
}

// The entries as one written array, each by its record's own writer (members
// in declared order).
template <class Entry, class ToText>
PageJson written_array(const std::vector<Entry>& entries, ToText to_text) {
  std::string out = "[";
  for (const auto& entry : entries) {
    // Before the first entry `out` holds only the bracket, so size 1 means that no comma is due.
    // With {"a":1} and {"b":2} the size is 1, then 8, which gives [{"a":1},{"b":2}]; no entries
    // give []. This relies on to_text never returning an empty text.
    if (out.size() > 1) out += ',';
    out += to_text(entry);
  }
  out += ']';
  // The text is passed on as finished JSON and is not parsed here, so each to_text must return one
  // complete JSON value.
  return PageJson::written(std::move(out));
}

}  // namespace

// The entries keep the order in which the core returned them, and an empty list is written as []
// rather than null. get_sites and get_browsers take the same path with their own writers.
asio::awaitable<CommandResult> get_connections(CommandArgs, Host host) {
  auto listed = co_await host->app_state.core->connections();
  if (!listed) co_return std::unexpected(delivery_text(listed.error()));
  co_return written_array(*listed, core::connection_to_json_text);
}

asio::awaitable<CommandResult> get_sites(CommandArgs, Host host) {
  auto listed = co_await host->app_state.core->sites();
  if (!listed) co_return std::unexpected(delivery_text(listed.error()));
  co_return written_array(*listed, core::site_entry_to_json_text);
}

asio::awaitable<CommandResult> get_browsers(CommandArgs, Host host) {
  auto listed = co_await host->app_state.core->browsers();
  if (!listed) co_return std::unexpected(delivery_text(listed.error()));
  co_return written_array(*listed, core::browser_entry_to_json_text);
}

// Sends a hand-built message through page_message, while the other changes to a connection below
// call a method of the core made for them. Delivery failure and refusal get different prefixes, so
// this command does not use change_outcome.
asio::awaitable<CommandResult> add_connection(CommandArgs, Host host) {
  PLX_DEBUG("plx::core", "add_connection called");
  // An empty payload: the core gives the connection its default name.
  pc::Message message{.message_type = pc::MessageType::AddConnection,
                      .src = pc::Source::core(),
                      .dst = pc::Destination::core(),
                      .request_id = std::nullopt,
                      .timestamp = 0,
                      .payload = json::object()};
  auto delivery = host->app_state.core->page_message(std::move(message));
  auto answer = co_await std::move(delivery);
  if (!answer) co_return std::unexpected("Failed to send message to core: " + delivery_text(answer.error()));
  if (!*answer) co_return std::unexpected("Core actor error: " + answer->error());
  // The first dereference opens the request's result, the second the core's outcome; both were
  // checked just above. The reply is only logged and not passed to the page.
  PLX_DEBUG(main_target, "add_connection response", field("response", pc::debug_text(**answer)));
  co_return json("");
}

// Whether the connection exists is not checked here; a refusal by the core reaches the page
// through change_outcome.
asio::awaitable<CommandResult> remove_connection(CommandArgs args, Host host) {
  auto text = args.text("connectionId");
  if (!text) co_return std::unexpected(text.error());
  auto id = connection_id_argument(*text);
  if (!id) co_return std::unexpected(id.error());
  auto answer = co_await host->app_state.core->remove_connection(*id);
  co_return change_outcome(answer);
}

// Both arguments are read before the id is parsed, so a missing name is reported ahead of a
// malformed id. The name goes to the core as it was read.
asio::awaitable<CommandResult> rename_connection(CommandArgs args, Host host) {
  auto text = args.text("connectionId");
  if (!text) co_return std::unexpected(text.error());
  auto name = args.text("newName");
  if (!name) co_return std::unexpected(name.error());
  auto id = connection_id_argument(*text);
  if (!id) co_return std::unexpected(id.error());
  auto renamed = host->app_state.core->rename_connection(*id, std::move(*name));
  auto answer = co_await std::move(renamed);
  co_return change_outcome(answer);
}

// Ids are passed on in the page's order. Duplicates, ids that the core does not list and an empty
// list are not sorted out here but left to the core.
asio::awaitable<CommandResult> reorder_connections(CommandArgs args, Host host) {
  auto texts = args.texts("connectionIds");
  if (!texts) co_return std::unexpected(texts.error());
  // Every element must be a connection id before anything is moved.
  std::vector<pc::Uuid> ids;
  for (const auto& text : *texts) {
    auto id = connection_id_argument(text);
    // One bad element ends the command: if the third of five ids is malformed, the core is never
    // called and its order stays as it was.
    if (!id) co_return std::unexpected(id.error());
    ids.push_back(*id);
  }
  auto reordered = host->app_state.core->reorder_connections(std::move(ids));
  auto answer = co_await std::move(reordered);
  co_return change_outcome(answer);
}

asio::awaitable<CommandResult> set_connection_site(CommandArgs args, Host host) {
  auto text = args.text("connectionId");
  if (!text) co_return std::unexpected(text.error());
  auto site = args.text("siteId");
  if (!site) co_return std::unexpected(site.error());
  auto id = connection_id_argument(*text);
  if (!id) co_return std::unexpected(id.error());
  // Must stay above the call to the core, which moves the site's text away.
  PLX_DEBUG(main_target, "Setting connection site", field("connection_id", id->to_string()), field("site_id", *site));
  auto set = host->app_state.core->set_connection_site(*id, std::move(*site));
  auto answer = co_await std::move(set);
  // Delivery failures leave here with their own prefix, so change_outcome below sees only answered
  // requests and returns either null or the core's refusal without a prefix.
  if (!answer) co_return std::unexpected("Failed to set connection site: " + delivery_text(answer.error()));
  co_return change_outcome(answer);
}

// Each optional argument has two layers: an outer error means that the argument could not be read
// and ends the command, an empty inner value means that it was not given and is passed to the core
// as such.
asio::awaitable<CommandResult> update_connection_settings(CommandArgs args, Host host) {
  auto text = args.text("connectionId");
  if (!text) co_return std::unexpected(text.error());
  auto url = args.optional_text("url");
  if (!url) co_return std::unexpected(url.error());
  auto browser = args.optional_text("browserId");
  if (!browser) co_return std::unexpected(browser.error());
  auto advanced = args.optional_value("advancedSettings");
  if (!advanced) co_return std::unexpected(advanced.error());
  auto input = args.optional_value("inputState");
  if (!input) co_return std::unexpected(input.error());
  auto id = connection_id_argument(*text);
  if (!id) co_return std::unexpected(id.error());
  // Logs only which settings are present, not their values, so URLs and form contents stay out of
  // this record. It has to run before the values are moved into the update.
  PLX_DEBUG(main_target, "Updating connection settings", field("connection_id", id->to_string()),
            field("has_url", url->has_value()), field("has_browser", browser->has_value()),
            field("has_settings", advanced->has_value()), field("has_input_state", input->has_value()));
  // The fields are filled by position. The URL and the browser have the same type, as do the
  // advanced settings and the input state, so swapping either pair would still compile.
  auto update = host->app_state.core->update_connection_settings(core::UpdateConnectionSettings{
      *id, std::move(*url), std::move(*browser), std::move(*advanced), std::move(*input)});
  auto answer = co_await std::move(update);
  if (!answer) co_return std::unexpected("Failed to update connection settings: " + delivery_text(answer.error()));
  co_return nullptr;
}

// The order of the checks decides which error the page shows: an unknown connection first, then a
// pending one, then a failed schema request, and only then a missing site or URL.
asio::awaitable<CommandResult> connect(CommandArgs args, Host host) {
  auto text = args.text("connectionId");
  if (!text) co_return std::unexpected(text.error());
  auto id = connection_id_argument(*text);
  if (!id) co_return std::unexpected(id.error());
  auto found = co_await listed_connection(host, *id);
  if (!found) co_return std::unexpected(std::move(found.error()));
  // A snapshot taken before the schema request. The checks and the payload below use these values,
  // even if the core's list changes while that request is waiting.
  const core::Connection& c = *found;
  if (c.status.kind == core::ConnectionStatus::Kind::Pending)
    co_return std::unexpected(std::string("プラグインを読み込み中です。しばらく待ってから再度お試しください"));

  // The form is asked for its initial_data, which becomes the payload's input_state; a connection
  // whose schema cannot be read is therefore not connected.
  auto asked = ask_form_schema<pc::GetConnectionInputSchemaPayload, pc::ConnectionInputSchemaPayload>(
      host, *id, pc::MessageType::GetConnectionInputSchema, pc::MessageType::ConnectionInputSchema);
  auto schema = co_await std::move(asked);
  if (!schema) co_return std::unexpected(std::move(schema.error()));

  // Both optionals are dereferenced below, the site in the log line and both in the payload, so
  // these checks must stay ahead of them.
  if (!c.site_id) co_return std::unexpected(std::string("サイトが選択されていません"));
  if (!c.url) co_return std::unexpected(std::string("URLが入力されていません"));
  PLX_DEBUG(main_target, "Connecting to site", field("connection_id", id->to_string()), field("site_id", *c.site_id));

  // The form's initial data first, then the URL and the advanced settings
  // over it; the stored input is the core's to add.
  auto payload = pc::to_json_value(pc::fill_connect_payload(pc::ConnectSource{.connection_id = *id,
                                                                              .site_id = *c.site_id,
                                                                              .url = *c.url,
                                                                              .input_state = schema->initial_data,
                                                                              .advanced_settings = c.advanced_settings,
                                                                              .browser_id = c.browser_id}));
  if (!payload) co_return std::unexpected("Failed to serialize ConnectPayload: " + payload.error().text);
  // Addressed to the core itself, not to the plugin as a comment is. The null returned afterwards
  // says that the message was handed over, not that the connection is already up.
  auto handed = hand_to_core(
      host, pc::Message::new_(pc::MessageType::Connect, pc::Source::core(), pc::Destination::core(), std::move(*payload)));
  auto taken = co_await std::move(handed);
  if (!taken) co_return std::unexpected(std::move(taken.error()));
  co_return nullptr;
}

// Neither looks the connection up nor checks its status, so a request for one that is not
// connected is still handed to the core.
asio::awaitable<CommandResult> disconnect(CommandArgs args, Host host) {
  auto text = args.text("connectionId");
  if (!text) co_return std::unexpected(text.error());
  // The parser's text alone, unlike the other commands.
  auto id = parse_connection_id(*text);
  if (!id) co_return std::unexpected(id.error());
  auto payload = pc::to_json_value(pc::DisconnectPayload{*id});
  if (!payload) co_return std::unexpected("Failed to serialize DisconnectPayload: " + payload.error().text);
  auto handed = hand_to_core(host, pc::Message::new_(pc::MessageType::Disconnect, pc::Source::core(),
                                                     pc::Destination::core(), std::move(*payload)));
  auto taken = co_await std::move(handed);
  if (!taken) co_return std::unexpected(std::move(taken.error()));
  co_return nullptr;
}

asio::awaitable<CommandResult> detect_url(CommandArgs args, Host host) {
  auto url = args.text("url");
  if (!url) co_return std::unexpected(url.error());
  // The core's own check waits up to 2 s for slow plugins; a pasted URL
  // must not keep the page waiting that long.
  auto asked = host->app_state.core->detect_url(std::move(*url), std::chrono::seconds(1));
  auto answer = co_await std::move(asked);
  // Three results are kept apart: a detected value is returned as JSON, an answer without a value
  // becomes null, and a failed request goes on to the checks below.
  if (answer) {
    if (*answer) co_return json(**answer);
    co_return nullptr;
  }
  // Tested before the general failure, because running out of time counts as nothing detected and
  // not as an error.
  if (answer.error() == actor::RequestError::timed_out) co_return nullptr;
  // Each other request error ends in this one text; the error's own text is not shown.
  co_return std::unexpected(std::string("URL検出チャンネルが閉じました"));
}

}  // namespace plx::app::connection_commands
