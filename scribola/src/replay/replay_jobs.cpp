#include <boost/asio/this_coro.hpp>

#include "commands/blocking_tasks.hpp"
#include "log_target.hpp"
#include "plx/logging/log.hpp"
#include "plx/scribola/replay/replayer.hpp"

namespace plx::scribola {

asio::awaitable<void> run_replay_job(std::shared_ptr<AppState> state, ReplayRun run, std::uint64_t generation,
                                     std::optional<std::int64_t> seek_target) {
  auto app = run.app;
  std::expected<void, std::string> result;
  // Nothing may leave a job: a throw that got past the run still ends it
  // here, so the flag is cleared and the page told.
  try {
    auto replay = run_replay(std::move(run));
    result = co_await std::move(replay);
  } catch (...) {
    result = std::unexpected(current_exception_text());
  }
  if (seek_target) {
    if (result) PLX_INFO(kLogTarget, "シーク後リプレイ完了", plx::log::field("offset_ms", *seek_target));
    else PLX_ERROR(kLogTarget, "シーク後リプレイ失敗", plx::log::field("error", result.error()));
  } else {
    if (result) PLX_INFO(kLogTarget, "リプレイ完了");
    else PLX_ERROR(kLogTarget, "リプレイ失敗", plx::log::field("error", result.error()));
  }
  // The flag and the generation change together under the flag's lock, so a
  // job that outlived a newer start neither clears its flag nor blanks its
  // progress.
  const bool current = state->replay_running.with([&](bool& running) {
    if (state->replay_generation.load() != generation) return false;
    running = false;
    return true;
  });
  if (current) app->emit("replay-progress", nullptr);
}

}  // namespace plx::scribola
