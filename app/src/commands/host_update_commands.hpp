#pragma once

// The page's commands of the host's own update: the check for a newer build
// on the channel "beta", the package's download and verification, and its
// apply, which hands over to the update helper and ends the host.

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "plx/app/commands/commands.hpp"

namespace plx::app::host_update_commands {

boost::asio::awaitable<CommandResult> check_for_updates(CommandArgs args,
                                                        std::shared_ptr<const CommandHost> host);
boost::asio::awaitable<CommandResult> download_core_update(CommandArgs args,
                                                           std::shared_ptr<const CommandHost> host);
boost::asio::awaitable<CommandResult> apply_core_update(CommandArgs args,
                                                        std::shared_ptr<const CommandHost> host);

}  // namespace plx::app::host_update_commands
