/*
 * Turns the viewer's results into JSON text. The write overloads each emit one object, write_list
 * emits an array by choosing the overload for its item type, and the to_json_text functions fill a
 * fresh Writer and take its text. The calls on a Writer must nest: each object or array that is
 * begun has to be ended before the text is taken. The member names and their order are set here by
 * hand, so a field added to a struct appears in the output only once it is written here.
 */
#include "json_fields.hpp"
#include "plx/scribola/store/viewer.hpp"

namespace plx::scribola {

namespace {

using json::member;
using json::Writer;

void write(Writer& w, const CommentRow& row) {
  w.begin_object();
  member(w, "id", row.id);
  member(w, "offset_ms", row.offset_ms);
  member(w, "connection_id", row.connection_id);
  member(w, "service", row.service);
  member(w, "sender_id", row.sender_id);
  member(w, "sender_name", row.sender_name);
  member(w, "body", row.body);
  member(w, "kind", row.kind);
  member(w, "platform_ts", row.platform_ts);
  w.end_object();
}

void write(Writer& w, const ServiceCount& entry) {
  w.begin_object();
  member(w, "service", entry.service);
  member(w, "count", entry.count);
  w.end_object();
}

void write(Writer& w, const SenderCount& entry) {
  w.begin_object();
  member(w, "sender_id", entry.sender_id);
  member(w, "sender_name", entry.sender_name);
  member(w, "count", entry.count);
  w.end_object();
}

void write(Writer& w, const KindCount& entry) {
  w.begin_object();
  member(w, "kind", entry.kind);
  member(w, "count", entry.count);
  w.end_object();
}

void write(Writer& w, const HistogramBucket& bucket) {
  w.begin_object();
  member(w, "start_ms", bucket.start_ms);
  member(w, "count", bucket.count);
  w.end_object();
}

// Declared ahead because the two need each other: write_list must know this overload to write a
// list of results, and the overload's body calls write_list for its matches.
void write(Writer& w, const SessionSearchResult& result);

template <typename T>
void write_list(Writer& w, std::string_view key, const std::vector<T>& items) {
  // An empty key means an array without a name, as list_text needs at the top level. Inside an
  // object a key has to be given.
  if (!key.empty()) w.key(key);
  w.begin_array();
  for (const auto& item : items) write(w, item);
  w.end_array();
}

void write(Writer& w, const SessionSearchResult& result) {
  w.begin_object();
  member(w, "path", result.path);
  member(w, "name", result.name);
  member(w, "label", result.label);
  member(w, "started_at_ms", result.started_at_ms);
  member(w, "match_count", result.match_count);
  write_list(w, "matches", result.matches);
  w.end_object();
}

template <typename T>
std::string text_of(const T& value) {
  Writer w;
  write(w, value);
  // The text is taken from the Writer as an rvalue, which ends its use; nothing may be written to
  // it afterwards.
  return std::move(w).take();
}

template <typename T>
std::string list_text(const std::vector<T>& items) {
  Writer w;
  write_list(w, {}, items);
  return std::move(w).take();
}

}  // namespace

std::string to_json_text(const CommentRow& row) { return text_of(row); }

std::string to_json_text(const CommentPage& page) {
  Writer w;
  w.begin_object();
  member(w, "total", page.total);
  write_list(w, "rows", page.rows);
  w.end_object();
  return std::move(w).take();
}

std::string to_json_text(const SessionFacets& facets) {
  Writer w;
  w.begin_object();
  write_list(w, "services", facets.services);
  write_list(w, "senders", facets.senders);
  w.end_object();
  return std::move(w).take();
}

std::string to_json_text(const SessionStats& stats) {
  Writer w;
  w.begin_object();
  member(w, "total_comments", stats.total_comments);
  member(w, "unique_senders", stats.unique_senders);
  member(w, "duration_ms", stats.duration_ms);
  member(w, "first_comment_ms", stats.first_comment_ms);
  member(w, "last_comment_ms", stats.last_comment_ms);
  write_list(w, "services", stats.services);
  write_list(w, "top_senders", stats.top_senders);
  write_list(w, "kinds", stats.kinds);
  // The key is written in both cases, so a session without comments has a "peak" of null rather
  // than no such member.
  w.key("peak");
  if (stats.peak) {
    write(w, *stats.peak);
  } else {
    w.null();
  }
  w.end_object();
  return std::move(w).take();
}

// Lists of buckets and of search results are bare arrays at the top level, unlike a page or the
// facets, which wrap their arrays in an object.
std::string to_json_text(const std::vector<HistogramBucket>& buckets) { return list_text(buckets); }
std::string to_json_text(const std::vector<SessionSearchResult>& results) { return list_text(results); }

}  // namespace plx::scribola
