/*
 * Opens a plugin library in a coroutine that retries on a timer, and reports the result
 * separately, so callers choose the log target. The outcome carries the attempt count and elapsed
 * time from the loop to the log function.
 */
#include "plx/plugin_loader/open_retry.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "plx/logging/log.hpp"

namespace plx::plugin_loader {

namespace asio = boost::asio;

std::uint64_t elapsed_ms_since(std::chrono::steady_clock::time_point since) {
  auto elapsed = std::chrono::steady_clock::now() - since;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

asio::awaitable<OpenOutcome> open_with_retry(std::filesystem::path path) {
  const auto started_at = std::chrono::steady_clock::now();
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (std::uint32_t attempt = 1;; ++attempt) {
    auto library = SharedLibrary::open(path);
    // Testing the budget before the wait means no delay follows the last failure: five attempts
    // have four waits, at least 200 ms. It also ensures that a failed outcome holds the last
    // error.
    if (library || attempt == kMaxOpenAttempts) {
      co_return OpenOutcome{std::move(library), attempt, elapsed_ms_since(started_at)};
    }
    timer.expires_after(kOpenRetryInterval);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

void log_open_outcome(const char* target, const std::filesystem::path& path,
                      const OpenOutcome& outcome) {
  if (outcome.library) {
    if (outcome.attempts >= 2) {
      PLX_WARN(target, "DLL の読み込みにリトライ後成功", plx::log::field("dll_path", path.string()),
                plx::log::field("attempt", outcome.attempts),
                plx::log::field("elapsed_ms", outcome.elapsed_ms));
    }
    // Returning here keeps the code below, which reads error(), away from an outcome that holds a
    // library.
    return;
  }
  PLX_WARN(target, "DLL の読み込みが全リトライ後も失敗", plx::log::field("dll_path", path.string()),
            plx::log::field("attempts", kMaxOpenAttempts), plx::log::field("elapsed_ms", outcome.elapsed_ms),
            plx::log::field("error", outcome.library.error().message));
}

}  // namespace plx::plugin_loader
