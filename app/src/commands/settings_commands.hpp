/*
 * Declares the handlers in two shapes: coroutines for the commands that wait for a reply from the
 * core, and plain functions for those that finish within the call.
 */
#pragma once

// The page's settings commands: settings per target through the core, the
// page's layout sections and NG words on disk, the always-on-top switch.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "plx/app/commands/arg_records.hpp"
#include "plx/app/commands/commands.hpp"

namespace plx::app::settings_commands {

using Host = std::shared_ptr<const CommandHost>;

// These take their arguments by value because a coroutine outlives the call expression: references
// to the caller's temporaries would dangle after the first suspension, while the copied Host keeps
// the CommandHost alive.
boost::asio::awaitable<CommandResult> get_settings(CommandArgs args, Host host);
boost::asio::awaitable<CommandResult> update_settings(CommandArgs args, Host host);
boost::asio::awaitable<CommandResult> get_settings_schema(CommandArgs args, Host host);

// References suffice from here on, since nothing is used after the return. The window pointer is
// there for a common signature; only set_always_on_top uses it, and it accepts null.
CommandResult get_column_settings(const CommandArgs& args, const CommandHost& host, CommandWindow*);
CommandResult save_column_settings(const CommandArgs& args, const CommandHost& host, CommandWindow*);
CommandResult get_metadata_column_settings(const CommandArgs& args, const CommandHost& host, CommandWindow*);
CommandResult save_metadata_column_settings(const CommandArgs& args, const CommandHost& host, CommandWindow*);
CommandResult get_pinned_tabs(const CommandArgs& args, const CommandHost& host, CommandWindow*);
CommandResult save_pinned_tabs(const CommandArgs& args, const CommandHost& host, CommandWindow*);
CommandResult get_ng_words(const CommandArgs& args, const CommandHost& host, CommandWindow*);
CommandResult save_ng_words(const CommandArgs& args, const CommandHost& host, CommandWindow*);
CommandResult set_always_on_top(const CommandArgs& args, const CommandHost& host, CommandWindow* window);

}  // namespace plx::app::settings_commands
