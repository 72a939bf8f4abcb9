#pragma once
// The page commands that drive a replay: start, seek, stop, speed and pause.
// They install each run's control set in the shared state, start its job and
// take back in the host what a replay put there.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "plx/platform/shell/shell.hpp"
#include "plx/scribola/link/host_link.hpp"
#include "plx/scribola/replay/replayer.hpp"

namespace plx::scribola {

using ReplayCommandResult = std::expected<void, std::string>;

// Start, seek and stop take their turn when they are called (not when the
// returned task first runs) and are served in that order: each waits until
// those called before it are done, then meets its guards.
//
// Fails with "すでにリプレイ中です", "PLX に未接続です", "Plugin ID が未設定です"
// or the session-path check's text; starts the job otherwise.
boost::asio::awaitable<ReplayCommandResult> start_replay(LinkContext context, std::string path,
                                                         std::optional<std::int64_t> start_offset_ms,
                                                         ReplayTiming timing = {});
// Stops the run (waiting up to two seconds for its end), takes back what was
// played after the target and plays again from there. A stop that comes
// meanwhile ends the replay: the seek starts nothing and fails with
// "リプレイは停止されました".
boost::asio::awaitable<ReplayCommandResult> seek_replay(LinkContext context, std::int64_t offset_ms,
                                                        ReplayTiming timing = {});
// Asks the run, and a seek under way, to stop, and returns at once. Raised
// under the stop sender's cell lock, so a seek swapping in its own channel
// meanwhile is reached either way.
void signal_replay_stop(AppState& state);
// Stops the run, and a seek under way, at once; once the commands called
// before it are done, ends whatever run they began too, and removes the
// replay's connections from the host.
boost::asio::awaitable<void> stop_replay(LinkContext context, ReplayTiming timing = {});
// Speed held within 0.1 and 16.
ReplayCommandResult set_replay_speed(AppState& state, float speed);
ReplayCommandResult toggle_replay_pause(AppState& state);

// The page-command bodies of the five commands (arguments read from the
// page's JSON, replies null or the failure's text).
void start_replay_command(const LinkContext& context, const nlohmann::json& args,
                          const platform::shell::Responder& reply);
void seek_replay_command(const LinkContext& context, const nlohmann::json& args,
                         const platform::shell::Responder& reply);
void stop_replay_command(const LinkContext& context, const nlohmann::json& args,
                         const platform::shell::Responder& reply);
void set_replay_speed_command(const LinkContext& context, const nlohmann::json& args,
                              const platform::shell::Responder& reply);
void toggle_replay_pause_command(const LinkContext& context, const nlohmann::json& args,
                                 const platform::shell::Responder& reply);

// What a seek sends to take back one undo entry, comments in chunks of 50.
std::vector<common::Message> undo_messages(const UndoEntry& entry, const common::Uuid& plugin_id);

}  // namespace plx::scribola
