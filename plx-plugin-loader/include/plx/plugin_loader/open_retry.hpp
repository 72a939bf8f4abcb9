#pragma once
// Opening a plugin library with a small retry budget: a library file that is being replaced or
// scanned at the moment of the first attempt usually opens a few tens of milliseconds later.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>

#include "plx/plugin_loader/shared_library.hpp"

namespace plx::plugin_loader {

inline constexpr std::uint32_t kMaxOpenAttempts = 5;
inline constexpr std::chrono::milliseconds kOpenRetryInterval{50};
static_assert(kMaxOpenAttempts >= 1, "a failed open must always have a last error");

struct OpenOutcome {
  // The open library, or the error of the last attempt.
  std::expected<SharedLibrary, LibraryError> library;
  // Attempts made: the one that succeeded, or kMaxOpenAttempts after a failure.
  std::uint32_t attempts = 0;
  // Whole milliseconds since the first attempt began.
  std::uint64_t elapsed_ms = 0;
};

// Tries to open `path` up to kMaxOpenAttempts times, kOpenRetryInterval apart, waiting with a
// timer of the calling coroutine's executor (never blocking the thread). Logs nothing.
boost::asio::awaitable<OpenOutcome> open_with_retry(std::filesystem::path path);

// Whole milliseconds from `since` to now.
std::uint64_t elapsed_ms_since(std::chrono::steady_clock::time_point since);

// Logs the outcome under `target` the way every library loader reports it: a warning after a late
// success and a warning after the last failed attempt; a first-attempt success logs nothing.
void log_open_outcome(const char* target, const std::filesystem::path& path,
                      const OpenOutcome& outcome);

}  // namespace plx::plugin_loader
