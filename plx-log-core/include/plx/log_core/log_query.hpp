#pragma once

// Log queries: stored records read back newest first, narrowed by level, time
// range and a search text. The caller holds the store lock.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plx/log_core/log_storage.hpp"

namespace plx::log_core {

struct LogQuery {
  std::optional<std::int64_t> from;  ///< lowest timestamp, inclusive
  std::optional<std::int64_t> to;    ///< highest timestamp, inclusive
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> offset;  ///< honoured only together with `limit`
  std::optional<std::vector<log_schema::LogLevel>> levels;  ///< absent or empty: every level
  /// Text that the message, the source file or the module path contains. Taken
  /// literally: "%" and "_" in it match only themselves.
  std::optional<std::string> search;
};

/// The matching records, newest first.
StoreResult<std::vector<LogEntry>> query_logs(LogStorage& storage, const LogQuery& query);

}  // namespace plx::log_core
