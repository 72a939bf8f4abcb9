/*
 * Keeps the host link going: one coroutine runs session after session, empties the link's cells
 * when each ends and waits a growing backoff before the next, until stop_requested is set. The
 * flag supervisor_running admits one such coroutine at a time, and reconnect_now cuts a wait
 * short. Status changes and failures go to the page as events on the way.
 */
#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "log_target.hpp"
#include "plx/logging/log.hpp"
#include "plx/scribola/link/host_link.hpp"

namespace plx::scribola {

namespace {

// Failures in a row wait 1, 2, 4, 8 and 16 seconds, then 30, because the next doubling (32) passes
// the limit.
constexpr std::uint64_t kFirstBackoffMs = 1000;
constexpr std::uint64_t kLongestBackoffMs = 30000;

// Gives true when a reconnect was asked for and false when the time ran out. A request made before
// the wait began is taken at once, without a timer.
asio::awaitable<bool> wait_on_timer(std::chrono::milliseconds backoff, WakeSignal& signal) {
  if (signal.take()) co_return true;
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  auto timer = std::make_shared<asio::steady_timer>(executor, backoff);
  // The cancel is posted to the coroutine's executor instead of running on the notifying thread,
  // since a timer must not be used from two threads at once. The shared pointer keeps the timer
  // alive for a cancel that runs late.
  signal.on_notify([timer, executor] { asio::post(executor, [timer] { timer->cancel(); }); });
  // as_tuple returns a cancelled wait as a value; without it the cancel would throw out of the
  // coroutine.
  auto wait = timer->async_wait(asio::as_tuple(asio::use_awaitable));
  co_await std::move(wait);
  signal.forget_waiter();
  co_return signal.take();
}

void empty_link_cells(AppState& state) {
  state.host_client.set(nullptr);
  state.plugin_id.set(std::nullopt);
  state.host_logs_dir.set(std::nullopt);
  state.log_sender->set(nullptr);
}

}  // namespace

BackoffWait timer_backoff_wait() { return &wait_on_timer; }

void emit_connection_status(AppHandle& app, HostLinkStatus status) {
  app.emit("connection-status", nlohmann::json(std::string(link_status_text(status))));
}

bool start_supervisor(const LinkContext& context) {
  bool running = false;
  // The exchange tests and claims the flag in one step, so of two simultaneous callers only one
  // spawns a supervisor.
  if (!context.state->supervisor_running.compare_exchange_strong(running, true)) return false;
  const auto executor = context.link ? context.link : asio::make_strand(context.runtime);
  asio::co_spawn(executor, supervise_host_connection(context), asio::detached);
  return true;
}

// The context is taken by value: the coroutine runs detached and outlives its caller, so it needs
// its own hold on the state.
asio::awaitable<void> supervise_host_connection(LinkContext context) {
  auto& state = *context.state;
  std::uint64_t backoff = kFirstBackoffMs;
  for (;;) {
    while (!state.stop_requested) {
      state.link_status.set(HostLinkStatus::Connecting);
      emit_connection_status(*context.app, HostLinkStatus::Connecting);
      auto session = run_host_session(context);
      auto ended = co_await std::move(session);
      // Done after a failure too, and before the stop test. With the log sender empty, the log
      // layer buffers records again instead of queueing them on an ended link.
      empty_link_cells(state);

      std::string notice;
      if (!ended) {
        notice = "PLX への接続に失敗: " + ended.error();
        PLX_ERROR(kLogTarget, "PLX への接続に失敗", plx::log::field("error", ended.error()));
        context.app->emit("backend-error", nlohmann::json(notice));
      } else {
        backoff = kFirstBackoffMs;
        notice = fmt::format("PLX との接続が切断されました。{}ms 後に再接続します", backoff);
      }
      // disconnect_from_plx clears the list and reports the status itself, so a stop skips both,
      // and the wait.
      if (state.stop_requested) break;

      state.known_connections.with([&](std::vector<KnownConnection>& list) {
        list.clear();
        context.app->emit_json_text("connections-updated", "[]");
      });
      state.link_status.set(HostLinkStatus::Disconnected);
      emit_connection_status(*context.app, HostLinkStatus::Disconnected);
      const std::string retry = fmt::format("{}（{}秒後に再試行）", notice, backoff / 1000);
      context.app->emit("backend-info", nlohmann::json(retry));
      PLX_INFO(kLogTarget, plx::log::verbatim(retry), plx::log::field("backoff_ms", backoff));

      auto wait = context.wait(std::chrono::milliseconds(backoff), state.reconnect_now);
      if (co_await std::move(wait)) {
        PLX_INFO(kLogTarget, "手動再接続要求を受信");
        // The wait after a manual request counts as the first one: if this attempt fails, the next
        // wait is 2 seconds.
        backoff = 2 * kFirstBackoffMs;
      } else {
        backoff = std::min(2 * backoff, kLongestBackoffMs);
      }
    }
    state.supervisor_running = false;
    // A connect that lifted the stop while this loop was leaving found the flag
    // still set and started nothing: carry on for it.
    if (state.stop_requested) co_return;
    // That connect may meanwhile have started a supervisor of its own; then the exchange fails and
    // this one leaves the work to it.
    bool running = false;
    if (!state.supervisor_running.compare_exchange_strong(running, true)) co_return;
  }
}

}  // namespace plx::scribola
