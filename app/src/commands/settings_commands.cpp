/*
 * Answers the page's settings calls along two routes. Settings per target are packed into a JSON
 * payload and sent to the core by ask_core, and the reply is unpacked by member_of_reply or
 * dropped. Column layouts, pinned tabs and NG words skip the core and are read from or written to
 * host.settings_dir on the spot. On both routes the arguments are checked before anything is sent
 * or stored, a failure comes back as an error text, and a command with nothing to report succeeds
 * with null.
 */
#include "settings_commands.hpp"

#include <plx/common/message.hpp>
#include <plx/common/payload/payload_codec.hpp>
#include <plx/common/payload/settings.hpp>

#include "plx/app/settings/page_sections.hpp"

namespace plx::app::settings_commands {

namespace asio = boost::asio;
namespace pc = plx::common;
using nlohmann::json;

namespace {

// The two column layouts share their load and store code; only this section key tells them apart,
// so the get and save of one layout must use the same key.
constexpr std::string_view columns_key = "columns";
constexpr std::string_view metadata_columns_key = "metadata_columns";

// Sends one settings request of the page to the core: the core's reply, or
// the text the page's call is rejected with.
asio::awaitable<std::expected<pc::Message, std::string>> ask_core(const Host& host, pc::MessageType type,
                                                                  json payload) {
  // The host comes in by reference, so it must outlive the wait. The commands below hold their own
  // shared pointer in the coroutine frame while they await this.
  auto message = pc::Message::new_(type, pc::Source::core(), pc::Destination::core(), std::move(payload));
  // Not inside the co_await expression: GCC 12 would destroy the argument twice.
  auto delivery = host->app_state.core->page_message(std::move(message));
  auto answer = co_await std::move(delivery);
  // The answer has two layers: the outer one fails when the request got no answer and carries an
  // error code, turned into text here; the inner one fails with the text of the answer itself.
  if (!answer) co_return std::unexpected(std::string(platform::actor::error_text(answer.error())));
  if (!*answer) co_return std::unexpected(std::move(answer->error()));
  co_return std::move(**answer);
}

// Payload is deduced from the member pointer, so &pc::SettingsDataPayload::data alone picks the
// type the reply is parsed as. A reply that does not parse as that type becomes the command's
// error.
template <class Payload>
CommandResult member_of_reply(const pc::Message& reply, json Payload::*member) {
  auto payload = pc::read_payload<Payload>(reply.payload);
  if (!payload) return std::unexpected(std::move(payload.error().text));
  return std::move((*payload).*member);
}

// The record written in its declared order, or null.
template <class T>
PageJson record_or_null(const std::optional<T>& value) {
  // A value that is absent and a record that cannot be written both reach the page as null, not as
  // an error.
  if (!value) return nullptr;
  auto written = PageJson::record(*value);
  if (!written) return nullptr;
  return std::move(*written);
}

// Turns a store result into a command result: the error text is passed on, success becomes null.
CommandResult done(std::expected<void, std::string> saved) {
  if (!saved) return std::unexpected(std::move(saved.error()));
  return nullptr;
}

// The settings are parsed in full before the store is called, so a malformed argument leaves the
// stored section as it was.
CommandResult save_columns(const CommandArgs& args, const CommandHost& host, std::string_view section) {
  auto settings = args.record<ColumnSettings>("settings");
  if (!settings) return std::unexpected(settings.error());
  return done(store_column_settings(host.settings_dir, *host.core_json_lock, section, *settings));
}

}  // namespace

asio::awaitable<CommandResult> get_settings(CommandArgs args, Host host) {
  auto target = args.text("target");
  if (!target) co_return std::unexpected(target.error());
  // Only the target is copied into a fresh object, so other arguments of the page never reach the
  // core.
  json payload = json::object();
  payload["target"] = std::move(*target);
  // Made before it is awaited: GCC 12 destroys argument objects of a co_await expression twice.
  auto asking = ask_core(host, pc::MessageType::GetSettings, std::move(payload));
  auto reply = co_await std::move(asking);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return member_of_reply(*reply, &pc::SettingsDataPayload::data);
}

asio::awaitable<CommandResult> update_settings(CommandArgs args, Host host) {
  auto target = args.text("target");
  if (!target) co_return std::unexpected(target.error());
  // The data is forwarded as it came; this command checks only that it can be read from the
  // arguments, not what it holds.
  auto data = args.value("data");
  if (!data) co_return std::unexpected(data.error());
  json payload = json::object();
  payload["target"] = std::move(*target);
  payload["data"] = std::move(*data);
  auto asking = ask_core(host, pc::MessageType::UpdateSettings, std::move(payload));
  auto reply = co_await std::move(asking);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // Only the success of the reply counts; its payload is not read.
  co_return nullptr;
}

asio::awaitable<CommandResult> get_settings_schema(CommandArgs args, Host host) {
  auto target = args.text("target");
  if (!target) co_return std::unexpected(target.error());
  json payload = json::object();
  payload["target"] = std::move(*target);
  auto asking = ask_core(host, pc::MessageType::GetSettingsSchema, std::move(payload));
  auto reply = co_await std::move(asking);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return member_of_reply(*reply, &pc::SettingsSchemaPayload::schema);
}

CommandResult get_column_settings(const CommandArgs&, const CommandHost& host, CommandWindow*) {
  return record_or_null(load_column_settings(host.settings_dir, columns_key));
}

CommandResult save_column_settings(const CommandArgs& args, const CommandHost& host, CommandWindow*) {
  return save_columns(args, host, columns_key);
}

CommandResult get_metadata_column_settings(const CommandArgs&, const CommandHost& host, CommandWindow*) {
  return record_or_null(load_column_settings(host.settings_dir, metadata_columns_key));
}

CommandResult save_metadata_column_settings(const CommandArgs& args, const CommandHost& host, CommandWindow*) {
  return save_columns(args, host, metadata_columns_key);
}

CommandResult get_pinned_tabs(const CommandArgs&, const CommandHost& host, CommandWindow*) {
  return record_or_null(load_pinned_tabs(host.settings_dir));
}

CommandResult save_pinned_tabs(const CommandArgs& args, const CommandHost& host, CommandWindow*) {
  auto tabs = args.texts("tabs");
  if (!tabs) return std::unexpected(tabs.error());
  return done(store_pinned_tabs(host.settings_dir, *host.core_json_lock, *tabs));
}

CommandResult get_ng_words(const CommandArgs&, const CommandHost& host, CommandWindow*) {
  // Loading has no error path here, so the page gets whatever list load_ng_words returns.
  return json(load_ng_words(host.settings_dir));
}

CommandResult save_ng_words(const CommandArgs& args, const CommandHost& host, CommandWindow*) {
  auto words = args.texts("words");
  if (!words) return std::unexpected(words.error());
  return done(save_ng_words_file(host.settings_dir, *words));
}

// The checks run from argument to window, so a call with a bad argument reports that even when the
// window is gone as well.
CommandResult set_always_on_top(const CommandArgs& args, const CommandHost& host, CommandWindow* window) {
  auto enabled = args.boolean("enabled");
  if (!enabled) return std::unexpected(enabled.error());
  if (window == nullptr) return std::unexpected(std::string("the calling window is gone"));
  // The switch is made before the state is read, so the state posted to the core is the one after
  // the change. A missing state or core only skips the post; the command still succeeds.
  if (auto set = window->set_always_on_top(*enabled); !set) return std::unexpected(set.error());
  // Nothing is reported while the window is minimized.
  if (auto state = window->state(); state && host.app_state.core) host.app_state.core->post_window_state(*state);
  return nullptr;
}

}  // namespace plx::app::settings_commands
