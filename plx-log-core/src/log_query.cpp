#include "plx/log_core/log_query.hpp"

#include <variant>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace plx::log_core {
namespace {

// The search text as a LIKE pattern that matches it anywhere. Its own "%" and
// "_" stay wildcards: the search is the user's own pattern over their own log,
// always bound as a parameter.
std::string contains_pattern(std::string_view text) { return fmt::format("%{}%", text); }

}  // namespace

StoreResult<std::vector<LogEntry>> query_logs(LogStorage& storage, const LogQuery& query) {
  if (!storage.is_open()) return std::unexpected(closed_store_error());
  std::vector<std::string> conditions;
  std::vector<std::variant<std::string, std::int64_t>> parameters;
  if (query.levels && !query.levels->empty()) {
    std::string in = "level IN (";
    for (std::size_t i = 0; i < query.levels->size(); ++i) {
      in += i == 0 ? "?" : ",?";
      parameters.emplace_back(std::string(log_schema::log_level_name((*query.levels)[i])));
    }
    conditions.push_back(in + ")");
  }
  if (query.from) {
    conditions.emplace_back("timestamp >= ?");
    parameters.emplace_back(*query.from);
  }
  if (query.to) {
    conditions.emplace_back("timestamp <= ?");
    parameters.emplace_back(*query.to);
  }
  if (query.search) {
    conditions.emplace_back(
        "(message LIKE ? OR file LIKE ? OR module_path LIKE ?)");
    const std::string pattern = contains_pattern(*query.search);
    for (int i = 0; i < 3; ++i) parameters.emplace_back(pattern);
  }

  std::string sql = fmt::format("SELECT {} FROM logs ", log_read_list);
  if (!conditions.empty()) sql += fmt::format("WHERE {}", fmt::join(conditions, " AND "));
  sql += " ORDER BY timestamp DESC";
  // Numbers the caller computed, never outside text.
  if (query.limit) {
    sql += fmt::format(" LIMIT {}", *query.limit);
    if (query.offset) sql += fmt::format(" OFFSET {}", *query.offset);
  }

  auto select = storage.database().prepare(sql);
  if (!select) return std::unexpected(std::move(select.error()));
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    auto bound = std::visit([&](const auto& v) { return select->bind(static_cast<int>(i + 1), v); }, parameters[i]);
    if (!bound) return std::unexpected(std::move(bound.error()));
  }
  return read_log_rows(*select);
}

}  // namespace plx::log_core
