/*
 * Reads session databases into summaries, writes those as JSON, and relabels or deletes session
 * files. A listing takes the folder's entries, opens each file read-only, and collects its times,
 * label, comment count and connections; the name and path come from the entry and not from the
 * database. A file that can't be read still gets a summary holding just its name and path, so one
 * bad file doesn't spoil the list. Errors travel as text to the caller.
 */
#include "plx/scribola/store/summary.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <system_error>

#include "json_fields.hpp"
#include "plx/common/json/value.hpp"
#include "plx/scribola/store/session_db.hpp"
#include "plx/scribola/store/text.hpp"
#include "session_files.hpp"

namespace plx::scribola {

namespace fs = std::filesystem;

namespace {

bool is_hex_or_hyphen(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
}

// A key that is absent gives an empty optional and not an error; only a failed query does. A value
// that is present goes through parse_session_integer, whose result is passed on as it is.
StoreResult<std::optional<std::int64_t>> info_integer(SessionDb& db, std::string_view key) {
  auto value = get_session_info(db, key);
  if (!value) return std::unexpected(std::move(value.error()));
  if (!*value) return std::optional<std::int64_t>{};
  return parse_session_integer(**value);
}

// The last broadcaster name the stream-metadata events gave each connection.
StoreResult<std::map<std::string, std::string>> broadcaster_names(SessionDb& db) {
  // Ascending seq matters: each row overwrites or erases what earlier rows stored, so the map ends
  // with the latest state.
  auto statement = db.prepare(
      "SELECT connection_id, raw_payload FROM events WHERE event_type = 'stream-metadata' AND connection_id IS NOT "
      "NULL ORDER BY seq ASC");
  if (!statement) return std::unexpected(std::move(statement.error()));
  std::map<std::string, std::string> names;
  for (;;) {
    auto row = statement->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return names;
    auto payload = common::json_value_from_text(statement->column_text(1));
    // A payload that is not a JSON object is skipped and leaves the name known so far in place.
    if (!payload || !payload->is_object()) continue;
    const std::string connection(statement->column_text(0));
    // Clear is applied before the name, so an event carrying both ends with its new name. For
    // example, "A", then clear with "B", gives "B"; "A", then clear alone, gives no entry.
    if (const auto clear = payload->find("clear"); clear != payload->end() && *clear == true) names.erase(connection);
    if (const auto name = payload->find("broadcaster_name"); name != payload->end() && name->is_string()) {
      names[connection] = name->get<std::string>();
    }
  }
}

// The names are gathered in full first, then matched to the connection rows by id. A connection
// without a name keeps an empty broadcaster_name, and names whose id has no row are dropped.
StoreResult<std::vector<SessionConnection>> session_connections(SessionDb& db) {
  auto broadcasters = broadcaster_names(db);
  if (!broadcasters) return std::unexpected(std::move(broadcasters.error()));
  auto statement = db.prepare("SELECT connection_id, name, site_id FROM connections ORDER BY added_offset_ms ASC");
  if (!statement) return std::unexpected(std::move(statement.error()));
  std::vector<SessionConnection> connections;
  for (;;) {
    auto row = statement->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return connections;
    SessionConnection connection{std::string(statement->column_text(0)), std::string(statement->column_text(1)),
                                 std::nullopt, std::nullopt};
    if (auto site = statement->column_optional_text(2)) connection.site_name = site_name_from_site_id(*site);
    if (const auto found = broadcasters->find(connection.connection_id); found != broadcasters->end()) {
      connection.broadcaster_name = found->second;
    }
    connections.push_back(std::move(connection));
  }
}

void write(json::Writer& w, const SessionConnection& c) {
  w.begin_object();
  json::member(w, "connection_id", c.connection_id);
  json::member(w, "name", c.name);
  json::member(w, "site_name", c.site_name);
  json::member(w, "broadcaster_name", c.broadcaster_name);
  w.end_object();
}

void write(json::Writer& w, const SessionSummary& s) {
  w.begin_object();
  json::member(w, "name", s.name);
  json::member(w, "path", s.path);
  json::member(w, "started_at_ms", s.started_at_ms);
  json::member(w, "ended_at_ms", s.ended_at_ms);
  json::member(w, "label", s.label);
  json::member(w, "comment_count", s.comment_count);
  w.key("connections");
  w.begin_array();
  for (const auto& c : s.connections) write(w, c);
  w.end_array();
  w.end_object();
}

}  // namespace

std::string site_name_from_site_id(std::string_view site_id) {
  // The last underscore is used, so a site name may contain underscores itself: "my_site_"
  // followed by 32 hex digits gives "my_site". With no underscore, or nothing after it, the id is
  // returned whole.
  const auto underscore = site_id.rfind('_');
  if (underscore == std::string_view::npos || underscore + 1 == site_id.size()) return std::string(site_id);
  const std::string_view suffix = site_id.substr(underscore + 1);
  std::size_t digits = 0;
  for (const char c : suffix) {
    if (!is_hex_or_hyphen(c)) return std::string(site_id);
    if (c != '-') ++digits;
  }
  // Hyphens are allowed but not counted, so a 36-character UUID with 4 hyphens and a plain run of
  // 32 digits both match. "live_cafe" is all hex after the underscore but has only 4 digits, so it
  // stays whole.
  if (suffix.size() >= 32 && digits == 32) return std::string(site_id.substr(0, underscore));
  return std::string(site_id);
}

// Failing to open the file or to read the times or the label fails the whole summary; the steps
// after that are more lenient.
std::expected<SessionSummary, std::string> read_session_summary(const fs::path& path,
                                                                std::chrono::milliseconds read_limit) {
  auto db = open_session_readonly(path, read_limit);
  if (!db) return std::unexpected(db.error().message);
  SessionSummary summary;
  auto started = info_integer(*db, kStartedAtKey);
  if (!started) return std::unexpected(started.error().message);
  auto ended = info_integer(*db, kEndedAtKey);
  if (!ended) return std::unexpected(ended.error().message);
  auto label = get_session_info(*db, kLabelKey);
  if (!label) return std::unexpected(label.error().message);
  summary.started_at_ms = *started;
  summary.ended_at_ms = *ended;
  summary.label = std::move(*label);
  // A count that fails gives 0, but one stopped by the read limit says
  // nothing about the file: it is listed as unreadable.
  auto count = count_comments(*db);
  if (!count && count.error().interrupted()) return std::unexpected(std::move(count.error().message));
  summary.comment_count = count.value_or(0);
  // A failure here leaves the connection list empty and keeps the fields already read.
  if (auto connections = session_connections(*db)) summary.connections = std::move(*connections);
  return summary;
}

// Gives nullopt only for a name without the session extension. An unreadable file yields a default
// summary with name and path filled in.
std::optional<SessionSummary> session_summary_for_entry(const fs::path& folder, std::string_view name) {
  if (!name.ends_with(kSessionExtension)) return std::nullopt;
  const fs::path path = folder / name;
  SessionSummary summary = read_session_summary(path).value_or(SessionSummary{});
  // The file was opened by its raw bytes above; the converted text is only for the summary, so a
  // name with ill-formed bytes can still be read.
  summary.name = valid_utf8(name);
  summary.path = valid_utf8(path.string());
  return summary;
}

std::expected<std::vector<SessionSummary>, std::string> list_session_summaries(const fs::path& folder,
                                                                               std::chrono::milliseconds read_limit) {
  auto entries = session_file_entries(folder);
  if (!entries) return std::unexpected("ディレクトリ読み取り失敗: " + entries.error());
  std::vector<SessionSummary> summaries;
  summaries.reserve(entries->size());
  for (const auto& entry : *entries) {
    // The read limit is handed to each file anew, so it doesn't bound the time for the whole list.
    SessionSummary summary = read_session_summary(entry.path, read_limit).value_or(SessionSummary{});
    summary.name = entry.name;
    summary.path = valid_utf8(entry.path.string());
    summaries.push_back(std::move(summary));
  }
  return summaries;
}

std::expected<void, std::string> relabel_session_file(const fs::path& path, std::string_view label,
                                                      std::chrono::milliseconds read_limit) {
  // Refused on a read-only connection first: a read-write one would, at its
  // close, copy what the file's log holds into the refused file.
  if (auto checked = open_session_readonly(path, read_limit); !checked)
    return std::unexpected("DB オープン失敗: " + checked.error().message);
  // The read-only connection lived only inside the if above and is gone before this one opens.
  // CreateFile::no keeps a file that vanished in between from being made anew.
  auto db = open_session_db(path, CreateFile::no, read_limit);
  if (!db) return std::unexpected("DB オープン失敗: " + db.error().message);
  return write_session_label(*db, label);
}

std::expected<void, std::string> remove_session_file(const fs::path& path) {
  // The main file goes first: if that fails, the side files stay, since the log may hold committed
  // data not yet copied into the database.
  if (::unlink(path.c_str()) != 0) return std::unexpected(std::string("削除失敗: ") + std::strerror(errno));
  // What a killed recorder left beside the file; nothing else reads it now.
  for (const char* suffix : {"-wal", "-shm"}) {
    fs::path side = path;
    // += appends without a separator, giving "a.plxsession-wal" beside the file; /= would look
    // inside it. The result of unlink is ignored because these files are often absent.
    side += suffix;
    ::unlink(side.c_str());
  }
  return {};
}

std::string to_json_text(const SessionSummary& summary) {
  json::Writer w;
  write(w, summary);
  return std::move(w).take();
}

std::string to_json_text(const std::vector<SessionSummary>& summaries) {
  json::Writer w;
  w.begin_array();
  for (const auto& s : summaries) write(w, s);
  w.end_array();
  return std::move(w).take();
}

}  // namespace plx::scribola
