#pragma once
// Opening plugin libraries for interface detection: the retry budget of every library loader,
// followed, when the library still does not open, by a background diagnostic pass that only
// observes whether the library would have opened a little later (a file briefly locked or
// replaced) or not (a different cause). The pass never loads anything.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>

#include "plx/plugin_loader/shared_library.hpp"

namespace plx::core {

inline constexpr const char* kRegistryLogTarget = "plx::core::PluginLoaderRegistry";
inline constexpr std::uint32_t kDiagnosticAttempts = 20;
inline constexpr std::chrono::milliseconds kDiagnosticInterval{500};

// Opens `dll_path` with the retry budget, logging under the registry's target. After the last
// failed attempt it starts diagnose_load_failure as a detached task on the calling coroutine's
// executor, and returns the last attempt's error.
boost::asio::awaitable<std::expected<plugin_loader::SharedLibrary, plugin_loader::LibraryError>>
load_library_with_retry(std::filesystem::path dll_path);

struct Diagnosis {
  // The diagnostic attempt that opened the library (1-based), or 0 when none did.
  std::uint32_t opened_at_attempt = 0;
  // Whole milliseconds since `started_at`, so the regular retries are included.
  std::uint64_t total_elapsed_ms = 0;
};

// Tries to open the library kDiagnosticAttempts more times, each after kDiagnosticInterval, closes
// it again at once, and logs what it found. `started_at` is when the regular retries began.
boost::asio::awaitable<Diagnosis> diagnose_load_failure(
    std::filesystem::path dll_path, std::chrono::steady_clock::time_point started_at);

}  // namespace plx::core
