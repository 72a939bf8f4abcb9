/*
 * Answers a session viewer's read queries from a session database: a filtered page of comments,
 * facet counts, a histogram over time and summary statistics. Each query prepares its SQL on the
 * caller's SessionDb, binds its values where it has some, steps through the rows and hands back
 * the first error, so a caller gets a whole result or none. session_stats builds on the others: it
 * takes its service and sender lists from session_facets and its peak from comment_histogram. No
 * state is kept here between calls.
 */
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "plx/scribola/store/saturating.hpp"
#include "plx/scribola/store/text.hpp"
#include "plx/scribola/store/viewer.hpp"

namespace plx::scribola {

namespace sq = platform::sqlite;

namespace {

constexpr std::int64_t kMaxPageRows = 1000;
constexpr std::int64_t kMinBucketMs = 1000;
constexpr std::int64_t kPeakBucketMs = 60000;
constexpr std::size_t kTopSenders = 10;

// The text holds numbered placeholders, and ?n stands for parameters[n - 1], so the two must grow
// together. Without conditions the text stays empty and can be appended to a SELECT as it is.
struct WhereClause {
  std::string text;
  std::vector<std::string> parameters;
};

// Filter values go into the parameters, not into the SQL. A query "a" with the service "yt" gives
// "WHERE (body LIKE ?1 ... OR sender_name LIKE ?1 ...) AND service = ?2" and the parameters "%a%"
// and "yt".
WhereClause where_clause(const CommentFilter& filter) {
  std::vector<std::string> conditions;
  WhereClause where;
  if (filter.query) {
    // A query of white space alone counts as no query, and empty texts below likewise set no
    // condition.
    const std::string_view query = trim_white_space(*filter.query);
    if (!query.empty()) {
      where.parameters.push_back(like_pattern(query));
      // The value is already pushed, so the size is its placeholder number counted from 1. Both
      // LIKEs share that one parameter.
      const std::size_t n = where.parameters.size();
      conditions.push_back(fmt::format("(body LIKE ?{0} ESCAPE '\\' OR sender_name LIKE ?{0} ESCAPE '\\')", n));
    }
  }
  if (filter.service && !filter.service->empty()) {
    where.parameters.push_back(*filter.service);
    conditions.push_back(fmt::format("service = ?{}", where.parameters.size()));
  }
  if (filter.sender_id && !filter.sender_id->empty()) {
    where.parameters.push_back(*filter.sender_id);
    conditions.push_back(fmt::format("sender_id = ?{}", where.parameters.size()));
  }
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    where.text += i == 0 ? "WHERE " : " AND ";
    where.text += conditions[i];
  }
  return where;
}

StoreResult<void> bind_texts(sq::Statement& statement, const std::vector<std::string>& values) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    // SQLite numbers parameters from 1, the vector from 0.
    if (auto bound = statement.bind(static_cast<int>(i + 1), values[i]); !bound) return bound;
  }
  return {};
}

// The column numbers follow the SELECT list in comment_page; a change of order there needs the
// same change here.
StoreResult<CommentRow> map_comment_page_row(const sq::Statement& statement) {
  auto id = column_integer(statement, 0);
  if (!id) return std::unexpected(std::move(id.error()));
  auto offset = column_integer(statement, 1);
  if (!offset) return std::unexpected(std::move(offset.error()));
  auto platform_ts = column_integer(statement, 8);
  if (!platform_ts) return std::unexpected(std::move(platform_ts.error()));
  // Makes a string of its own for each text, as SQLite's column memory lasts only until the next
  // step.
  const auto text = [&](int column) { return std::string(statement.column_text(column)); };
  return CommentRow{*id, *offset, text(2), text(3), text(4), text(5), text(6), text(7), *platform_ts};
}

// Rows of (text, count) or (text, text, count).
template <typename Row, typename Make>
StoreResult<std::vector<Row>> collect(SessionDb& db, std::string_view sql, Make make) {
  auto statement = db.prepare(sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  std::vector<Row> rows;
  for (;;) {
    auto row = statement->step();
    if (!row) return std::unexpected(std::move(row.error()));
    // A step without a row ends the result, and this is the one successful way out; an error drops
    // the rows gathered so far.
    if (!*row) return rows;
    auto made = make(*statement);
    if (!made) return std::unexpected(std::move(made.error()));
    rows.push_back(std::move(*made));
  }
}

StoreResult<std::optional<std::int64_t>> info_integer(SessionDb& db, std::string_view key) {
  auto value = get_session_info(db, key);
  if (!value) return std::unexpected(std::move(value.error()));
  // A key without a value is a success with an empty optional, so callers can tell it from a
  // failed read.
  if (!*value) return std::optional<std::int64_t>{};
  return parse_session_integer(**value);
}

}  // namespace

// Expects a query trimmed by the caller. "5%_a" becomes "%5\%\_a%", which finds the typed
// characters literally, anywhere in the text. The backslash must stay the same as in the ESCAPE
// clauses of where_clause.
std::string like_pattern(std::string_view trimmed_query) {
  std::string pattern = "%";
  for (const char c : trimmed_query) {
    // The backslash is escaped too, or a typed one would act as the escape of the character behind
    // it.
    if (c == '\\' || c == '%' || c == '_') pattern += '\\';
    pattern += c;
  }
  pattern += '%';
  return pattern;
}

StoreResult<CommentPage> comment_page(SessionDb& db, const CommentFilter& filter, std::int64_t offset,
                                      std::int64_t limit) {
  const WhereClause where = where_clause(filter);
  CommentPage page;
  {
    // Counts everything the filter matches, whatever the offset and limit, so the total can exceed
    // the rows on the page.
    auto total = db.prepare("SELECT COUNT(*) FROM comments " + where.text);
    if (!total) return std::unexpected(std::move(total.error()));
    if (auto bound = bind_texts(*total, where.parameters); !bound) return std::unexpected(std::move(bound.error()));
    auto row = total->step();
    if (!row) return std::unexpected(std::move(row.error()));
    // COUNT without GROUP BY gives one row even for an empty table, so the row is read without
    // asking whether it came.
    page.total = total->column_int64(0);
  }
  // A limit of 0 or -5 gives one row at most, 5000 gives at most 1000; a negative offset starts at
  // the first row.
  limit = std::clamp<std::int64_t>(limit, 1, kMaxPageRows);
  offset = std::max<std::int64_t>(offset, 0);
  // LIMIT and OFFSET take the numbers after the filter's: with two filter parameters they are ?3
  // and ?4.
  const std::size_t l = where.parameters.size() + 1;
  // The id settles the order of comments with the same offset_ms; without it neighbouring pages
  // could repeat or skip some of them.
  auto statement = db.prepare(fmt::format(
      "SELECT id, offset_ms, connection_id, service, sender_id, sender_name, body, kind, platform_ts FROM comments "
      "{} ORDER BY offset_ms ASC, id ASC LIMIT ?{} OFFSET ?{}",
      where.text, l, l + 1));
  if (!statement) return std::unexpected(std::move(statement.error()));
  if (auto bound = bind_texts(*statement, where.parameters); !bound) {
    return std::unexpected(std::move(bound.error()));
  }
  if (auto bound = statement->bind(static_cast<int>(l), limit); !bound) return std::unexpected(std::move(bound.error()));
  if (auto bound = statement->bind(static_cast<int>(l + 1), offset); !bound) {
    return std::unexpected(std::move(bound.error()));
  }
  for (;;) {
    auto row = statement->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) break;
    auto mapped = map_comment_page_row(*statement);
    if (!mapped) return std::unexpected(std::move(mapped.error()));
    page.rows.push_back(std::move(*mapped));
  }
  return page;
}

StoreResult<SessionFacets> session_facets(SessionDb& db) {
  auto services = collect<ServiceCount>(
      db, "SELECT COALESCE(service, ''), COUNT(*) FROM comments GROUP BY service ORDER BY COUNT(*) DESC",
      [](const sq::Statement& s) -> StoreResult<ServiceCount> {
        return ServiceCount{std::string(s.column_text(0)), s.column_int64(1)};
      });
  if (!services) return std::unexpected(std::move(services.error()));
  // A sender seen under several names gets the greatest in text order, so a non-empty name wins
  // over an empty one. Only the 50 busiest senders are kept, while services have no such limit.
  auto senders = collect<SenderCount>(
      db,
      "SELECT COALESCE(sender_id, ''), MAX(COALESCE(sender_name, '')), COUNT(*) FROM comments GROUP BY sender_id "
      "ORDER BY COUNT(*) DESC LIMIT 50",
      [](const sq::Statement& s) -> StoreResult<SenderCount> {
        return SenderCount{std::string(s.column_text(0)), std::string(s.column_text(1)), s.column_int64(2)};
      });
  if (!senders) return std::unexpected(std::move(senders.error()));
  return SessionFacets{std::move(*services), std::move(*senders)};
}

// Integer division rounds an offset down to its bucket's start: at a width of 60000, 125000 /
// 60000 is 2, giving 120000. A bucket without comments is left out rather than given a count of 0.
StoreResult<std::vector<HistogramBucket>> comment_histogram(SessionDb& db, std::int64_t bucket_ms) {
  // The lower bound also keeps zero and negative widths out of the SQL division.
  const std::int64_t width = bucket_ms > kMinBucketMs ? bucket_ms : kMinBucketMs;
  auto statement = db.prepare(
      "SELECT (offset_ms / ?1) * ?1 AS bucket, COUNT(*) FROM comments GROUP BY bucket ORDER BY bucket ASC");
  if (!statement) return std::unexpected(std::move(statement.error()));
  if (auto bound = statement->bind(1, width); !bound) return std::unexpected(std::move(bound.error()));
  std::vector<HistogramBucket> buckets;
  for (;;) {
    auto row = statement->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return buckets;
    auto start = column_integer(*statement, 0);
    if (!start) return std::unexpected(std::move(start.error()));
    buckets.push_back(HistogramBucket{*start, statement->column_int64(1)});
  }
}

StoreResult<SessionStats> session_stats(SessionDb& db) {
  SessionStats stats;
  {
    auto statement =
        db.prepare("SELECT COUNT(*), COUNT(DISTINCT sender_id), MIN(offset_ms), MAX(offset_ms) FROM comments");
    if (!statement) return std::unexpected(std::move(statement.error()));
    auto row = statement->step();
    if (!row) return std::unexpected(std::move(row.error()));
    stats.total_comments = statement->column_int64(0);
    stats.unique_senders = statement->column_int64(1);
    // MIN and MAX over no rows are NULL, so an empty session has neither a first nor a last
    // comment.
    stats.first_comment_ms = statement->column_optional_int64(2);
    stats.last_comment_ms = statement->column_optional_int64(3);
  }
  auto started = info_integer(db, kStartedAtKey);
  if (!started) return std::unexpected(std::move(started.error()));
  auto ended = info_integer(db, kEndedAtKey);
  if (!ended) return std::unexpected(std::move(ended.error()));
  // Times of 1000 and 61000 give a duration of 60000. If one is absent or the end is not after the
  // start, the last comment's offset stands in, or 0 without comments.
  if (*started && *ended && **ended > **started) {
    // Keys further apart than the longest length that fits give that length.
    stats.duration_ms = saturating_sub(**ended, **started);
  } else {
    stats.duration_ms = stats.last_comment_ms.value_or(0);
  }
  auto facets = session_facets(db);
  if (!facets) return std::unexpected(std::move(facets.error()));
  stats.services = std::move(facets->services);
  stats.top_senders = std::move(facets->senders);
  // The senders come sorted by falling count, so cutting the tail keeps the busiest ten.
  if (stats.top_senders.size() > kTopSenders) stats.top_senders.resize(kTopSenders);
  auto kinds = collect<KindCount>(
      db, "SELECT COALESCE(kind, ''), COUNT(*) FROM comments GROUP BY kind ORDER BY COUNT(*) DESC",
      [](const sq::Statement& s) -> StoreResult<KindCount> {
        return KindCount{std::string(s.column_text(0)), s.column_int64(1)};
      });
  if (!kinds) return std::unexpected(std::move(kinds.error()));
  stats.kinds = std::move(*kinds);
  auto buckets = comment_histogram(db, kPeakBucketMs);
  if (!buckets) return std::unexpected(std::move(buckets.error()));
  for (const auto& bucket : *buckets) {
    // Buckets come in rising time, and >= lets the later of equals win: counts of 3, 5, 5 make the
    // third the peak. Without buckets there is no peak.
    if (!stats.peak || bucket.count >= stats.peak->count) stats.peak = bucket;
  }
  return stats;
}

}  // namespace plx::scribola
