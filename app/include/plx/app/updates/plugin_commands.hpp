#pragma once

// The page commands of the plugin manager: the registry's and the installed
// plugins, their update targets and constraint statuses, and the install,
// update and uninstall of registry plugins.

#include <boost/asio/awaitable.hpp>

#include "plx/app/commands/arg_records.hpp"
#include "plx/app/commands/commands.hpp"

namespace plx::app::plugin_commands {

using Host = std::shared_ptr<const CommandHost>;

boost::asio::awaitable<CommandResult> list_registry_plugins(CommandArgs args, Host host);
boost::asio::awaitable<CommandResult> list_installed_plugins(CommandArgs args, Host host);
boost::asio::awaitable<CommandResult> list_managed_plugins(CommandArgs args, Host host);
boost::asio::awaitable<CommandResult> get_plugin_update_targets(CommandArgs args, Host host);
boost::asio::awaitable<CommandResult> get_plugin_constraint_status(CommandArgs args, Host host);
boost::asio::awaitable<CommandResult> install_registry_plugin(CommandArgs args, Host host);
boost::asio::awaitable<CommandResult> apply_plugin_updates(CommandArgs args, Host host);
boost::asio::awaitable<CommandResult> uninstall_registry_plugin(CommandArgs args, Host host);

}  // namespace plx::app::plugin_commands
