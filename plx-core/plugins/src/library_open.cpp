/*
 * Opens a plugin library with a limited number of retries and, once those run out, goes on probing
 * in the background to tell a slow lock from a lasting fault. The caller gets its result at once;
 * the probe runs detached on the same executor and its finding reaches only the log. Both share
 * one start time, so the reported total includes the normal retries.
 */
#include "plx/core/library_open.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "plx/logging/log.hpp"
#include "plx/plugin_loader/open_retry.hpp"

namespace plx::core {

namespace asio = boost::asio;
namespace pl = plx::plugin_loader;

asio::awaitable<std::expected<pl::SharedLibrary, pl::LibraryError>> load_library_with_retry(
    std::filesystem::path dll_path) {
  const auto started_at = std::chrono::steady_clock::now();
  pl::OpenOutcome outcome = co_await pl::open_with_retry(dll_path);
  pl::log_open_outcome(kRegistryLogTarget, dll_path, outcome);
  if (!outcome.library) {
    // The path and the start time are passed by value, so the detached coroutine can outlive this
    // frame.
    asio::co_spawn(co_await asio::this_coro::executor,
                   diagnose_load_failure(dll_path, started_at), asio::detached);
  }
  co_return std::move(outcome.library);
}

asio::awaitable<Diagnosis> diagnose_load_failure(std::filesystem::path dll_path,
                                                 std::chrono::steady_clock::time_point started_at) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (std::uint32_t attempt = 1; attempt <= kDiagnosticAttempts; ++attempt) {
    // Waiting comes before probing: attempt 1 runs one full interval after the normal retries gave
    // up.
    timer.expires_after(kDiagnosticInterval);
    co_await timer.async_wait(asio::use_awaitable);
    if (pl::SharedLibrary::open(dll_path)) {  // closed again right here
      Diagnosis found{attempt, pl::elapsed_ms_since(started_at)};
      PLX_WARN(kRegistryLogTarget,
                "【診断】通常のリトライ予算を使い切った後、追加待機で読み込みに成功した。"
                "リトライ回数/間隔の見直しが有効な可能性がある",
                plx::log::field("dll_path", dll_path.string()), plx::log::field("diag_attempt", attempt),
                plx::log::field("total_elapsed_ms", found.total_elapsed_ms));
      co_return found;
    }
  }
  // Attempts count from 1, so 0 stands for "never opened".
  Diagnosis none{0, pl::elapsed_ms_since(started_at)};
  PLX_WARN(kRegistryLogTarget,
            "【診断】長時間待っても読み込みできなかった。一時的なロックではない別要因の可能性が高い",
            plx::log::field("dll_path", dll_path.string()),
            plx::log::field("total_elapsed_ms", none.total_elapsed_ms));
  co_return none;
}

}  // namespace plx::core
