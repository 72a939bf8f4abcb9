#pragma once

// The log store: the table `logs` of the SQLite file logs.db, one row per
// record. One connection without locking of its own: every operation needs
// exclusive use of the object, which the store lock of the shared handle
// (global_storage.hpp) provides.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <plx/log_schema/log_entry.hpp>
#include <plx/platform/sqlite/sqlite.hpp>

namespace plx::log_core {

namespace sqlite = plx::platform::sqlite;
using log_schema::LogEntry;

template <typename T>
using StoreResult = sqlite::Result<T>;

/// The columns that reading statements select, in the order `map_log_row` reads.
inline constexpr std::string_view log_read_list =
    "id, level, timestamp, message, file, line, column, module_path, stacktrace, context, plx_version, platform, "
    "arch, build_profile, plugin_version, span_id, parent_span_id, span_name, plugin_id";

class LogStorage {
 public:
  /// Opens (creating when missing) and upgrades the file: WAL, synchronous
  /// NORMAL, the table, the columns added since the first version (with the
  /// version numbers of older rows filled in) and the indexes.
  static StoreResult<LogStorage> open(const std::filesystem::path& path);

  LogStorage(LogStorage&&) noexcept = default;
  LogStorage& operator=(LogStorage&&) noexcept = default;

  /// One row; a refused row (a duplicate id, a full disk) changes nothing.
  StoreResult<void> insert_log(const LogEntry& entry);
  /// All records in one transaction: one refused record stores none of them.
  StoreResult<void> insert_log_batch(std::span<const LogEntry> entries);
  /// The oldest unsent records, oldest first.
  StoreResult<std::vector<LogEntry>> get_unsent_logs(std::int64_t limit);
  StoreResult<void> mark_logs_sent(std::span<const std::string> ids);
  /// Keeps the `keep` newest rows, sent or not; returns how many were deleted.
  StoreResult<std::int64_t> cleanup_logs(std::int64_t keep);

  /// Closes the file for good (the orderly end of the program): SQLite folds
  /// the write-ahead log back into logs.db and removes it. Every later
  /// operation fails with "the log store is closed".
  void close() noexcept;
  bool is_open() const noexcept { return db_.handle() != nullptr; }

  /// The connection, for reading statements built elsewhere (log queries);
  /// check `is_open` first.
  sqlite::Database& database() noexcept { return db_; }

 private:
  explicit LogStorage(sqlite::Database db) noexcept : db_(std::move(db)) {}
  // Declared after the connection so that it is finalised first.
  sqlite::Database db_;
  std::optional<sqlite::Statement> insert_;
};

/// The error of every operation on a closed store.
sqlite::Error closed_store_error();

/// Fills a number column from its version-text column for every distinct text.
StoreResult<void> backfill_version_numbers(sqlite::Database& db, std::string_view text_column,
                                           std::string_view number_column);

/// The record of the current row of a statement that selected `log_read_list`.
/// A stacktrace or context text that is not JSON reads as absent; any other
/// value of the wrong kind fails. Texts that are not UTF-8 (rows of an older
/// build) read with U+FFFD in place of their ill-formed bytes.
StoreResult<LogEntry> map_log_row(const sqlite::Statement& row);

/// Steps a bound statement that selected `log_read_list` to its end: the
/// records in the statement's order, or the first row's error.
StoreResult<std::vector<LogEntry>> read_log_rows(sqlite::Statement& select);

}  // namespace plx::log_core
