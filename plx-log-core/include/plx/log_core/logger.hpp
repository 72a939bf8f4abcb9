#pragma once

// The logger pipeline: the store opened once and published, the filter, the
// one consumer (LogLayer) and the writer thread "plx-log-writer" between the
// queue and logs.db.

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <plx/log_schema/log_entry.hpp>
#include <plx/logging/consumer.hpp>

namespace plx::log_core {

/// The producer of the host's own records: the version given, this
/// machine's operating system ("linux") and processor architecture (as the
/// kernel names it, for example "x86_64"), the build profile "beta".
log_schema::SystemInfo host_system_info(std::string_view plx_version);

/// The filter of the directive "plx=<level>"; a level name that does not read
/// gives the filter at error.
log::Filter filter_for_level(std::string_view level_name);

struct LoggerOptions {
  /// Also sees every accepted event (the program's test builds echo them).
  std::shared_ptr<log::Consumer> mirror;
};

/// Opens logs.db at `log_db_path`, publishes it (global_storage.hpp), starts
/// the writer thread and installs the consumer at level info. Fails with the
/// store's error, with "Storage already initialized" on a second call (the
/// first store and pipeline stay), or when a consumer is installed already.
std::expected<void, std::string> init_logger(const std::filesystem::path& log_db_path, std::string_view version,
                                             LoggerOptions options = {});

/// Waits, at most `limit`, until every record queued before the call has been
/// written (or refused by the store). True when it was.
bool flush_logger(std::chrono::milliseconds limit);

/// The orderly end: no more records are accepted, those queued are written,
/// the writer thread is joined and logs.db is closed (so that its -wal and
/// -shm files go), all within `limit`. True when the writer ended in time.
/// Records logged later are dropped with the closed-queue line; later store
/// operations fail (the panic hook then writes panic.log).
bool shutdown_logger(std::chrono::milliseconds limit);

}  // namespace plx::log_core
