#pragma once
// The read side of the session viewer: pages of comments, facets, statistics,
// histograms and the search over every session file of a folder. Every value
// from the user is bound; LIKE patterns are escaped.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plx/scribola/store/session_db.hpp"

namespace plx::scribola {

struct CommentRow {
  std::int64_t id = 0;
  std::int64_t offset_ms = 0;
  std::string connection_id;
  std::string service;
  std::string sender_id;
  std::string sender_name;
  std::string body;
  std::string kind;
  std::int64_t platform_ts = 0;

  friend bool operator==(const CommentRow&, const CommentRow&) = default;
};

struct CommentPage {
  std::int64_t total = 0;
  std::vector<CommentRow> rows;
};

// An absent or empty value sets no condition; the query is trimmed first.
struct CommentFilter {
  std::optional<std::string> query;
  std::optional<std::string> service;
  std::optional<std::string> sender_id;
};

struct ServiceCount {
  std::string service;
  std::int64_t count = 0;
  friend bool operator==(const ServiceCount&, const ServiceCount&) = default;
};

struct SenderCount {
  std::string sender_id;
  std::string sender_name;
  std::int64_t count = 0;
  friend bool operator==(const SenderCount&, const SenderCount&) = default;
};

struct KindCount {
  std::string kind;
  std::int64_t count = 0;
  friend bool operator==(const KindCount&, const KindCount&) = default;
};

struct HistogramBucket {
  std::int64_t start_ms = 0;
  std::int64_t count = 0;
  friend bool operator==(const HistogramBucket&, const HistogramBucket&) = default;
};

struct SessionFacets {
  std::vector<ServiceCount> services;
  std::vector<SenderCount> senders;  // at most 50
};

struct SessionStats {
  std::int64_t total_comments = 0;
  std::int64_t unique_senders = 0;
  std::int64_t duration_ms = 0;
  std::optional<std::int64_t> first_comment_ms;
  std::optional<std::int64_t> last_comment_ms;
  std::vector<ServiceCount> services;
  std::vector<SenderCount> top_senders;  // at most 10
  std::vector<KindCount> kinds;
  std::optional<HistogramBucket> peak;  // busiest 60000 ms bucket, the latest among equals
};

struct SessionSearchResult {
  std::string path;
  std::string name;
  std::optional<std::string> label;
  std::optional<std::int64_t> started_at_ms;
  std::int64_t match_count = 0;
  std::vector<CommentRow> matches;
};

// The LIKE pattern of a query: backslash, "%" and "_" escaped with a
// backslash, wrapped in "%".
std::string like_pattern(std::string_view trimmed_query);

// Limit clamped to 1..1000, offset to at least 0.
StoreResult<CommentPage> comment_page(SessionDb& db, const CommentFilter& filter, std::int64_t offset,
                                      std::int64_t limit);
StoreResult<SessionFacets> session_facets(SessionDb& db);
StoreResult<SessionStats> session_stats(SessionDb& db);
// Width below 1000 ms (zero and negatives included) counts per 1000 ms.
StoreResult<std::vector<HistogramBucket>> comment_histogram(SessionDb& db, std::int64_t bucket_ms);

// Names of the folder's entries that end in ".plxsession" (exact case),
// newest first (descending byte order).
std::expected<std::vector<std::string>, std::string> session_file_names(const std::filesystem::path& folder);

// The query over every session file of the folder, files read by up to
// `workers` threads at once (0: one per core), the reads of each file
// stopped at the read limit. Files without matches and files that cannot be
// read (a warning each) are left out; the result is in descending name
// order. Only a folder that cannot be listed is an error.
std::expected<std::vector<SessionSearchResult>, std::string> search_all_sessions(
    const std::filesystem::path& folder, std::string_view query, std::int64_t per_session_limit,
    unsigned workers = 0, std::chrono::milliseconds read_limit = kSessionReadLimit);

// JSON texts of the records, keys in their declared order.
std::string to_json_text(const CommentRow& row);
std::string to_json_text(const CommentPage& page);
std::string to_json_text(const SessionFacets& facets);
std::string to_json_text(const SessionStats& stats);
std::string to_json_text(const std::vector<HistogramBucket>& buckets);
std::string to_json_text(const std::vector<SessionSearchResult>& results);

}  // namespace plx::scribola
