// The page's diagnostics commands: the log query, the page's own log records
// and the build profile.
#include "log_commands.hpp"

#include <limits>
#include <mutex>

#include <plx/log_core/global_storage.hpp>
#include <plx/log_core/log_query.hpp>
#include <plx/log_schema/log_json.hpp>
#include <plx/logging/log.hpp>

#include "plx/app/version.hpp"

namespace plx::app::log_commands {

namespace asio = boost::asio;

namespace {

// SQLite's LIMIT and OFFSET take signed 64-bit numbers.
std::int64_t clamp_count(std::uint64_t count) {
  // The limit is applied before the cast, as a plain cast would turn 9223372036854775808 into a
  // negative number, and SQLite reads a negative LIMIT as no limit. Here that value becomes
  // 9223372036854775807.
  return static_cast<std::int64_t>(std::min<std::uint64_t>(count, std::numeric_limits<std::int64_t>::max()));
}

// The page's level: ASCII letters lower-cased; any other name is info.
log::Level trace_level(std::string level) {
  // Only A to Z are shifted, independent of the locale: 'W' is 87 - 65 + 97 = 119, 'w'. So "WARN"
  // matches below, while "warning" matches nothing and becomes info.
  for (auto& c : level) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (level == "trace") return log::Level::trace;
  if (level == "debug") return log::Level::debug;
  if (level == "warn") return log::Level::warn;
  if (level == "error") return log::Level::error;
  return log::Level::info;
}

}  // namespace

std::expected<log_core::LogQuery, std::string> build_log_query(const CommandArgs& args) {
  auto params = args.record<LogQueryParams>("params");
  if (!params) return std::unexpected(params.error());
  log_core::LogQuery query;
  query.from = params->from;
  query.to = params->to;
  query.search = params->search;
  // An absent limit or offset leaves the query's own default in place.
  if (params->limit) query.limit = clamp_count(*params->limit);
  if (params->offset) query.offset = clamp_count(*params->offset);
  if (params->levels) {
    // Makes the list present even when the page sent an empty one, so the query can tell an empty
    // list from none at all.
    query.levels.emplace();
    for (const std::string& name : *params->levels) {
      auto level = log_schema::parse_log_level(name);
      if (!level) return std::unexpected(args.invalid("params", level.error()));
      query.levels->push_back(*level);
    }
  }
  return query;
}

asio::awaitable<CommandResult> get_logs(CommandArgs args, std::shared_ptr<const CommandHost>) {
  auto query = build_log_query(args);
  if (!query) co_return std::unexpected(query.error());
  const log_core::LogStorageHandle storage = log_core::global_storage();
  log_core::StoreResult<std::vector<log_schema::LogEntry>> found;
  {
    // Held for the query alone; the error text and the JSON are made after its release. `found` is
    // declared outside the block so that it outlives the lock.
    std::lock_guard lock(storage->lock);
    found = log_core::query_logs(storage->storage, *query);
  }
  if (!found) co_return std::unexpected("Failed to query logs: " + found.error().message);
  // The records' own compact form, members in declared order.
  co_return PageJson::written(log_schema::log_entries_to_json(*found));
}

// An unknown level name is not an error here, whereas build_log_query rejects one.
asio::awaitable<CommandResult> frontend_trace(CommandArgs args, std::shared_ptr<const CommandHost>) {
  auto level = args.text("level");
  if (!level) co_return std::unexpected(level.error());
  auto message = args.text("message");
  if (!message) co_return std::unexpected(message.error());
  auto fields = args.optional_value("fields");
  if (!fields) co_return std::unexpected(fields.error());
  auto source = args.optional_record<FrontendTraceSource>("source");
  if (!source) co_return std::unexpected(source.error());

  // Stands in when the page sends no source at all. A source that lacks only some parts keeps its
  // file, and the value_or calls below fill line and column with 0 and the function with
  // "frontend".
  FrontendTraceSource unknown;
  unknown.file = "unknown";
  const FrontendTraceSource where = source->value_or(unknown);
  // The pipeline takes the record's whole location from the four source fields.
  PLX_LOG(trace_level(*level), "plx::frontend", log::verbatim(*message),
          log::field("frontend_fields", *fields ? log_schema::context_to_json(**fields) : std::string("null")),
          log::field("frontend_source_file", where.file),
          log::field("frontend_source_line", where.line.value_or(0)),
          log::field("frontend_source_column", where.column.value_or(0)),
          log::field("frontend_source_module", where.function.value_or("frontend")));
  co_return nullptr;
}

asio::awaitable<CommandResult> get_build_profile_info(CommandArgs, std::shared_ptr<const CommandHost>) {
  // The double braces make an object with one member; with single braces nlohmann would build an
  // array of two strings.
  co_return nlohmann::json{{"profile", build_profile}};
}

}  // namespace plx::app::log_commands
