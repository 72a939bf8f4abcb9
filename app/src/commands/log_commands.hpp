#pragma once

// The page's diagnostics commands (asynchronous).

#include <expected>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include <plx/log_core/log_query.hpp>

#include "plx/app/commands/arg_records.hpp"
#include "plx/app/commands/commands.hpp"

namespace plx::app::log_commands {

/// The query of "params": levels read by the level parser (an unknown name is
/// an argument error, an empty list means every level), limit and offset
/// clamped to what SQLite takes.
std::expected<log_core::LogQuery, std::string> build_log_query(const CommandArgs& args);

boost::asio::awaitable<CommandResult> get_logs(CommandArgs args, std::shared_ptr<const CommandHost> host);
boost::asio::awaitable<CommandResult> frontend_trace(CommandArgs args, std::shared_ptr<const CommandHost> host);
boost::asio::awaitable<CommandResult> get_build_profile_info(CommandArgs args, std::shared_ptr<const CommandHost> host);

}  // namespace plx::app::log_commands
