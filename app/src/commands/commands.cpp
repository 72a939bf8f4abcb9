/*
 * Serves the page's commands by name. One static table ties each name to a function, and the
 * function's signature decides how it runs: synchronous ones on the thread that calls
 * dispatch_command, asynchronous ones as coroutines on the host's pool. In both cases an error or
 * a standard exception becomes the text of a failed result, which goes to the call's reply. The
 * list given to callers is derived from the same table, so names and modes cannot drift apart. A
 * few small commands live here; the others come from the command groups.
 */
#include "plx/app/commands/commands.hpp"

#include <array>
#include <chrono>
#include <tuple>
#include <vector>
#include <exception>
#include <utility>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fmt/format.h>

#include <plx/common/message.hpp>
#include <plx/common/uuid.hpp>
#include <plx/logging/log.hpp>

#include "plx/app/core/comment_list_events.hpp"
#include "plx/app/core/system_notices.hpp"
#include "plx/app/updates/plugin_commands.hpp"
#include "plx/app/version.hpp"
#include "host_update_commands.hpp"
#include "page_commands.hpp"
#include "log_commands.hpp"
#include "settings_commands.hpp"

namespace plx::app {

namespace asio = boost::asio;

namespace {

using Host = std::shared_ptr<const CommandHost>;
using SyncCommand = CommandResult (*)(const CommandArgs&, const CommandHost&, CommandWindow*);
using AsyncCommand = asio::awaitable<CommandResult> (*)(CommandArgs, Host);

struct Entry {
  std::string_view name;
  // The alternative held is the command's mode: a function that returns an awaitable makes it
  // asynchronous, with no separate flag to keep in step. Asynchronous commands are given no
  // window, only their arguments and a shared hold on the host.
  std::variant<SyncCommand, AsyncCommand> run;
};

// ---- commands served now ----

asio::awaitable<CommandResult> get_current_version(CommandArgs, Host) {
  co_return nlohmann::json(product_version);
}

// The update that the start-up check found required, written as its event's payload is.
asio::awaitable<CommandResult> get_pending_core_update(CommandArgs, Host host) {
  // The page asks this right after registering its listeners.
  if (host->app_state.page_listening) host->app_state.page_listening->open();
  const auto& slot = host->app_state.pending_core_update;
  // No slot and an empty slot look the same to the page: both answer null, meaning that no update
  // is required.
  std::optional<PendingCoreUpdate> update = slot ? slot->get() : std::nullopt;
  if (!update) co_return nullptr;
  auto written = PageJson::record(*update);
  if (!written) co_return std::unexpected(std::move(written.error().text));
  co_return std::move(*written);
}

// Both arguments are read before the window is looked at, so a malformed call is reported as such
// even when the window is gone. The new UUID in the row's id keeps two notices with the same text
// on the same connection apart.
asio::awaitable<CommandResult> emit_system_notice(CommandArgs args, Host host) {
  auto connection = args.text("connectionId");
  if (!connection) co_return std::unexpected(connection.error());
  auto text = args.text("text");
  if (!text) co_return std::unexpected(text.error());
  const auto& list = host->app_state.comment_list;
  if (!host->page || !list) co_return std::unexpected(std::string("the window is gone"));
  // Neither argument is checked: the page may announce anything on any row.
  const CommentRecord row =
      build_system_comment(fmt::format("frontend-notice-{}-{}", *connection, common::Uuid::new_v4().to_string()),
                           *connection, *text, notice_timestamp_now());
  // Through the comment list's events: while earlier rows are held for the
  // page, the notice waits behind them.
  if (auto emitted = list->emit("comment-received", PageJson::written(comment_rows_json(std::span(&row, 1))), 1);
      !emitted)
    co_return std::unexpected(std::move(emitted.error()));
  co_return nullptr;
}

// What the page learns of one plugin that has greeted the core.
struct PluginListEntry {
  std::string plugin_id;
  std::string name;
  std::vector<std::string> role;

  static constexpr std::string_view json_name = "PluginListEntry";
  static constexpr auto json_fields = std::tuple{
      common::field("plugin_id", &PluginListEntry::plugin_id),
      common::field("name", &PluginListEntry::name),
      common::field("role", &PluginListEntry::role),
  };
};

// Every plugin that has greeted the core, in the core's order.
asio::awaitable<CommandResult> get_plugins(CommandArgs, Host host) {
  auto listed = co_await host->app_state.core->plugins();
  if (!listed) co_return std::unexpected(std::string(platform::actor::error_text(listed.error())));
  std::vector<PluginListEntry> entries;
  entries.reserve(listed->size());
  // The values are matched by position. plugin_id and name are both strings, so swapping these
  // members in the struct would still compile and exchange them in the answer.
  for (const auto& plugin : *listed) entries.push_back({plugin.plugin_id, plugin.name, plugin.role});
  auto written = PageJson::record(entries);
  if (!written) co_return std::unexpected(std::move(written.error().text));
  co_return std::move(*written);
}

// Asks one plugin to show its window. An id that no plugin has is the core's
// warning, not the page's error.
asio::awaitable<CommandResult> send_show_plugin_window(CommandArgs args, Host host) {
  // The id is only required to be text; whether such a plugin exists is left to the core.
  auto id = args.text("pluginId");
  if (!id) co_return std::unexpected(id.error());
  auto message = common::Message::notify(common::MessageType::ShowPluginWindow, common::Source::core(),
                                         common::Destination::plugin(common::PluginId(*id)),
                                         nlohmann::json::object());
  // Not inside the co_await expression: GCC 12 would destroy the argument twice.
  auto delivery = host->app_state.core->page_message(std::move(message));
  auto answer = co_await std::move(delivery);
  if (!answer) co_return std::unexpected(std::string(platform::actor::error_text(answer.error())));
  // The outer check covers a message that got no answer, this one an error that the core itself
  // returned.
  if (!*answer) co_return std::unexpected(std::move(answer->error()));
  co_return nullptr;
}

// clang-format off
const std::array<Entry, 47> entries = {{
    {"add_connection", &connection_commands::add_connection},
    {"remove_connection", &connection_commands::remove_connection},
    {"rename_connection", &connection_commands::rename_connection},
    {"reorder_connections", &connection_commands::reorder_connections},
    {"connect", &connection_commands::connect},
    {"disconnect", &connection_commands::disconnect},
    {"get_connections", &connection_commands::get_connections},
    {"get_sites", &connection_commands::get_sites},
    {"get_browsers", &connection_commands::get_browsers},
    {"set_connection_site", &connection_commands::set_connection_site},
    {"update_connection_settings", &connection_commands::update_connection_settings},
    {"detect_url", &connection_commands::detect_url},
    {"fetch_account_info", &comment_commands::fetch_account_info},
    {"send_comment", &comment_commands::send_comment},
    {"get_comment_schema", &comment_commands::get_comment_schema},
    {"emit_system_notice", &emit_system_notice},
    {"get_users", &comment_commands::get_users},
    {"get_settings", &settings_commands::get_settings},
    {"update_settings", &settings_commands::update_settings},
    {"get_settings_schema", &settings_commands::get_settings_schema},
    {"get_plugins", &get_plugins},
    {"send_show_plugin_window", &send_show_plugin_window},
    {"get_column_settings", &settings_commands::get_column_settings},
    {"save_column_settings", &settings_commands::save_column_settings},
    {"get_metadata_column_settings", &settings_commands::get_metadata_column_settings},
    {"save_metadata_column_settings", &settings_commands::save_metadata_column_settings},
    {"get_pinned_tabs", &settings_commands::get_pinned_tabs},
    {"save_pinned_tabs", &settings_commands::save_pinned_tabs},
    {"get_ng_words", &settings_commands::get_ng_words},
    {"save_ng_words", &settings_commands::save_ng_words},
    {"set_always_on_top", &settings_commands::set_always_on_top},
    {"get_logs", &log_commands::get_logs},
    {"frontend_trace", &log_commands::frontend_trace},
    {"get_build_profile_info", &log_commands::get_build_profile_info},
    {"check_for_updates", &host_update_commands::check_for_updates},
    {"get_current_version", &get_current_version},
    {"get_pending_core_update", &get_pending_core_update},
    {"download_core_update", &host_update_commands::download_core_update},
    {"apply_core_update", &host_update_commands::apply_core_update},
    {"list_registry_plugins", &plugin_commands::list_registry_plugins},
    {"list_managed_plugins", &plugin_commands::list_managed_plugins},
    {"list_installed_plugins", &plugin_commands::list_installed_plugins},
    {"get_plugin_update_targets", &plugin_commands::get_plugin_update_targets},
    {"get_plugin_constraint_status", &plugin_commands::get_plugin_constraint_status},
    {"install_registry_plugin", &plugin_commands::install_registry_plugin},
    {"apply_plugin_updates", &plugin_commands::apply_plugin_updates},
    {"uninstall_registry_plugin", &plugin_commands::uninstall_registry_plugin},
}};
// clang-format on

const std::array<CommandInfo, 47> infos = [] {
  // Built from entries, which must therefore stay defined above it. The size 47 is written out for
  // both arrays: a surplus row does not compile, but a missing one would leave an entry with an
  // empty name and a null function, so change the sizes together with the rows.
  std::array<CommandInfo, 47> out{};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out[i] = {entries[i].name, std::holds_alternative<SyncCommand>(entries[i].run) ? CommandMode::synchronous
                                                                                  : CommandMode::asynchronous};
  }
  return out;
}();

// Compares exact names, case included, and the first match wins. The pointer leads into the static
// table and stays valid for the whole run; null means that the name is unknown.
const Entry* find_entry(std::string_view name) {
  for (const auto& entry : entries) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

}  // namespace

std::span<const CommandInfo> command_table() { return infos; }


// False means that no command has this name and that the reply was not called. True means that the
// call was taken on: a synchronous command has already replied on return, an asynchronous one
// replies later.
bool dispatch_command(const std::shared_ptr<const CommandHost>& host, CommandCall call) {
  const Entry* entry = find_entry(call.name);
  if (entry == nullptr) return false;
  // The name only: arguments may carry what users typed.
  PLX_INFO(main_target, "Page command received", log::field("command", entry->name));
  // The table's name is used instead of the call's because it lives as long as the program, while
  // an asynchronous command may outlast the call.
  CommandArgs args(entry->name, std::move(call.args));

  if (auto sync = std::get_if<SyncCommand>(&entry->run)) {
    // Only the command runs inside the try. The reply is called after it, so an exception from the
    // reply is not mistaken for a failed command and answered a second time.
    CommandResult result = [&]() -> CommandResult {
      try {
        return (*sync)(args, *host, call.window);
      } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
      }
    }();
    call.reply(std::move(result));
    return true;
  }

  auto run = std::get<AsyncCommand>(entry->run);
  // Moved out of the call, which ends with this function, into the completion handler, which runs
  // after the coroutine has finished.
  auto reply = std::move(call.reply);
  // The coroutine's lambda holds the host, so the host lives at least until the command ends. It
  // is mutable because the arguments are moved out of its capture.
  asio::co_spawn(
      host->pool,
      [run, args = std::move(args), host]() mutable -> asio::awaitable<CommandResult> {
        // The arguments are handed over outside the co_await expression:
        // GCC 12 destroys argument objects made inside one twice.
        auto command = run(std::move(args), host);
        co_return co_await std::move(command);
      },
      [reply = std::move(reply)](std::exception_ptr failure, CommandResult result) {
        // After an exception the result is only a default-made one, which counts as success. It
        // must be replaced by an error here, or the page would take the failed command for a
        // finished one.
        if (failure) {
          try {
            std::rethrow_exception(failure);
          } catch (const std::exception& e) {
            result = std::unexpected(std::string(e.what()));
          } catch (...) {
            // Something thrown that is no std::exception carries no text to show, so a fixed one
            // stands in for it.
            result = std::unexpected(std::string("command failed"));
          }
        }
        // Reached on success and failure alike, so the page gets one answer for each finished
        // command. It runs on the pool, not on the thread that dispatched the call.
        reply(std::move(result));
      });
  return true;
}

}  // namespace plx::app
