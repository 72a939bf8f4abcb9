#include "plx/scribola/replay/replay_commands.hpp"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "log_target.hpp"
#include "plx/logging/log.hpp"
#include "plx/scribola/store/session_path.hpp"

namespace plx::scribola {

namespace {

using common::MessageType;
using common::Uuid;

constexpr std::string_view kNotRunning = "リプレイ中ではありません";
constexpr std::string_view kStopped = "リプレイは停止されました";
constexpr std::size_t kRetractionChunk = 50;

ReplayStopSender stop_sender(std::shared_ptr<RunStop> stop) {
  return [stop = std::move(stop)] { stop->raise(); };
}

// The stop of a run on the client's link.
std::shared_ptr<RunStop> make_run_stop(const AppState& state, const HostClient& client) {
  return std::make_shared<RunStop>(client.outgoing_channel(), state.replay_undo_log);
}

// Puts a run's stop into its cell, unless a stop was pressed after the
// command: then nothing of it may begin. Under the cell's lock, where a stop
// raises the signal it finds there, and after that stop was pressed: a stop
// either finds this run's stop in the cell or is seen here.
// A seek also names the run it takes over from: when that one has been
// asked to stop already (by the host's disconnect, say), so has the seek.
bool install_stop(AppState& state, const ReplayTurns::Turn& turn, const std::shared_ptr<RunStop>& stop,
                  const std::shared_ptr<RunStop>& previous = nullptr) {
  return state.replay_stop_tx.with([&](ReplayStopSender& sender) {
    if (turn.stop_pressed_since() || (previous && previous->raised())) return false;
    sender = stop_sender(stop);
    return true;
  });
}

// Puts a run's control set into the cells (see install_stop). The command
// makes the stop itself: a seek watches it from its start.
std::optional<ReplayReceivers> install_control_set(AppState& state, const ReplayTurns::Turn& turn,
                                                   const std::shared_ptr<RunStop>& stop,
                                                   Watch<bool>::Receiver stop_seen) {
  if (!install_stop(state, turn, stop)) return std::nullopt;
  auto pause = std::make_shared<Watch<bool>>(false);
  auto speed = std::make_shared<Watch<float>>(1.0f);
  ReplayReceivers receivers{stop->frames(), std::move(stop_seen), Watch<bool>::Receiver(pause),
                            Watch<float>::Receiver(speed)};
  state.replay_pause_tx.set(pause);
  state.replay_speed_tx.set(speed);
  state.replay_control.stop = stop;
  return receivers;
}

// Marks a seek's run as started and gives it its generation, in one step
// under the flag's lock (the job clears the flag under the same lock), unless
// a stop has come: a stop after this step finds the flag set and waits for
// the run to end, one before it is seen here.
std::optional<std::uint64_t> mark_running(AppState& state, const Watch<bool>::Receiver& stop) {
  return state.replay_running.with([&](bool& running) -> std::optional<std::uint64_t> {
    if (stop.changed()) return std::nullopt;
    running = true;
    return ++state.replay_generation;
  });
}

void start_job(const LinkContext& context, ReplayRun run, std::uint64_t generation,
               std::optional<std::int64_t> seek_target) {
  asio::co_spawn(asio::make_strand(context.runtime),
                 run_replay_job(context.state, std::move(run), generation, seek_target), asio::detached);
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds span) {
  asio::steady_timer timer(co_await asio::this_coro::executor, span);
  auto wait = timer.async_wait(asio::as_tuple(asio::use_awaitable));
  co_await std::move(wait);
}

// Waits, polling every 20 ms, until the job has cleared the running flag;
// after the limit it warns and goes on.
asio::awaitable<void> wait_for_end(AppState& state, std::chrono::milliseconds limit, std::string_view warning) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (!state.replay_running.get()) co_return;
    if (std::chrono::steady_clock::now() >= deadline) break;
    co_await sleep_for(std::chrono::milliseconds(20));
  }
  PLX_WARN(kLogTarget, plx::log::verbatim(warning));
}

ReplayCommandResult stopped_during_seek() {
  PLX_INFO(kLogTarget, "シーク中に停止要求を受信。リプレイを再開しません");
  return std::unexpected(std::string(kStopped));
}

common::Message notification(MessageType type, const Uuid& plugin_id, nlohmann::json payload) {
  return common::Message::notify(type, common::Source::plugin(common::PluginId(plugin_id.to_string())),
                                 common::Destination::core(), std::move(payload));
}

}  // namespace

std::vector<common::Message> undo_messages(const UndoEntry& entry, const Uuid& plugin_id) {
  if (const auto* c = std::get_if<UndoConnection>(&entry.effect)) return connection_removal(c->replay_id, plugin_id);
  if (const auto* m = std::get_if<UndoMetadata>(&entry.effect)) {
    return {notification(MessageType::StreamMetadata, plugin_id,
                         {{"connection_id", m->replay_connection_id.to_string()}, {"clear", true}})};
  }
  const auto& comments = std::get<UndoComments>(entry.effect);
  const std::string connection = comments.replay_connection_id.to_string();
  std::vector<common::Message> out;
  for (std::size_t at = 0; at < comments.comment_ids.size(); at += kRetractionChunk) {
    const auto end = std::min(at + kRetractionChunk, comments.comment_ids.size());
    const std::vector<std::string> chunk(comments.comment_ids.begin() + static_cast<std::ptrdiff_t>(at),
                                         comments.comment_ids.begin() + static_cast<std::ptrdiff_t>(end));
    nlohmann::json envelope{{"event_id", Uuid::new_v4().to_string()},
                            {"connection_id", connection},
                            {"messages", build_retraction_messages(chunk)},
                            {"received_at", 0}};
    out.push_back(notification(MessageType::CommentReceived, plugin_id,
                               {{"connection_id", connection}, {"envelope", std::move(envelope)}}));
  }
  return out;
}

namespace {

asio::awaitable<ReplayCommandResult> start_in_turn(LinkContext context, ReplayTurns::Turn turn, std::string path,
                                                   std::optional<std::int64_t> start_offset_ms, ReplayTiming timing) {
  auto& state = *context.state;
  auto my_turn = turn.wait();
  co_await std::move(my_turn);
  // Test and set in one step, so two starts at the same moment start one run.
  std::uint64_t generation = 0;
  const bool already = state.replay_running.with([&](bool& running) {
    if (running) return true;
    running = true;
    generation = ++state.replay_generation;
    return false;
  });
  if (already) co_return std::unexpected(std::string("すでにリプレイ中です"));
  const auto refuse = [&](std::string text) -> ReplayCommandResult {
    state.replay_running.with([&](bool& running) {
      if (state.replay_generation.load() == generation) running = false;
    });
    return std::unexpected(std::move(text));
  };
  auto client = state.host_client.get();
  if (!client) co_return refuse("PLX に未接続です");
  auto plugin_id = state.plugin_id.get();
  if (!plugin_id) co_return refuse("Plugin ID が未設定です");
  auto checked = check_session_path(path, state.host_logs_dir.get());
  if (!checked) co_return refuse(checked.error());

  auto stop = make_run_stop(state, *client);
  auto receivers = install_control_set(state, turn, stop, Watch<bool>::Receiver(stop->signal()));
  if (!receivers) {
    PLX_INFO(kLogTarget, "開始前に停止要求を受信。リプレイを開始しません");
    co_return refuse(std::string(kStopped));
  }
  state.replay_path.set(*checked);
  const std::int64_t start = start_offset_ms && *start_offset_ms > 0 ? *start_offset_ms : 0;
  const bool resume = start > 0;
  if (resume) state.replay_undo_log->with([](ReplayUndoLog& log) { log.clear(); });
  ReplayRun run{*checked, start, resume, context.app, client, *plugin_id, std::move(*receivers), state.replay_undo_log,
                state.replay_requests, timing};
  start_job(context, std::move(run), generation, std::nullopt);
  co_return ReplayCommandResult{};
}

asio::awaitable<ReplayCommandResult> seek_in_turn(LinkContext context, ReplayTurns::Turn turn, std::int64_t offset_ms,
                                                  ReplayTiming timing) {
  auto& state = *context.state;
  auto& control = state.replay_control;
  auto my_turn = turn.wait();
  co_await std::move(my_turn);
  if (!state.replay_running.get()) co_return std::unexpected(std::string(kNotRunning));
  auto path = state.replay_path.get();
  if (!path) co_return std::unexpected(std::string("リプレイパスが不明です"));
  auto client = state.host_client.get();
  if (!client) co_return std::unexpected(std::string("PLX に未接続です"));
  auto plugin_id = state.plugin_id.get();
  if (!plugin_id) co_return std::unexpected(std::string("Plugin ID が未設定です"));

  // From here on a stop asked of the replay ends the seek too: the new run's
  // stop channel takes the old one's place at once, unless the old run has
  // been asked to stop already or a stop was pressed after the seek.
  auto stop = make_run_stop(state, *client);
  Watch<bool>::Receiver stop_seen(stop->signal());
  const auto previous = control.stop;
  if (!install_stop(state, turn, stop, previous)) co_return stopped_during_seek();
  control.stop = stop;
  if (previous) previous->raise();
  co_await wait_for_end(state, timing.stop_wait, "旧リプレイの終了待機タイムアウト");
  if (stop_seen.changed()) co_return stopped_during_seek();
  // What the stopped engine still had on its way goes out before the undo.
  PLX_INFO(kLogTarget, "シーク: in-flight パイプラインドレイン待機 (150ms)…");
  co_await sleep_for(timing.seek_drain);
  if (stop_seen.changed()) co_return stopped_during_seek();

  bool backward = false;
  auto undo = state.replay_undo_log->with([&](ReplayUndoLog& log) {
    backward = offset_ms < log.high_water_mark();
    return backward ? log.truncate(offset_ms) : log.take_all();
  });
  std::size_t comment_ids = 0, metadata = 0, connections = 0;
  for (const auto& e : undo) {
    if (const auto* c = std::get_if<UndoComments>(&e.effect)) comment_ids += c->comment_ids.size();
    else if (std::holds_alternative<UndoMetadata>(e.effect)) ++metadata;
    else ++connections;
  }
  PLX_INFO(kLogTarget, "シーク: undo 開始", plx::log::field("offset_ms", offset_ms), plx::log::field("is_backward", backward),
           plx::log::field("undo_entry_count", undo.size()), plx::log::field("undo_comment_ids", comment_ids),
           plx::log::field("undo_metadata", metadata), plx::log::field("undo_connections", connections));
  // Whatever the host reads: the undo waits behind none of the run's frames,
  // which its stop has taken back.
  for (const auto& entry : undo) send_regardless_of_bound(*client, undo_messages(entry, *plugin_id));

  auto receivers = install_control_set(state, turn, stop, std::move(stop_seen));
  if (!receivers) co_return stopped_during_seek();
  const auto generation = mark_running(state, receivers->stop);
  if (!generation) co_return stopped_during_seek();
  ReplayRun run{*path, offset_ms, backward, context.app, client, *plugin_id, std::move(*receivers), state.replay_undo_log,
                state.replay_requests, timing};
  start_job(context, std::move(run), *generation, offset_ms);
  co_return ReplayCommandResult{};
}

asio::awaitable<void> stop_in_turn(LinkContext context, ReplayTurns::Turn turn, ReplayTiming timing) {
  auto& state = *context.state;
  // At once, so the run that plays and a seek under way end without waiting
  // for the commands pressed before this one; those that have not begun a
  // run yet begin none (install_stop).
  signal_replay_stop(state);
  // Once they are done, only their runs can be running (and ending): no
  // command pressed after this one begins anything before the removals.
  auto my_turn = turn.wait();
  co_await std::move(my_turn);
  co_await wait_for_end(state, timing.stop_wait, "リプレイ停止待機タイムアウト");
  auto client = state.host_client.get();
  auto plugin_id = state.plugin_id.get();
  if (!client || !plugin_id) co_return;
  const auto ids = state.replay_undo_log->with([](const ReplayUndoLog& log) { return log.connection_replay_ids(); });
  for (const auto& id : ids) send_regardless_of_bound(*client, connection_removal(id, *plugin_id));
}

}  // namespace

// Each takes its turn when called, so calls made one after another are
// served in that order, whichever the runtime runs first.
asio::awaitable<ReplayCommandResult> start_replay(LinkContext context, std::string path,
                                                  std::optional<std::int64_t> start_offset_ms, ReplayTiming timing) {
  auto turn = context.state->replay_control.turns.take();
  return start_in_turn(std::move(context), std::move(turn), std::move(path), start_offset_ms, timing);
}

asio::awaitable<ReplayCommandResult> seek_replay(LinkContext context, std::int64_t offset_ms, ReplayTiming timing) {
  auto turn = context.state->replay_control.turns.take();
  return seek_in_turn(std::move(context), std::move(turn), offset_ms, timing);
}

asio::awaitable<void> stop_replay(LinkContext context, ReplayTiming timing) {
  auto turn = context.state->replay_control.turns.take_stop();
  return stop_in_turn(std::move(context), std::move(turn), timing);
}

void signal_replay_stop(AppState& state) {
  // Raised under the cell's lock: see seek_in_turn.
  state.replay_stop_tx.with([](const ReplayStopSender& stop) {
    if (stop) stop();
  });
}

ReplayCommandResult set_replay_speed(AppState& state, float speed) {
  return state.replay_speed_tx.with([&](const WatchSender<float>& sender) -> ReplayCommandResult {
    if (!sender) return std::unexpected(std::string(kNotRunning));
    sender->send(std::min(16.0f, std::max(0.1f, speed)));
    return {};
  });
}

ReplayCommandResult toggle_replay_pause(AppState& state) {
  return state.replay_pause_tx.with([&](const WatchSender<bool>& sender) -> ReplayCommandResult {
    if (!sender) return std::unexpected(std::string(kNotRunning));
    sender->modify([](bool paused) { return !paused; });
    return {};
  });
}

namespace {

void reply_with(const platform::shell::Responder& reply, const ReplayCommandResult& result) {
  if (result) reply.resolve(nullptr);
  else reply.reject(result.error());
}

void reject_argument(const platform::shell::Responder& reply, std::string_view command, std::string_view key,
                     std::string_view expected) {
  reply.reject(fmt::format("invalid args `{}` for command `{}`: expected {}", key, command, expected));
}

asio::awaitable<void> reply_after(asio::awaitable<ReplayCommandResult> command, platform::shell::Responder reply) {
  reply_with(reply, co_await std::move(command));
}

asio::awaitable<void> stop_and_reply(asio::awaitable<void> stop, platform::shell::Responder reply) {
  co_await std::move(stop);
  reply.resolve(nullptr);
}

}  // namespace

void start_replay_command(const LinkContext& context, const nlohmann::json& args,
                          const platform::shell::Responder& reply) {
  auto path = args.find("path");
  if (path == args.end() || !path->is_string()) return reject_argument(reply, "start_replay", "path", "a string");
  std::optional<std::int64_t> start;
  if (auto offset = args.find("startOffsetMs"); offset != args.end() && !offset->is_null()) {
    if (!offset->is_number_integer()) return reject_argument(reply, "start_replay", "startOffsetMs", "i64");
    if (offset->is_number_unsigned() && offset->get<std::uint64_t>() > std::uint64_t(INT64_MAX))
      return reject_argument(reply, "start_replay", "startOffsetMs", "i64");
    start = offset->get<std::int64_t>();
  }
  asio::co_spawn(context.runtime, reply_after(start_replay(context, path->get<std::string>(), start), reply),
                 asio::detached);
}

void seek_replay_command(const LinkContext& context, const nlohmann::json& args,
                         const platform::shell::Responder& reply) {
  auto offset = args.find("offsetMs");
  if (offset == args.end() || !offset->is_number_integer() ||
      (offset->is_number_unsigned() && offset->get<std::uint64_t>() > std::uint64_t(INT64_MAX)))
    return reject_argument(reply, "seek_replay", "offsetMs", "i64");
  asio::co_spawn(context.runtime, reply_after(seek_replay(context, offset->get<std::int64_t>()), reply), asio::detached);
}

void stop_replay_command(const LinkContext& context, const nlohmann::json&, const platform::shell::Responder& reply) {
  asio::co_spawn(context.runtime, stop_and_reply(stop_replay(context), reply), asio::detached);
}

void set_replay_speed_command(const LinkContext& context, const nlohmann::json& args,
                              const platform::shell::Responder& reply) {
  auto speed = args.find("speed");
  if (speed == args.end() || !speed->is_number()) return reject_argument(reply, "set_replay_speed", "speed", "f32");
  reply_with(reply, set_replay_speed(*context.state, speed->get<float>()));
}

void toggle_replay_pause_command(const LinkContext& context, const nlohmann::json&,
                                 const platform::shell::Responder& reply) {
  reply_with(reply, toggle_replay_pause(*context.state));
}

}  // namespace plx::scribola
