#pragma once

// The record of a panic (the host's fatal-error path) and panic.log, which
// keeps it across the crash when the store cannot take it at once. Runs on
// the panicking thread in ordinary context, never inside a signal handler.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <plx/log_schema/log_entry.hpp>

namespace plx::log_core {

struct PanicReport {
  /// The panic's text; none when the failure carried no text.
  std::optional<std::string> payload;
  std::string file;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

/// The error record of a panic, with the stack of the calling thread.
log_schema::LogEntry make_panic_entry(const PanicReport& panic, std::string_view plx_version);

/// Stores the panic's record if the store lock is free at once; otherwise
/// (no store yet, the lock held by anyone, the insert refused) writes it as
/// the whole content of `panic_log`. Never waits for the store lock.
void write_panic_entry(const PanicReport& panic, std::string_view plx_version,
                       const std::filesystem::path& panic_log);

/// Takes a panic.log left by the previous run into the store and deletes it;
/// true when its record was stored. A file that does not read as a record is
/// deleted with a warning; one the store refuses stays for the next start.
bool import_panic_log(const std::filesystem::path& panic_log);

}  // namespace plx::log_core
